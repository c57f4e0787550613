// CCITT blocks of every scheme and bit order, decoded whole and a few rows
// at a time (the options: CcittChoice).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "selector.hpp"
#include "target.hpp"
#include "tiff/ccitt.hpp"

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  using namespace ostrel::tiff;
  const auto split = Split<CcittChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const CcittChoice c = CcittChoice::From(split->select);
  const std::span<const uint8_t> block = split->rest;
  const size_t stride = (c.width + 7) / 8;
  std::vector<uint8_t> out(stride * c.rows);
  auto scheme = c.group4 ? CcittScheme::Group4 : CcittScheme::Group3OneD;
  if (c.tagged) {
    // Tagged rows allowed: settled as for an image of this one block.
    const auto one =
        SettleGroup3(1, [&](uint64_t) { return CcittBlock{block, c.rows}; }, c.lsbFirst, c.width);
    if (!one) return one.error().message;
    scheme = *one;
  }
  const auto whole = DecodeCcitt(block, scheme, c.lsbFirst, c.width, c.rows, out);

  // Rows on demand fail where the whole block fails, for the same reason,
  // and otherwise give the same rows.
  std::vector<uint8_t> parts(out.size());
  auto started = CcittRows::Start(block, scheme, c.lsbFirst, c.width, c.rows);
  check(started.has_value());
  ostrel::Result<void> part;
  for (uint32_t done = 0; done < c.rows && part; done += c.chunk) {
    const uint32_t count = std::min(c.chunk, c.rows - done);
    part = started->read(count, std::span(parts).subspan(done * stride, count * stride));
  }
  check(part.has_value() == whole.has_value());
  if (!whole) {
    check(part.error().message == whole.error().message);
    return whole.error().message;
  }
  check(parts == out);
  // A decoded block leaves the bits past the width clear.
  if (c.width % 8 != 0) {
    const auto padding = static_cast<uint8_t>(0xFF >> (c.width % 8));
    for (uint32_t row = 0; row < c.rows; ++row) check((out[row * stride + stride - 1] & padding) == 0);
  }
  return "ok";
}
