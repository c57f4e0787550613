// decodeImageData: the decoder's reasons stay internal; users see only
// "unexpected EOF".
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/image.hpp"
#include "support/tiff_builder.hpp"
#include "thumbnailer/image_utils.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::thumbnailer {
namespace {

using namespace ostrel::testing;
using tiff::Decode;

TEST(DecodeImageData, EmptyBuffer) {
  auto image = decodeImageData({});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message, "unexpected EOF");
}

// Decode is asked first and must give a reason of its own; otherwise the second half could not
// show that decodeImageData replaced that reason with the fixed sentence.
TEST(DecodeImageData, EveryRefusalReadsUnexpectedEof) {
  TiffBuilder shortStrip = imageEntries(4, 1, {8}, 1);
  shortStrip.strips({{1, 2}});
  // The files fail at different points: three bytes end inside the header; 0, 42 reads as 10752 in
  // little-endian order instead of 42; 70000 x 70000 is 4.9 billion pixels backed by one byte; a 4
  // x 1 picture of 8-bit gray needs four bytes where its strip has two.
  const std::vector<std::vector<uint8_t>> files = {
      {'I', 'I', 42},
      {'I', 'I', 0, 42, 8, 0, 0, 0},
      imageEntries(70000, 70000, {8}, 1).strips({{0}}).build(),
      shortStrip.build(),
  };
  for (const auto& file : files) {
    auto reason = Decode(file);
    ASSERT_FALSE(reason);
    EXPECT_NE(reason.error().message, "unexpected EOF");
    auto image = decodeImageData(file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "unexpected EOF");
  }
}

TEST(DecodeImageData, ReturnsTheDecodedRaster) {
  TiffBuilder b = imageEntries(2, 1, {8, 8, 8}, 2);
  auto image = decodeImageData(b.strips({{1, 2, 3, 4, 5, 6}}).build());
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->kind, raster::Kind::Rgba8Premul);
  // Each RGB triple gains an alpha of 255.
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

}  // namespace
}  // namespace ostrel::thumbnailer
