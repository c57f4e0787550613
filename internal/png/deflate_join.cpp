#include "png/deflate_join.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace ostrel::png {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLengthCodes = 288;
constexpr int kMaxDistanceCodes = 30;

// Extra bits of length codes 257..285 and of distance codes 0..29.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits of the stream, least significant first, read up to its end and no
// further.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size), bits_(uint64_t{size} * 8) {}

  // The next 32 bits, zeros past the end, without taking them.
  uint32_t peek() const {
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    uint64_t window = 0;
    if (size_ - byte >= 8) {
      window = loadLe64(data_ + byte);
    } else {
      for (size_t i = byte; i < size_; ++i) window |= uint64_t{data_[i]} << (8 * (i - byte));
    }
    return static_cast<uint32_t>(window >> (pos_ & 7));
  }
  uint64_t left() const { return bits_ - pos_; }

  // The next 57 bits; only while left() >= 64.
  uint64_t peek64() const { return loadLe64(data_ + (pos_ >> 3)) >> (pos_ & 7); }
  // Takes `count` bits known to be there.
  void advance(uint64_t count) { pos_ += count; }

  // count <= 16.
  bool take(int count, uint32_t& value) {
    if (left() < static_cast<uint64_t>(count)) return false;
    value = peek() & ((1u << count) - 1);
    pos_ += static_cast<uint64_t>(count);
    return true;
  }
  bool skip(uint64_t count) {
    if (bits_ - pos_ < count) return false;
    pos_ += count;
    return true;
  }
  void toByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  uint64_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

// A canonical Huffman code: how many codes each length has, and the symbols
// in code order; codes of up to kTableBits bits are also looked up whole,
// by the stream's next bits, rather than walked a bit at a time.
struct Code {
  static constexpr int kTableBits = 10;
  struct Entry {
    uint16_t symbol = 0;
    uint8_t length = 0;  // 0: no code this short starts with these bits
  };
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, kMaxLengthCodes> symbol{};
  std::array<Entry, 1u << kTableBits> table{};

