#include "tiff/packbits.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel::tiff {

Result<void> DecodePackBits(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint8_t* q = out.data();
  uint8_t* const qEnd = q + out.size();
  while (q < qEnd) {
    if (p == end) return fail("PackBits data ends before the block is full");
    const int n = static_cast<int8_t>(*p++);
    if (n >= 0) {
      // A literal run cut short by the end of the data still gives its bytes;
      // the loop then reports the block as short unless it is full.
      const size_t want = std::min<size_t>(static_cast<size_t>(n) + 1, static_cast<size_t>(end - p));
      const size_t take = std::min<size_t>(want, static_cast<size_t>(qEnd - q));
      std::memcpy(q, p, take);
      q += take;
      p += want;
    } else if (n != -128) {  // -128 is a no-op
      if (p == end) return fail("PackBits data ends before the block is full");
      const size_t take = std::min<size_t>(static_cast<size_t>(1 - n), static_cast<size_t>(qEnd - q));
      std::memset(q, *p++, take);
      q += take;
    }
  }
  return {};
}

}  // namespace ostrel::tiff
