#include "tiff/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"
#include "tiff/codec.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;
constexpr unsigned kMaxWidth = 12;

// Every string in the table has already been written to the output once: the
// entry made after code c is the previous code's string followed by the
// first byte of c's string, and those bytes lie side by side where they were
// written. So an entry is just a position and a length in the output, and
// decoding a code is a copy from earlier output.
struct Entry {
  uint32_t offset;
  uint32_t length;
};

// TIFF's codes, or the older LSB-first ones that widen a code later.
enum class Variant { Tiff, Old };

// Why decoding stopped.
enum class Stop { Full, Ends, InvalidCode };

// Longest string a code can stand for, plus the scratch bytes copyString may
// write past a string.
constexpr size_t kStringSlack = kTableSize + 16;

// Copies `length` bytes from earlier output at `from` to `to`. `room` is the
// space left at `to`, if `Checked`; otherwise at least kStringSlack. When
// there is room for 16 bytes the copy goes through a register-sized buffer:
// the bytes past `length` are scratch that later codes overwrite.
template <bool Checked>
[[gnu::always_inline]] inline void copyString(uint8_t* to, const uint8_t* from, uint32_t length, size_t room) {
  if (length <= 16 && (!Checked || room >= 16)) {
    uint8_t tmp[16];
    std::memcpy(tmp, from, 16);
    std::memcpy(to, tmp, 16);
  } else {
    std::memcpy(to, from, Checked ? std::min<size_t>(length, room) : length);
  }
}

// The table size at which codes widen: TIFF's variant widens one code
// before the table needs it, the old one once it does. 12 bits never widen.
template <Variant V>
constexpr uint32_t widthLimit(unsigned width) {
  if (width >= kMaxWidth) return UINT32_MAX;
  return V == Variant::Tiff ? (1u << width) - 1 : 1u << width;
}

// Takes the next code of `width` bits from the input at `p` (up to `end`)
// into `code`, through the bit accumulator `acc` holding `nbits` unread
// bits; false when the input ends first.
template <Variant V>
[[gnu::always_inline]] inline bool readCode(const uint8_t*& p, const uint8_t* end, uint64_t& acc, unsigned& nbits,
                                            unsigned width, uint32_t& code) {
  if (nbits < width) {
    if (end - p >= 8) {
      const unsigned take = (63 - nbits) >> 3;  // whole bytes that fit, at least 6
      if constexpr (V == Variant::Tiff) {
        acc = (acc << (8 * take)) | (loadBe64(p) >> (64 - 8 * take));
      } else {
        acc |= (loadLe64(p) & ((uint64_t{1} << (8 * take)) - 1)) << nbits;
      }
      nbits += 8 * take;
      p += take;
    } else {
      while (nbits <= 56 && p < end) {
        if constexpr (V == Variant::Tiff) {
          acc = (acc << 8) | *p++;
        } else {
          acc |= uint64_t{*p++} << nbits;
        }
        nbits += 8;
      }
      if (nbits < width) return false;
    }
  }
  if constexpr (V == Variant::Tiff) {
    code = static_cast<uint32_t>(acc >> (nbits - width)) & ((1u << width) - 1);
  } else {
    code = static_cast<uint32_t>(acc) & ((1u << width) - 1);
    acc >>= width;
  }
  nbits -= width;
  return true;
}

// The code reader and string table between one stretch of decoding and the
// next. Positions are indices into the buffer the strings lie in: the
// output, or the string store of a block decoded a piece at a time.
struct Codes {
  // One slot past the codes takes the entry a full table cannot keep.
  std::array<Entry, kTableSize + 1> table;
  const uint8_t* p;
  const uint8_t* end;
  uint64_t acc;  // unread input: the low `nbits` bits (TIFF), or the bits from bit 0 up (old)
  unsigned nbits;
  unsigned width;
  uint32_t next;
  size_t prevPos;
  uint32_t prevLen;  // 0 until a code follows Clear: no string is empty

  void begin(std::span<const uint8_t> in) {
    p = in.data();
    end = in.data() + in.size();
    acc = 0;
    nbits = 0;
    width = 9;
    next = kFirstFree;
    prevPos = 0;
    prevLen = 0;
  }
};

