// Encoders for the blocks of TIFF fixtures: horizontal differencing
// (Predictor 2), PackBits, LZW, Deflate and CCITT (T.4 one-dimensional and
// T.6). Each takes the block's rows as a TIFF file stores them uncompressed
// and returns the bytes a writer would store for the block.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace ostrel::testing {

// Predictor 2 applied in place to `rowCount` rows of `rowBytes` bytes:
// every sample less the one `stride` samples before it. 16-bit samples are
// in the file's byte order.
inline void applyPredictor(std::vector<uint8_t>& rows, size_t rowBytes, uint32_t rowCount, size_t stride,
                           uint32_t depth, bool bigEndian) {
  for (uint32_t y = 0; y < rowCount; ++y) {
    uint8_t* row = rows.data() + y * rowBytes;
    if (depth == 8) {
      for (size_t i = rowBytes; i-- > stride;) row[i] = static_cast<uint8_t>(row[i] - row[i - stride]);
      continue;
    }
    auto load = [&](size_t i) {
      const uint8_t* p = row + 2 * i;
      return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    };
    for (size_t i = rowBytes / 2; i-- > stride;) {
      const auto v = static_cast<uint16_t>(load(i) - load(i - stride));
      row[2 * i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
      row[2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
    }
  }
}

// PackBits, row by row as TIFF writers run it: repeat runs for three or more
// equal bytes, literal runs otherwise, at most 128 bytes a run.
inline std::vector<uint8_t> encodePackBits(std::span<const uint8_t> data, size_t rowBytes) {
  std::vector<uint8_t> out;
  for (size_t start = 0; start < data.size(); start += rowBytes) {
    const auto row = data.subspan(start, std::min(rowBytes, data.size() - start));
    size_t i = 0;
    while (i < row.size()) {
      size_t same = 1;
      while (i + same < row.size() && same < 128 && row[i + same] == row[i]) ++same;
      if (same >= 3) {
        out.push_back(static_cast<uint8_t>(257 - same));
        out.push_back(row[i]);
        i += same;
        continue;
      }
      size_t end = i;
      while (end < row.size() && end - i < 128 &&
             !(end + 2 < row.size() && row[end] == row[end + 1] && row[end] == row[end + 2])) {
        ++end;
      }
      out.push_back(static_cast<uint8_t>(end - i - 1));
      out.insert(out.end(), row.begin() + static_cast<ptrdiff_t>(i), row.begin() + static_cast<ptrdiff_t>(end));
      i = end;
    }
  }
  return out;
}

// How an LZW block is written. TIFF: codes most significant bit first,
// widening one code early. Old: the LZW of writers before that rule, codes
// least significant bit first, widening once the table needs the wider code.
// `clearWhenFull` false: the table fills and stays full, as some writers do.
struct LzwStyle {
  bool old = false;
  bool clearWhenFull = true;
};

// Packs LZW codes, each at the width the reader is at when it reads it:
// that follows from the reader's next free code.
class LzwCodeWriter {
 public:
  explicit LzwCodeWriter(bool old) : old_(old) {}

  void put(uint32_t code, uint32_t readerNext) {
    const uint32_t early = old_ ? 0 : 1;
    unsigned width = 9;
    while (width < 12 && readerNext >= (1u << width) - early) ++width;
    if (old_) {
      acc_ |= uint64_t{code} << nbits_;
      nbits_ += width;
      for (; nbits_ >= 8; nbits_ -= 8, acc_ >>= 8) out_.push_back(static_cast<uint8_t>(acc_));
      return;
    }
    acc_ = acc_ << width | code;
    nbits_ += width;
    for (; nbits_ >= 8; nbits_ -= 8) out_.push_back(static_cast<uint8_t>(acc_ >> (nbits_ - 8)));
  }

  std::vector<uint8_t> finish() {
    if (nbits_ > 0) out_.push_back(static_cast<uint8_t>(old_ ? acc_ : acc_ << (8 - nbits_)));
    nbits_ = 0;
    return std::move(out_);
  }

 private:
  bool old_;
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  unsigned nbits_ = 0;
};

// Packs codes as given, valid or not, following the table the reader builds
// (one entry per code after the first since Clear) for their widths.
inline std::vector<uint8_t> packLzw(std::span<const uint32_t> codes, bool old = false) {
  LzwCodeWriter writer(old);
  uint32_t next = 258;
  bool havePrev = false;
  for (uint32_t code : codes) {
    writer.put(code, next);
    if (code == 256) {
      next = 258;
      havePrev = false;
      continue;
    }
    if (havePrev && next < 4096) ++next;
    havePrev = true;
  }
  return writer.finish();
}

// An LZW block: Clear first and EndOfInformation last, and a Clear whenever
// the table fills (unless the style says otherwise). The reader's table
// trails the writer's by one entry.
inline std::vector<uint8_t> encodeLzw(std::span<const uint8_t> data, LzwStyle style = {}) {
  constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kLastFree = 4093, kTableSize = 4096;
  LzwCodeWriter writer(style.old);
  std::unordered_map<uint32_t, uint32_t> table;  // prefix code << 8 | byte -> code
  uint32_t next = kFirst;
  writer.put(kClear, kFirst);
  uint32_t prefix = data.empty() ? 0 : data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const uint32_t key = prefix << 8 | data[i];
    if (auto it = table.find(key); it != table.end()) {
      prefix = it->second;
      continue;
    }
    writer.put(prefix, next - 1);
    if (next < kTableSize) table.emplace(key, next++);
    prefix = data[i];
    if (next == kLastFree && style.clearWhenFull) {
      writer.put(kClear, next - 1);
      table.clear();
      next = kFirst;
    }
  }
  if (!data.empty()) {
    writer.put(prefix, next - 1);
    // The reader makes an entry for that code too, unless it follows Clear.
    if (!table.empty() && next < kTableSize) ++next;
  }
  writer.put(kEnd, next - 1);
  return writer.finish();
}

// A zlib stream, as Compression 8 and 32946 store it.
inline std::vector<uint8_t> encodeDeflate(std::span<const uint8_t> data, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

// A zlib stream of `size` zero bytes, made a megabyte at a time: the
// largest blocks a preview may declare, without holding them.
inline std::vector<uint8_t> encodeDeflateZeros(uint64_t size, int level = 9) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw std::runtime_error("deflateInit");
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(1 << 16);
  uint64_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<uint8_t*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

enum class CcittEncoding {
  Group3OneD,       // every row after an EOL
  Group3OneDNoEol,  // rows one after the other, no EOL at all
  Group3TwoD,       // EOL and tag bit before each row; odd rows two-dimensional
  Group4,
};

// Bits written first bit first, most significant bit of each byte first.
struct CcittBits {
  std::vector<uint8_t> bytes;
  unsigned used = 0;  // bits used in bytes.back()

  void put(const char* code) {
    for (; *code != 0; ++code) {
      if (used == 0) bytes.push_back(0);
      if (*code == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> used);
      used = (used + 1) % 8;
    }
  }

  // A run of up to 191 pixels of one colour: a makeup code for 64 or 128,
  // then a terminating code.
  void run(uint32_t length, bool black) {
    static constexpr const char* kWhite[64] = {
        "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
        "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
        "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
        "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
        "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
        "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
        "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
        "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    };
    static constexpr const char* kBlack[64] = {
        "0000110111",   "010",          "11",           "10",           "011",
        "0011",         "0010",         "00011",        "000101",       "000100",
        "0000100",      "0000101",      "0000111",      "00000100",     "00000111",
        "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",
        "00001101000",  "00001101100",  "00000110111",  "00000101000",  "00000010111",
        "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
        "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
        "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
        "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
        "000001010101", "000001010110", "000001010111", "000001100100", "000001100101",
        "000001010010", "000001010011", "000000100100", "000000110111", "000000111000",
        "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
        "000000101100", "000001011010", "000001100110", "000001100111",
    };
    static constexpr const char* kWhiteMakeup[2] = {"11011", "10010"};
    static constexpr const char* kBlackMakeup[2] = {"0000001111", "000011001000"};
    if (length >= 192) throw std::runtime_error("CCITT run too long for the encoder");
    const uint32_t makeup = length / 64;
    const uint32_t rest = length % 64;
    if (makeup != 0) put(black ? kBlackMakeup[makeup - 1] : kWhiteMakeup[makeup - 1]);
    put(black ? kBlack[rest] : kWhite[rest]);
  }
};

// Colour changes of a row of bilevel pixels: the positions whose pixel
// differs from the one before (white before the first), then `width` twice.
inline std::vector<uint32_t> colourChanges(const uint8_t* row, uint32_t width) {
  std::vector<uint32_t> list;
  bool colour = false;
  for (uint32_t x = 0; x < width; ++x) {
    const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
    if (black != colour) list.push_back(x);
    colour = black;
  }
  list.insert(list.end(), {width, width});
  return list;
}

// One T.6 row coded against the changes of the row above.
inline void encodeRow2D(CcittBits& bits, const std::vector<uint32_t>& row, const std::vector<uint32_t>& above,
                        uint32_t width) {
  static constexpr const char* kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
  // a0 starts just before the row; `black` is a0's colour.
  int64_t a0 = -1;
  bool black = false;
  while (a0 < width) {
    size_t k1 = 0;
    while (row[k1] != width && int64_t{row[k1]} <= a0) ++k1;
    const uint32_t a1 = row[k1];
    // b1: the first change above after a0 to the colour opposite a0's (even
    // indexes turn black); b2: the change after it.
    size_t kb = black ? 1 : 0;
    while (above[kb] != width && int64_t{above[kb]} <= a0) kb += 2;
    const uint32_t b1 = above[kb];
    const uint32_t b2 = b1 == width ? width : above[kb + 1];
    const int64_t d = int64_t{a1} - b1;
    if (b2 < a1) {
      bits.put("0001");  // pass
      a0 = b2;
    } else if (d >= -3 && d <= 3) {
      bits.put(kVertical[d + 3]);
      a0 = a1;
      black = !black;
    } else {
      const uint32_t a2 = a1 == width ? width : row[k1 + 1];
      const auto from = static_cast<uint32_t>(std::max<int64_t>(a0, 0));
      bits.put("001");  // horizontal
      bits.run(a1 - from, black);
      bits.run(a2 - a1, !black);
      a0 = a2;
    }
  }
}

// CCITT encoding of bilevel rows (1 black, most significant bit first, rows
// starting on byte boundaries): T.4 one-dimensional rows each after an EOL
// or none, T.4 rows each after an EOL and a tag bit, alternately one- and
// two-dimensional, or T.6 rows coded against the row above and ended by
// EOFB. Runs of up to 191 pixels; `lsbFirst` stores each byte's bits in
// reverse (FillOrder 2).
inline std::vector<uint8_t> encodeCcitt(std::span<const uint8_t> rows, uint32_t width, uint32_t rowCount,
                                        CcittEncoding encoding, bool lsbFirst = false) {
  constexpr const char* kEol = "000000000001";
  const size_t stride = (size_t{width} + 7) / 8;
  CcittBits bits;
  std::vector<uint32_t> above = {width, width};
  for (uint32_t y = 0; y < rowCount; ++y) {
    std::vector<uint32_t> row = colourChanges(rows.data() + y * stride, width);
    const bool twoD = encoding == CcittEncoding::Group4 || (encoding == CcittEncoding::Group3TwoD && y % 2 == 1);
    if (encoding == CcittEncoding::Group3OneD || encoding == CcittEncoding::Group3TwoD) bits.put(kEol);
    if (encoding == CcittEncoding::Group3TwoD) bits.put(twoD ? "0" : "1");
    if (twoD) {
      encodeRow2D(bits, row, above, width);
    } else {
      uint32_t a0 = 0;
      for (size_t k = 0; a0 < width; ++k) {
        bits.run(row[k] - a0, k % 2 == 1);
        a0 = row[k];
      }
    }
    above = std::move(row);
  }
  if (encoding == CcittEncoding::Group4) {
    bits.put(kEol);
    bits.put(kEol);
  }
  if (lsbFirst) {
    for (uint8_t& byte : bits.bytes) {
      uint8_t reversed = 0;
      for (int bit = 0; bit < 8; ++bit) reversed = static_cast<uint8_t>(reversed << 1 | (byte >> bit & 1));
      byte = reversed;
    }
  }
  return std::move(bits.bytes);
}

}  // namespace ostrel::testing
