// TIFF's LZW: MSB-first codes of 9 to 12 bits, Clear 256, EndOfInformation
// 257, and the code width growing one code early.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// Decodes one block into `out`, stopping once `out` is full, so whatever the
// stream declares it never yields more. A stream without EndOfInformation is
// fine as long as it fills `out`; one that ends (or stops at
// EndOfInformation) before `out` is full is refused.
Result<void> DecodeLzw(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace ostrel::tiff