// Decodes codes into `base` from `pos` on until `pos` reaches `want`, writing
// no byte at or past `cap`: a string running past `cap` is cut there, which
// the caller allows only at the end of the block. The state is worked on in
// locals, since every store to `base` could otherwise alias it.
template <Variant V>
[[gnu::always_inline]] inline Stop decodeCodes(Codes& s, uint8_t* base, size_t& posInOut, size_t want,
                                               size_t cap) {
  std::array<Entry, kTableSize + 1>& table = s.table;
  const uint8_t* p = s.p;
  const uint8_t* const end = s.end;
  uint64_t acc = s.acc;
  unsigned nbits = s.nbits;
  unsigned width = s.width;
  uint32_t widenAt = widthLimit<V>(width);
  uint32_t next = s.next;
  size_t prevPos = s.prevPos;
  uint32_t prevLen = s.prevLen;
  size_t pos = posInOut;

  // Decodes until `pos` reaches `until`. Unless `Checked`, every string and
  // its scratch fit before `cap`, so no copy needs cutting.
  const auto run = [&]<bool Checked>(size_t until) __attribute__((always_inline)) -> Stop {
    while (pos < until) {
      uint32_t code;
      if (!readCode<V>(p, end, acc, nbits, width, code)) return Stop::Ends;

      if (code - kClear < 2) [[unlikely]] {
        if (code == kEndOfInformation) return Stop::Ends;
        width = 9;
        widenAt = widthLimit<V>(width);
        next = kFirstFree;
        prevLen = 0;
        continue;
      }

      const size_t room = Checked ? cap - pos : kStringSlack;
      uint32_t length;
      if (code < kClear) {
        base[pos] = static_cast<uint8_t>(code);
        length = 1;
      } else if (code < next) {
        length = table[code].length;
        copyString<Checked>(base + pos, base + table[code].offset, length, room);
      } else if (code == next && prevLen != 0) {
        // The code being defined: the previous string plus its own first byte.
        length = prevLen + 1;
        copyString<Checked>(base + pos, base + prevPos, prevLen, room);
        if (!Checked || room > prevLen) base[pos + prevLen] = base[prevPos];
      } else {
        return Stop::InvalidCode;
      }

      // Written even when no entry is due (first code after Clear, or a full
      // table): it lands in the unused slot at `next`, and spares a branch.
      table[next] = Entry{static_cast<uint32_t>(prevPos), prevLen + 1};
      next += prevLen != 0 && next < kTableSize;
      if (next >= widenAt) [[unlikely]] {
        ++width;
        widenAt = widthLimit<V>(width);
      }
      prevPos = pos;
      prevLen = length;
      pos += Checked ? std::min<size_t>(length, room) : length;
    }
    return Stop::Full;
  };
  Stop stop = Stop::Full;
  if (cap - pos > kStringSlack) stop = run.template operator()<false>(std::min(want, cap - kStringSlack));
  if (stop == Stop::Full) stop = run.template operator()<true>(want);

  s.p = p;
  s.acc = acc;
  s.nbits = nbits;
  s.width = width;
  s.next = next;
  s.prevPos = prevPos;
  s.prevLen = prevLen;
  posInOut = pos;
  return stop;
}

// How old writers began a block: Clear, 9 bits LSB first.
Variant variantOf(std::span<const uint8_t> in) {
  return in.size() >= 2 && in[0] == 0 && (in[1] & 1) != 0 ? Variant::Old : Variant::Tiff;
}

Result<void> failure(Stop stop) {
  if (stop == Stop::InvalidCode) return fail("invalid LZW code");
  return fail("LZW data ends before the block is full");
}

// Every string of the current table, one after another, for a block decoded
// a piece at a time: its strings are copied from here rather than from
// earlier output, so none of the output is kept. The first 256 bytes are
// the one-byte strings of codes 0 to 255. An entry is at most one byte
// longer than the longest string before it, so the n-th entry since Clear
// takes at most n + 1 bytes, a full table 2 + 3 + ... + 3839; 16 bytes of
// scratch follow.
constexpr size_t kEntries = kTableSize - kFirstFree;
constexpr size_t kStoreBytes = 256 + kEntries * (kEntries + 3) / 2 + 16;

// The longest string: one byte more than the number of entries.
constexpr size_t kLongestString = kEntries + 1;

// The store a block of `size` decoded bytes can fill. Each entry is one byte
// longer than the string before it, and every string but the last fits in
// the block, so the entries take at most twice the block and one longest
// string: a small strip gets a small store.
size_t storeBytesFor(uint64_t size) {
  if (size >= kStoreBytes) return kStoreBytes;
  return std::min<size_t>(kStoreBytes, 256 + 2 * static_cast<size_t>(size) + kLongestString + 16);
}

