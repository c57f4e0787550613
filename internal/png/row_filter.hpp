// Adaptive choice of the PNG row filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::png {

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// filterRow keeps the candidates other than None in scratch space of
// kFilterScratchRows * rowBytes bytes.
constexpr size_t kFilterScratchRows = 4;

// Filters one row of `rowBytes` bytes with the filter that gives the smallest
// sum of |int8(byte)|. Candidates are tried in the order Up, Paeth, None, Sub,
// Average and a later one wins only when strictly smaller.
//
// `raw` and `prior` point at the row and the row above; each must be preceded
// by `bpp` readable zero bytes (the "left of the first pixel"), and `prior`
// is all zero for the first row. `bpp` is 3 or 4. Writes the filter type byte
// and then `rowBytes` filtered bytes to `out`.
void filterRow(const uint8_t* raw, const uint8_t* prior, size_t rowBytes, size_t bpp,
               uint8_t* scratch, uint8_t* out);

}  // namespace ostrel::png
