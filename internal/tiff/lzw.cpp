#include "tiff/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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

// Copies `length` bytes from earlier output at `from` to `to`. `room` is the
// space left at `to`. When there is room for 16 bytes the copy goes through
// a register-sized buffer: the bytes past `length` are scratch that later
// codes overwrite.
inline void copyString(uint8_t* to, const uint8_t* from, uint32_t length, size_t room) {
  if (length <= 16 && room >= 16) {
    uint8_t tmp[16];
    std::memcpy(tmp, from, 16);
    std::memcpy(to, tmp, 16);
  } else {
    std::memcpy(to, from, std::min<size_t>(length, room));
  }
}

}  // namespace

Result<void> DecodeLzw(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (out.size() > UINT32_MAX) return fail(ErrorKind::TooLarge, "LZW block too large");
  std::array<Entry, kTableSize> table;
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint8_t* const base = out.data();
  const size_t size = out.size();
  size_t pos = 0;

  uint64_t acc = 0;  // the low `nbits` bits are unread input
  unsigned nbits = 0;
  unsigned width = 9;
  uint32_t next = kFirstFree;
  bool havePrev = false;
  size_t prevPos = 0;
  uint32_t prevLen = 0;

  while (pos < size) {
    if (nbits < width) {
      if (end - p >= 8) {
        const uint64_t word = loadBe64(p);
        const unsigned take = (63 - nbits) >> 3;  // whole bytes that fit, at least 6
        acc = (acc << (8 * take)) | (word >> (64 - 8 * take));
        nbits += 8 * take;
        p += take;
      } else {
        while (nbits <= 56 && p < end) {
          acc = (acc << 8) | *p++;
          nbits += 8;
        }
        if (nbits < width) return fail("LZW data ends before the block is full");
      }
    }
    const uint32_t code = static_cast<uint32_t>(acc >> (nbits - width)) & ((1u << width) - 1);
    nbits -= width;

    if (code == kClear) {
      width = 9;
      next = kFirstFree;
      havePrev = false;
      continue;
    }
    if (code == kEndOfInformation) break;

    const size_t room = size - pos;
    uint32_t length;
    if (code < kClear) {
      base[pos] = static_cast<uint8_t>(code);
      length = 1;
    } else if (code < next) {
      length = table[code].length;
      copyString(base + pos, base + table[code].offset, length, room);
    } else if (code == next && havePrev) {
      // The code being defined: the previous string plus its own first byte.
      length = prevLen + 1;
      copyString(base + pos, base + prevPos, prevLen, room);
      if (room > prevLen) base[pos + prevLen] = base[prevPos];
    } else {
      return fail("invalid LZW code");
    }

    if (havePrev && next < kTableSize) {
      table[next] = Entry{static_cast<uint32_t>(prevPos), prevLen + 1};
      ++next;
      // The TIFF variant widens codes one code before the table needs it.
      if (next >= (1u << width) - 1 && width < kMaxWidth) ++width;
    }
    havePrev = true;
    prevPos = pos;
    prevLen = length;
    pos += std::min<size_t>(length, room);
  }
  if (pos < size) return fail("LZW data ends before the block is full");
  return {};
}

}  // namespace ostrel::tiff
