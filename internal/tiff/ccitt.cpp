#include "tiff/ccitt.hpp"

namespace ostrel::tiff {

// Placeholder until the CCITT codec lands; refuses every block.
Result<void> DecodeCcitt(std::span<const uint8_t>, CcittScheme, bool, uint32_t, uint32_t,
                         std::span<uint8_t>) {
  return fail("CCITT decoding is not available");
}

}  // namespace ostrel::tiff
