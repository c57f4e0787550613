// YCbCr stored as such (not JPEG): data units, padding, conversion and what
// stays refused.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "decoder_test_util.hpp"
#include "raster/image.hpp"
#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::tiff::test {
namespace {

using namespace ostrel::testing;

// The stored rows of image rows [y0, y0 + rows) of a w-pixel-wide block in
// data units of h x v luma samples, then Cb and Cr; padding included.
std::vector<uint8_t> units(uint32_t w, uint32_t y0, uint32_t rows, uint32_t h, uint32_t v,
                           const std::function<uint8_t(uint32_t, uint32_t)>& luma, uint8_t cb = 128,
                           uint8_t cr = 128) {
  std::vector<uint8_t> out;
  for (uint32_t uy = 0; uy < (rows + v - 1) / v; ++uy) {
    for (uint32_t ux = 0; ux < (w + h - 1) / h; ++ux) {
      for (uint32_t j = 0; j < v; ++j) {
        for (uint32_t i = 0; i < h; ++i) out.push_back(luma(ux * h + i, y0 + uy * v + j));
      }
      out.insert(out.end(), {cb, cr});
    }
  }
  return out;
}

TiffBuilder ycbcrEntries(uint32_t w, uint32_t h, uint32_t across, uint32_t down) {
  TiffBuilder b = imageEntries(w, h, {8, 8, 8}, 6);
  b.add(kYCbCrSubsampling, kShort, {across, down});
  return b;
}

// Each luma sample lands on its own pixel and the padding of the last
// column and row of units is skipped, in strips (the last one short) and in
// a tile. Neutral chroma leaves gray: R = G = B = Y.
TEST(YCbCr, LumaOfEachUnitToItsPixels) {
  constexpr uint32_t kW = 5, kH = 7;
  auto luma = [](uint32_t x, uint32_t y) -> uint8_t { return x < kW && y < kH ? 1 + x + 10 * y : 250; };
  std::vector<uint8_t> want;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) want.insert(want.end(), {luma(x, y), luma(x, y), luma(x, y), 255});
  }
  const std::pair<uint32_t, uint32_t> samplings[] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}};
  for (const auto& [h, v] : samplings) {
    SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v));
    TiffBuilder strips = ycbcrEntries(kW, kH, h, v);
    strips.add(kRowsPerStrip, kShort, {4}).strips({units(kW, 0, 4, h, v, luma), units(kW, 4, 3, h, v, luma)});
    auto fromStrips = decode(strips);
    ASSERT_TRUE(fromStrips) << fromStrips.error().message;
    EXPECT_EQ(fromStrips->kind, raster::Kind::Rgba8Premul);
    EXPECT_EQ(fromStrips->pix8, want);

    TiffBuilder tile = ycbcrEntries(kW, kH, h, v);
    tile.add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {16});
    auto fromTile = decode(tile.tiles({units(16, 0, 16, h, v, luma)}));
    ASSERT_TRUE(fromTile) << fromTile.error().message;
    EXPECT_EQ(fromTile->pix8, want);
  }
}

// Without YCbCrSubsampling the units are 2 x 2.
TEST(YCbCr, SubsamplingDefaultsToTwoByTwo) {
  auto luma = [](uint32_t x, uint32_t y) -> uint8_t { return 20 + x + 2 * y; };
  auto image = decode(imageEntries(2, 2, {8, 8, 8}, 6).strips({units(2, 0, 2, 2, 2, luma)}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{20, 20, 20, 255, 21, 21, 21, 255, 22, 22, 22, 255, 23, 23, 23, 255}));
}