  // False when the lengths over-subscribe the code. An incomplete code is
  // kept: decoding fails only if a missing code turns up.
  bool build(const uint8_t* lengths, int n) {
    count.fill(0);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxBits + 1> offset{};
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    // Each short code fills every entry whose low bits are its bits, first
    // bit lowest, as the stream stores them.
    table.fill({});
    std::array<uint32_t, kMaxBits + 1> next{};
    for (int len = 1, code = 0; len <= kMaxBits; ++len) {
      code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
      next[len] = static_cast<uint32_t>(code);
    }
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (len == 0 || len > kTableBits) continue;
      const uint32_t code = next[len]++;
      uint32_t reversed = 0;
      for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      for (uint32_t fill = reversed; fill < table.size(); fill += 1u << len) {
        table[fill] = {static_cast<uint16_t>(s), static_cast<uint8_t>(len)};
      }
    }
    return true;
  }

  // The next symbol, or -1 when the bits end or name no code.
  int decode(BitReader& in) const {
    const uint32_t bits = in.peek();
    const Entry e = table[bits & (table.size() - 1)];
    if (e.length != 0) {
      if (!in.skip(e.length)) return -1;
      return e.symbol;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int n = count[len];
      if (code - first < n) {
        if (!in.skip(static_cast<uint64_t>(len))) return -1;
        return symbol[index + code - first];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// Reads the symbols of one block up to its end code, skipping every extra
// bit: nothing is inflated.
bool skipSymbols(BitReader& in, const Code& lengths, const Code& distances) {
  constexpr uint64_t kMask = (uint64_t{1} << Code::kTableBits) - 1;
  for (;;) {
    // Far from the end, the next 57 bits are looked up without a bounds
    // check each: literals while another code (15 bits at most) fits, a
    // length and a distance with their extra bits (48 at most) when the
    // window still holds them whole.
    if (in.left() >= 64) {
      const uint64_t bits = in.peek64();
      uint64_t used = 0;
      Code::Entry e = lengths.table[bits & kMask];
      while (e.length != 0 && e.symbol < 256 && used + e.length <= 57 - 15) {
        used += e.length;
        e = lengths.table[(bits >> used) & kMask];
      }
      if (e.length != 0 && e.symbol >= 256 && used <= 57 - 48) {
        used += e.length;
        if (e.symbol == 256) {
          in.advance(used);
          return true;
        }
        const size_t length = e.symbol - 257u;
        if (length >= kLengthExtra.size()) return false;
        used += kLengthExtra[length];
        const Code::Entry d = distances.table[(bits >> used) & kMask];
        if (d.length == 0) {
          // A long distance code: read the careful way.
          in.advance(used);
          const int distance = distances.decode(in);
          if (distance < 0 || distance >= kMaxDistanceCodes || !in.skip(kDistanceExtra[distance])) return false;
          continue;
        }
        if (d.symbol >= kMaxDistanceCodes) return false;
        in.advance(used + d.length + kDistanceExtra[d.symbol]);
        continue;
      }
      if (used != 0) {
        in.advance(used);
        continue;
      }
      // A long code first: read the careful way.
    }
    const int symbol = lengths.decode(in);
    if (symbol < 0) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    const int length = symbol - 257;
    if (length >= static_cast<int>(kLengthExtra.size()) || !in.skip(kLengthExtra[length])) return false;
    const int distance = distances.decode(in);
    if (distance < 0 || distance >= kMaxDistanceCodes || !in.skip(kDistanceExtra[distance])) return false;
  }
}

bool fixedCodes(Code& lengths, Code& distances) {
  std::array<uint8_t, kMaxLengthCodes> l{};
  for (int s = 0; s < kMaxLengthCodes; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<uint8_t, kMaxDistanceCodes> d;
  d.fill(5);
  return lengths.build(l.data(), kMaxLengthCodes) && distances.build(d.data(), kMaxDistanceCodes);
}

// The code lengths of a dynamic block's header, and its two codes.
bool dynamicCodes(BitReader& in, Code& lengths, Code& distances) {
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint32_t nlen, ndist, ncode;
  if (!in.take(5, nlen) || !in.take(5, ndist) || !in.take(4, ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > kMaxDistanceCodes) return false;
  std::array<uint8_t, kMaxLengthCodes + kMaxDistanceCodes> len{};
  for (uint32_t i = 0; i < ncode; ++i) {
    uint32_t v;
    if (!in.take(3, v)) return false;
    len[kOrder[i]] = static_cast<uint8_t>(v);
  }
  Code lencode;
  if (!lencode.build(len.data(), 19)) return false;
  len.fill(0);
  for (uint32_t i = 0; i < nlen + ndist;) {
    const int symbol = lencode.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      len[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0 || !in.take(2, repeat)) return false;
      value = len[i - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!in.take(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.take(7, repeat)) return false;
      repeat += 11;
    }
    if (i + repeat > nlen + ndist) return false;
    while (repeat-- > 0) len[i++] = value;
  }
  if (len[256] == 0) return false;  // no end code
  return lengths.build(len.data(), static_cast<int>(nlen)) &&
         distances.build(len.data() + nlen, static_cast<int>(ndist));
}

}  // namespace

Result<size_t> MakeJoinable(uint8_t* data, size_t size) {
  const auto broken = [] { return fail("not a complete Deflate stream"); };
  BitReader in(data, size);
  Code lengths, distances;
  for (;;) {
    const uint64_t header = in.pos();
    uint32_t last, type;
    if (!in.take(1, last) || !in.take(2, type)) return broken();
    if (type == 0) {
      in.toByte();
      uint32_t len, nlen;
      if (!in.take(16, len) || !in.take(16, nlen) || (len ^ 0xFFFF) != nlen || !in.skip(uint64_t{len} * 8)) {
        return broken();
      }
    } else if (type == 1) {
      if (!fixedCodes(lengths, distances) || !skipSymbols(in, lengths, distances)) return broken();
    } else if (type == 2) {
      if (!dynamicCodes(in, lengths, distances) || !skipSymbols(in, lengths, distances)) return broken();
    } else {
      return broken();
    }
    if (last != 0) {
      data[header >> 3] &= static_cast<uint8_t>(~(1u << (header & 7)));
      break;
    }
  }
  size_t used = static_cast<size_t>((in.pos() + 7) >> 3);
  const int unusedBits = static_cast<int>((8 - (in.pos() & 7)) & 7);
  if (unusedBits == 0) return used;
  // An empty stored block: a 3-bit header of zeros (not final, type 0), zero
  // bits to the byte boundary, then LEN 0 and NLEN 0xFFFF. The header takes
  // the unused bits, cleared here, and one more byte when fewer than 3 are
  // left.
  data[used - 1] &= static_cast<uint8_t>((0x100 >> unusedBits) - 1);
  if (unusedBits < 3) data[used++] = 0;
  static constexpr uint8_t kLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + used, kLengths, sizeof kLengths);
  return used + sizeof kLengths;
}

}  // namespace ostrel::png
