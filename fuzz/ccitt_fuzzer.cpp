// CCITT blocks of every scheme and bit order, decoded whole and a few rows
// at a time. The first four bytes choose the options: scheme and bit order
// (bit 0 Group 4, else bit 2 Group 3 with tagged rows allowed; bit 1 least
// significant bit first; bits 3-7 the rows a call, less one), width (1 to
// 3000, past the longest makeup code), rows (1 to 64); the rest is the block.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::tiff;
  if (size < 4) return 0;
  const bool lsbFirst = (data[0] & 2) != 0;
  const uint32_t chunk = 1 + (data[0] >> 3);
  const uint32_t width = 1 + (data[1] | data[2] << 8) % 3000;
  const uint32_t rows = 1 + data[3] % 64;
  const size_t stride = (width + 7) / 8;
  std::vector<uint8_t> out(stride * rows);
  const std::span<const uint8_t> block(data + 4, size - 4);
  // Tagged rows allowed: settled as for an image of this one block.
  auto scheme = (data[0] & 1) != 0 ? CcittScheme::Group4 : CcittScheme::Group3OneD;
  if ((data[0] & 1) == 0 && (data[0] & 4) != 0) {
    const auto one = SettleGroup3(1, [&](uint64_t) { return CcittBlock{block, rows}; }, lsbFirst, width);
    if (!one) return 0;
    scheme = *one;
  }
  const auto whole = DecodeCcitt(block, scheme, lsbFirst, width, rows, out);

  // Rows on demand fail where the whole block fails, for the same reason,
  // and otherwise give the same rows.
  std::vector<uint8_t> parts(out.size());
  auto started = CcittRows::Start(block, scheme, lsbFirst, width, rows);
  if (!started) __builtin_trap();
  ostrel::Result<void> part;
  for (uint32_t done = 0; done < rows && part; done += chunk) {
    const uint32_t count = std::min(chunk, rows - done);
    part = started->read(count, std::span(parts).subspan(done * stride, count * stride));
  }
  if (part.has_value() != whole.has_value()) __builtin_trap();
  if (!whole) {
    if (part.error().message != whole.error().message) __builtin_trap();
    return 0;
  }
  if (parts != out) __builtin_trap();
  // A decoded block leaves the bits past the width clear.
  if (width % 8 != 0) {
    const auto padding = static_cast<uint8_t>(0xFF >> (width % 8));
    for (uint32_t row = 0; row < rows; ++row) {
      if ((out[row * stride + stride - 1] & padding) != 0) __builtin_trap();
    }
  }
  return 0;
}