// A large store is aligned to huge pages: a store of long strings is
// written megabytes deep within a block, and faulting that in page by page
// costs more than the copying.
constexpr size_t kHugeStoreAlignment = size_t{1} << 21;
constexpr size_t kStoreAlignment = 16;

struct FreeStore {
  size_t alignment = kStoreAlignment;
  void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{alignment}); }
};

struct Store {
  std::unique_ptr<uint8_t[], FreeStore> bytes;
  size_t capacity = 0;
  size_t top = 256;
  // The part of the last string that did not fit the piece it began in.
  size_t pendingAt = 0;
  size_t pendingLen = 0;
};

// Copies a string of `length` bytes within or out of the store, where 16
// bytes may always be read past a string; `room` is the space at `to`.
[[gnu::always_inline]] inline void copyFromStore(uint8_t* to, const uint8_t* from, size_t length, size_t room) {
  if (length <= 16 && room >= 16) {
    uint8_t tmp[16];
    std::memcpy(tmp, from, 16);
    std::memcpy(to, tmp, 16);
  } else {
    std::memcpy(to, from, std::min(length, room));
  }
}

// Decodes codes into `out` until it is full, each string copied out of the
// store and each new entry appended to it; a string that does not fit is
// left in `st.pendingAt`/`pendingLen` (the caller hands that out first). The
// state is worked on in locals, since every store to the bytes could
// otherwise alias it.
template <Variant V>
Stop decodeFromStore(Codes& s, Store& st, std::span<uint8_t> out) {
  std::array<Entry, kTableSize + 1>& table = s.table;
  uint8_t* const bytes = st.bytes.get();
  const uint8_t* p = s.p;
  const uint8_t* const end = s.end;
  uint64_t acc = s.acc;
  unsigned nbits = s.nbits;
  unsigned width = s.width;
  uint32_t widenAt = widthLimit<V>(width);
  uint32_t next = s.next;
  size_t prevPos = s.prevPos;
  uint32_t prevLen = s.prevLen;
  size_t top = st.top;
  const size_t capacity = st.capacity;
  const size_t want = out.size();
  size_t pos = 0;

  const auto run = [&]() __attribute__((always_inline)) -> Stop {
    while (pos < want) {
      uint32_t code;
      if (!readCode<V>(p, end, acc, nbits, width, code)) return Stop::Ends;
      if (code - kClear < 2) [[unlikely]] {
        if (code == kEndOfInformation) return Stop::Ends;
        width = 9;
        widenAt = widthLimit<V>(width);
        next = kFirstFree;
        prevLen = 0;
        top = 256;
        continue;
      }
      const bool defining = code == next;
      if (code > next || (defining && prevLen == 0)) return Stop::InvalidCode;
      if (prevLen != 0 && next < kTableSize) {
        // The previous string and the first byte of this one, which for the
        // code being defined is the previous string's own first byte.
        const uint8_t first = bytes[defining ? prevPos : table[code].offset];
        OSTREL_DCHECK(top + prevLen + 1 + 16 <= capacity);
        copyFromStore(bytes + top, bytes + prevPos, prevLen, capacity - top);
        bytes[top + prevLen] = first;
        table[next] = Entry{static_cast<uint32_t>(top), prevLen + 1};
        top += prevLen + 1;
        if (++next >= widenAt) {
          ++width;
          widenAt = widthLimit<V>(width);
        }
      }
      const Entry e = table[code];
      const size_t room = want - pos;
      copyFromStore(out.data() + pos, bytes + e.offset, e.length, room);
      if (e.length > room) {
        st.pendingAt = e.offset + room;
        st.pendingLen = e.length - room;
      }
      pos += std::min<size_t>(e.length, room);
      prevPos = e.offset;
      prevLen = e.length;
    }
    return Stop::Full;
  };
  const Stop stop = run();

  s.p = p;
  s.acc = acc;
  s.nbits = nbits;
  s.width = width;
  s.next = next;
  s.prevPos = prevPos;
  s.prevLen = prevLen;
  st.top = top;
  return stop;
}

// Decodes a whole block into `out`, its strings copied from earlier output.
Result<void> decodeWhole(std::span<const uint8_t> in, std::span<uint8_t> out) {
  Codes codes;
  codes.begin(in);
  size_t pos = 0;
  const Stop stop = variantOf(in) == Variant::Tiff
                        ? decodeCodes<Variant::Tiff>(codes, out.data(), pos, out.size(), out.size())
                        : decodeCodes<Variant::Old>(codes, out.data(), pos, out.size(), out.size());
  if (stop == Stop::Full) return {};
  return failure(stop);
}

}  // namespace

