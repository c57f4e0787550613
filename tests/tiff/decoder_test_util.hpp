// Small helpers shared by the hand-built decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "support/tiff_builder.hpp"
#include "tiff/decoder.hpp"
#include "tiff/lzw.hpp"

namespace ostrel::tiff::test {

// An LZW block decoded whole: the decoder started on it and asked for all
// of it in one piece, as the block decoder asks for a block it holds whole.
inline Result<void> DecodeLzwWhole(std::span<const uint8_t> in, std::span<uint8_t> out) {
  LzwDecoder lzw;
  OSTREL_TRY(lzw.start(in, out.size()));
  return lzw.next(out);
}

using testing::imageEntries;
using testing::TiffBuilder;

inline Result<raster::Image> decode(const TiffBuilder& b) { return Decode(b.build()); }

// Refused, and for a reason containing `why`.
inline ::testing::AssertionResult refused(const Result<raster::Image>& r, std::string_view why) {
  if (r) return ::testing::AssertionFailure() << "decoded a " << r->width << "x" << r->height << " raster";
  if (r.error().message.find(why) == std::string::npos) {
    return ::testing::AssertionFailure() << "refused with \"" << r.error().message << "\"";
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<uint8_t> be16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  return out;
}

inline std::vector<uint8_t> le16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return out;
}

}  // namespace ostrel::tiff::test