// Samples stored as such convert exactly as libjpeg converts those of a
// stream: libjpeg's YCbCr output of a noisy picture, stored uncompressed,
// decodes to libjpeg's RGB output of the same stream.
TEST(YCbCr, ConvertsAsLibjpegDoes) {
  JpegParams params;
  params.width = params.height = 256;
  params.inColor = JCS_YCbCr;
  params.fullChroma = true;
  params.quality = 100;
  uint32_t state = 12345;
  for (size_t i = 0; i < size_t{256} * 256 * 3; ++i) {
    state = state * 1103515245u + 12345u;
    params.pixels.push_back(static_cast<uint8_t>(state >> 23));
  }
  const JpegStreams stream = encodeJpeg(params);
  const std::vector<uint8_t> samples = decodeJpeg({}, stream.image, JCS_YCbCr, JCS_YCbCr);
  const std::vector<uint8_t> rgb = decodeJpeg({}, stream.image, JCS_YCbCr, JCS_RGB);
  std::vector<uint8_t> want;
  for (size_t i = 0; i < rgb.size(); i += 3) want.insert(want.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  auto image = decode(ycbcrEntries(256, 256, 1, 1).strips({samples}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, want);
}

// YCbCrCoefficients and ReferenceBlackWhite of a type other than numbers
// and rationals count as absent; a green weight of 0 cannot be divided by.
TEST(YCbCr, ConversionTagsOfOtherTypesAreLeftOut) {
  auto luma = [](uint32_t x, uint32_t y) -> uint8_t { return 60 + 9 * x + 50 * y; };
  const auto data = units(2, 0, 2, 2, 2, luma, 90, 200);
  auto plain = decode(ycbcrEntries(2, 2, 2, 2).strips({data}));
  ASSERT_TRUE(plain) << plain.error().message;
  TiffBuilder floats = ycbcrEntries(2, 2, 2, 2);
  floats.addRaw(kReferenceBlackWhite, kFloat, 6, std::vector<uint8_t>(24, 0x41));
  floats.addRaw(kYCbCrCoefficients, kSrational, 3, std::vector<uint8_t>(24, 0x01));
  auto leftOut = decode(floats.strips({data}));
  ASSERT_TRUE(leftOut) << leftOut.error().message;
  EXPECT_EQ(leftOut->pix8, plain->pix8);

  TiffBuilder noGreen = ycbcrEntries(2, 2, 2, 2);
  noGreen.addRationals(kYCbCrCoefficients, {{299, 1000}, {0, 1}, {114, 1000}});
  EXPECT_TRUE(refused(decode(noGreen.strips({data})), "green weight of 0"));
}

TEST(YCbCr, RefusesWhatIsNotReadAsSuch) {
  auto gray = [](uint32_t, uint32_t) -> uint8_t { return 9; };
  struct Case {
    const char* name;
    TiffBuilder file;
    const char* why;
  };
  auto with = [&](uint32_t across, uint32_t down) {
    TiffBuilder b = ycbcrEntries(4, 4, across, down);
    return b.strips({std::vector<uint8_t>(96, 128)});
  };
  TiffBuilder oneValue = imageEntries(4, 4, {8, 8, 8}, 6);
  oneValue.add(kYCbCrSubsampling, kShort, {2}).strips({std::vector<uint8_t>(96, 128)});
  TiffBuilder planar = ycbcrEntries(4, 4, 2, 2);
  planar.add(kPlanarConfiguration, kShort, {2}).strips({std::vector<uint8_t>(16), std::vector<uint8_t>(4),
                                                        std::vector<uint8_t>(4)});
  TiffBuilder predictor = ycbcrEntries(4, 4, 2, 2);
  predictor.add(kCompression, kShort, {5}).add(kPredictor, kShort, {2});
  predictor.strips({encodeLzw(units(4, 0, 4, 2, 2, gray))});
  // Strips of 3 rows cut the 2-row units of the second strip.
  TiffBuilder cut = ycbcrEntries(4, 6, 2, 2);
  cut.add(kRowsPerStrip, kShort, {3}).strips({units(4, 0, 3, 2, 2, gray), units(4, 3, 3, 2, 2, gray)});
  Case cases[] = {
      {"subsampling 3,1", with(3, 1), "YCbCrSubsampling 3,1"},
      {"subsampling 0,0", with(0, 0), "YCbCrSubsampling 0,0"},
      {"subsampling 8,8", with(8, 8), "YCbCrSubsampling 8,8"},
      {"taller than wide, 1,2", with(1, 2), "YCbCrSubsampling 1,2"},
      {"taller than wide, 2,4", with(2, 4), "YCbCrSubsampling 2,4"},
      {"subsampling with one value", oneValue, "without two values"},
      {"planar and subsampled", planar, "one plane per sample"},
      {"predictor with subsampling", predictor, "predictor with subsampled YCbCr"},
      {"strips cutting units", cut, "cut YCbCr data units"},
  };
  for (const Case& c : cases) EXPECT_TRUE(refused(decode(c.file), c.why)) << c.name;
}

// The stored size of a block is its rows of units: a strip holding exactly
// them opens, one byte less is refused before anything is allocated.
TEST(YCbCr, StoredSizeIsRowsOfUnits) {
  for (const auto& [h, v] : {std::pair{2u, 2u}, std::pair{4u, 1u}, std::pair{4u, 4u}}) {
    const uint64_t need = uint64_t{(61 + h - 1) / h} * ((33 + v - 1) / v) * (h * v + 2);
    for (uint64_t size : {need, need - 1}) {
      TiffBuilder b = ycbcrEntries(61, 33, h, v);
      b.strips({std::vector<uint8_t>(size, 128)});
      auto opened = Decoder::Open(b.build(), {});
      if (size == need) {
        EXPECT_TRUE(opened) << h << "x" << v << ": " << opened.error().message;
      } else {
        ASSERT_FALSE(opened) << h << "x" << v;
        EXPECT_NE(opened.error().message.find("ends before its last pixel"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::tiff::test
