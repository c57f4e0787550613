// CCITT bilevel decoding for TIFF Compression 3 (T.4, one-dimensional) and
// 4 (T.6).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

enum class CcittScheme { Group3OneD, Group4 };

// Decodes `rows` rows of `width` pixels from one block. `out` holds
// rows * ceil(width / 8) bytes: each row starts on a byte boundary, most
// significant bit first; a black pixel is a 1 bit, a white one a 0 bit,
// padding bits 0. lsbFirst reads the input least significant bit first
// (FillOrder 2). Fails when the data ends or is invalid before every row is
// complete; never writes outside `out`.
Result<void> DecodeCcitt(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst,
                         uint32_t width, uint32_t rows, std::span<uint8_t> out);

}  // namespace ostrel::tiff
