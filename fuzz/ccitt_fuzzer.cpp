// CCITT blocks of either scheme and bit order. The first four bytes choose
// the options: scheme and bit order, width (1 to 3000, past the longest
// makeup code), rows (1 to 64); the rest is the block.
#include <cstdint>
#include <span>
#include <vector>

#include "tiff/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::tiff;
  if (size < 4) return 0;
  const auto scheme = (data[0] & 1) != 0 ? CcittScheme::Group4 : CcittScheme::Group3OneD;
  const bool lsbFirst = (data[0] & 2) != 0;
  const uint32_t width = 1 + (data[1] | data[2] << 8) % 3000;
  const uint32_t rows = 1 + data[3] % 64;
  const size_t stride = (width + 7) / 8;
  std::vector<uint8_t> out(stride * rows);
  const std::span<const uint8_t> block(data + 4, size - 4);
  if (!DecodeCcitt(block, scheme, lsbFirst, width, rows, out)) return 0;
  // A decoded block leaves the bits past the width clear.
  if (width % 8 != 0) {
    const auto padding = static_cast<uint8_t>(0xFF >> (width % 8));
    for (uint32_t row = 0; row < rows; ++row) {
      if ((out[row * stride + stride - 1] & padding) != 0) __builtin_trap();
    }
  }
  return 0;
}