struct LzwDecoder::State {
  Codes codes;
  Store store;
  Variant variant = Variant::Tiff;
  std::span<const uint8_t> in;
  uint64_t size = 0;
  uint64_t remaining = 0;
  std::optional<Error> error;
};

LzwDecoder::LzwDecoder() = default;
LzwDecoder::~LzwDecoder() = default;
LzwDecoder::LzwDecoder(LzwDecoder&&) noexcept = default;
LzwDecoder& LzwDecoder::operator=(LzwDecoder&&) noexcept = default;

Result<void> LzwDecoder::start(std::span<const uint8_t> in, uint64_t size) {
  if (size > UINT32_MAX) return fail(ErrorKind::TooLarge, "LZW block too large");
  if (!state_) {
    try {
      state_ = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
  }
  State& s = *state_;
  s.error.reset();
  s.in = in;
  s.size = size;
  s.remaining = size;
  return {};
}

Result<void> LzwDecoder::next(std::span<uint8_t> out) {
  if (!state_) return fail("LZW decoder not started");
  State& s = *state_;
  if (s.error) return std::unexpected(*s.error);
  if (out.size() > s.remaining) return fail("LZW piece past the block");
  Store& st = s.store;
  if (s.remaining == s.size) {
    // The whole block at once: its strings are copies of earlier output,
    // with no store of their own.
    if (out.size() == s.size) {
      s.remaining = 0;
      if (auto whole = decodeWhole(s.in, out); !whole) {
        s.error = whole.error();
        return whole;
      }
      return {};
    }
    if (const size_t need = storeBytesFor(s.size); st.capacity < need) {
      const size_t alignment = need >= kHugeStoreAlignment ? kHugeStoreAlignment : kStoreAlignment;
      st.bytes.reset();
      st.capacity = 0;
      try {
        st.bytes = std::unique_ptr<uint8_t[], FreeStore>(new (std::align_val_t{alignment}) uint8_t[need],
                                                         FreeStore{alignment});
      } catch (const std::bad_alloc&) {
        return outOfMemory();
      }
      st.capacity = need;
      if (alignment == kHugeStoreAlignment) adviseHugePages(st.bytes.get(), need);
      for (uint32_t c = 0; c < kClear; ++c) {
        st.bytes[c] = static_cast<uint8_t>(c);
        s.codes.table[c] = Entry{c, 1};
      }
    }
    st.top = 256;
    st.pendingLen = 0;
    s.variant = variantOf(s.in);
    s.codes.begin(s.in);
  }
  const size_t done = std::min(st.pendingLen, out.size());
  std::memcpy(out.data(), st.bytes.get() + st.pendingAt, done);
  st.pendingAt += done;
  st.pendingLen -= done;
  if (done < out.size()) {
    const auto rest = out.subspan(done);
    const Stop stop = s.variant == Variant::Tiff ? decodeFromStore<Variant::Tiff>(s.codes, st, rest)
                                                 : decodeFromStore<Variant::Old>(s.codes, st, rest);
    if (stop != Stop::Full) {
      s.error = failure(stop).error();
      return std::unexpected(*s.error);
    }
  }
  s.remaining -= out.size();
  return {};
}

uint64_t LzwDecoder::remaining() const { return state_ ? state_->remaining : 0; }

size_t LzwDecoder::heldBytes() const { return state_ && state_->store.bytes ? state_->store.top : 0; }

namespace {

// At most the longest string for each code of at least 9 bits.
bool lzwMayFill(uint64_t count, uint64_t need) { return need <= (count * 8 / 9 + 1) * kLongestString; }

class LzwStream final : public BlockStream {
 public:
  explicit LzwStream(const ImageLayout& layout) : layout_(layout) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) override {
    OSTREL_TRY(lzw_.start(in, layout_.rowBytes * layout_.storedRows(b.rows)));
    return RowForm{JpegColor::None, layout_.rowBytes};
  }

  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t) override {
    OSTREL_TRY(lzw_.next(out.first(layout_.rowBytes * layout_.storedRows(rows))));
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  LzwDecoder lzw_;
};

}  // namespace

extern const CodecTraits kLzwCodec{
    .bands = CodecTraits::Bands::AboveWholeLimit,
    .mayFill = lzwMayFill,
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<LzwStream>(setup.layout);
    },
};

}  // namespace ostrel::tiff
