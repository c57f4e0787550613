#include "tiff/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>

#include "base/bytes.hpp"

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

// The code reader and string table between one stretch of decoding and the
// next. Positions are indices into the buffer the stretch writes to.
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
// the caller allows only at the end of the block. Without `Write` only the
// lengths are followed, to learn whether the stream fills the block. The
// state is worked on in locals, since every store to `base` could otherwise
// alias it.
template <Variant V, bool Write>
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
          if (nbits < width) return Stop::Ends;
        }
      }
      uint32_t code;
      if constexpr (V == Variant::Tiff) {
        code = static_cast<uint32_t>(acc >> (nbits - width)) & ((1u << width) - 1);
      } else {
        code = static_cast<uint32_t>(acc) & ((1u << width) - 1);
        acc >>= width;
      }
      nbits -= width;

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
        if constexpr (Write) base[pos] = static_cast<uint8_t>(code);
        length = 1;
      } else if (code < next) {
        length = table[code].length;
        if constexpr (Write) copyString<Checked>(base + pos, base + table[code].offset, length, room);
      } else if (code == next && prevLen != 0) {
        // The code being defined: the previous string plus its own first byte.
        length = prevLen + 1;
        if constexpr (Write) {
          copyString<Checked>(base + pos, base + prevPos, prevLen, room);
          if (!Checked || room > prevLen) base[pos + prevLen] = base[prevPos];
        }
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
bool beginsOldStyle(std::span<const uint8_t> in) { return in.size() >= 2 && in[0] == 0 && (in[1] & 1) != 0; }

Result<void> failure(Stop stop) {
  if (stop == Stop::InvalidCode) return fail("invalid LZW code");
  return fail("LZW data ends before the block is full");
}

// Whether the block decodes as TIFF's LZW to `size` bytes, or why not.
Stop tryTiffVariant(Codes& codes, std::span<const uint8_t> in, size_t size) {
  codes.begin(in);
  size_t pos = 0;
  return decodeCodes<Variant::Tiff, false>(codes, nullptr, pos, size, size);
}

// A stretch of decoding writes at least this much unless the block ends.
constexpr size_t kMinStretch = 16 * 1024;
constexpr size_t kFirstWindow = 64 * 1024;

}  // namespace

Result<void> DecodeLzw(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (out.size() > UINT32_MAX) return fail(ErrorKind::TooLarge, "LZW block too large");
  Codes codes;
  codes.begin(in);
  size_t pos = 0;
  const Stop stop = decodeCodes<Variant::Tiff, true>(codes, out.data(), pos, out.size(), out.size());
  if (stop == Stop::Full) return {};
  if (beginsOldStyle(in)) {
    codes.begin(in);
    pos = 0;
    if (decodeCodes<Variant::Old, true>(codes, out.data(), pos, out.size(), out.size()) == Stop::Full) return {};
  }
  return failure(stop);
}

// The window holds the block's output from some position on: window index 0
// is the oldest byte kept, and every position in `codes` is a window index.
struct LzwDecoder::State {
  Codes codes;
  Variant variant = Variant::Tiff;
  Stop tiffStop = Stop::Full;  // why the block failed as TIFF's LZW, reported if the old way fails too
  std::unique_ptr<uint8_t[]> window;
  size_t capacity = 0;
  size_t pos = 0;       // decoded up to here
  size_t handed = 0;    // handed out up to here
  size_t blockEnd = 0;  // where the block ends
  std::optional<Error> error;

  // The oldest byte still needed: the first entry since the last Clear
  // (entries are made front to back), else the previous string, and what
  // is decoded but not yet handed out.
  size_t keepFrom() const {
    size_t from = pos;
    if (codes.next > kFirstFree) {
      from = codes.table[kFirstFree].offset;
    } else if (codes.prevLen != 0) {
      from = codes.prevPos;
    }
    return std::min(from, handed);
  }

  // Drops the bytes before `shift`, moving the rest to the front.
  void dropFront(size_t shift) {
    std::memmove(window.get(), window.get() + shift, pos - shift);
    for (uint32_t c = kFirstFree; c < codes.next; ++c) codes.table[c].offset -= static_cast<uint32_t>(shift);
    if (codes.prevLen != 0) codes.prevPos -= shift;
    pos -= shift;
    handed -= shift;
    blockEnd -= shift;
  }

  Result<void> reserve(size_t bytes) {
    if (capacity >= bytes) return {};
    try {
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[bytes]);
      if (pos > 0) std::memcpy(bigger.get(), window.get(), pos);
      window = std::move(bigger);
      capacity = bytes;
      return {};
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
  }

  // Makes room for a stretch of decoding, unless the window already reaches
  // the block's end: first by dropping what no string needs, then by
  // growing to twice what is kept, so each byte is moved about once.
  Result<void> makeRoom() {
    constexpr size_t kNeed = kStringSlack + kMinStretch;
    if (capacity >= blockEnd || capacity - pos >= kNeed) return {};
    if (const size_t from = keepFrom(); from > 0) dropFront(from);
    if (capacity >= blockEnd || (capacity - pos >= kNeed && pos <= capacity / 2)) return {};
    return reserve(std::min(std::max(capacity * 2, pos * 2 + kNeed), blockEnd));
  }

  // Decodes at least `count` more bytes, or up to the block's end.
  Result<void> decodeMore(size_t count) {
    OSTREL_TRY(makeRoom());
    const size_t cap = std::min(capacity, blockEnd);
    size_t want = std::min(pos + count, cap);
    // Short of the block's end no string may be cut: a stretch stops a
    // whole string short of the window's end.
    if (cap < blockEnd) want = std::min(want, cap - kStringSlack);
    const Stop stop = variant == Variant::Tiff
                          ? decodeCodes<Variant::Tiff, true>(codes, window.get(), pos, want, cap)
                          : decodeCodes<Variant::Old, true>(codes, window.get(), pos, want, cap);
    if (stop == Stop::Full) return {};
    error = failure(variant == Variant::Old ? tiffStop : stop).error();
    return std::unexpected(*error);
  }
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
  s.pos = 0;
  s.handed = 0;
  s.blockEnd = size;
  s.variant = Variant::Tiff;
  // Settled before anything is handed out: a block that begins the old way
  // is first run as TIFF's LZW without keeping its output.
  if (beginsOldStyle(in)) {
    s.tiffStop = tryTiffVariant(s.codes, in, size);
    if (s.tiffStop != Stop::Full) s.variant = Variant::Old;
  }
  s.codes.begin(in);
  if (auto room = s.reserve(std::min<size_t>(kFirstWindow, size)); !room) {
    s.error = room.error();
    return room;
  }
  return {};
}

Result<void> LzwDecoder::next(std::span<uint8_t> out) {
  if (!state_) return fail("LZW decoder not started");
  State& s = *state_;
  if (s.error) return std::unexpected(*s.error);
  if (out.size() > s.blockEnd - s.handed) return fail("LZW piece past the block");
  size_t done = 0;
  while (done < out.size()) {
    if (s.handed == s.pos) OSTREL_TRY(s.decodeMore(out.size() - done));
    const size_t n = std::min(s.pos - s.handed, out.size() - done);
    std::memcpy(out.data() + done, s.window.get() + s.handed, n);
    s.handed += n;
    done += n;
  }
  return {};
}

uint64_t LzwDecoder::remaining() const { return state_ ? state_->blockEnd - state_->handed : 0; }

size_t LzwDecoder::windowBytes() const { return state_ ? state_->capacity : 0; }

}  // namespace ostrel::tiff
