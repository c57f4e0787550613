// PackBits run-length decoding (Compression 32773).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// Decodes one block into `out`, stopping once it is full; a run reaching
// past the end of `out` is cut there. Refused when the data ends first.
Result<void> DecodePackBits(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace ostrel::tiff
