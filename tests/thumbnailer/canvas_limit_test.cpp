// The canvas limit, checked once, where the box becomes a canvas plan,
// before anything is allocated.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "thumbnailer/image_utils.hpp"

namespace ostrel::thumbnailer {
namespace {

// The pixel limit comes first: a box beyond both keeps the sentence it had
// before sides were limited.
TEST(CanvasLimit, RefusesMoreThan268435456PixelsOr16384ASideWithoutOverflow) {
  const struct {
    int64_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {16384, 16384, nullptr},
      {16384, 1, nullptr},
      {1, 16384, nullptr},
      {16385, 1, "canvas of 16385x1 pixels exceeds the limit of 16384 pixels a side"},
      {1, 16385, "canvas of 1x16385 pixels exceeds the limit of 16384 pixels a side"},
      {268435456, 1, "canvas of 268435456x1 pixels exceeds the limit of 16384 pixels a side"},
      {1, 268435456, "canvas of 1x268435456 pixels exceeds the limit of 16384 pixels a side"},
      {16385, 16384, "canvas of 16385x16384 pixels exceeds the limit of 268435456 pixels"},
      {268435457, 1, "canvas of 268435457x1 pixels exceeds the limit of 268435456 pixels"},
      {INT64_MAX, 1,
       "canvas of 9223372036854775807x1 pixels exceeds the limit of 268435456 pixels"},
      {1, INT64_MAX,
       "canvas of 1x9223372036854775807 pixels exceeds the limit of 268435456 pixels"},
      // The product wraps to 0 in 64 bits.
      {int64_t{1} << 32, int64_t{1} << 32,
       "canvas of 4294967296x4294967296 pixels exceeds the limit of 268435456 pixels"},
  };
  for (const auto& c : cases) {
    const raster::Fit fit =
        raster::FitInto(1, 1, static_cast<uint64_t>(c.w), static_cast<uint64_t>(c.h));
    auto result = planCanvas(c.w, c.h, fit, {1, 2, 3, 4});
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << c.w << "x" << c.h;
      // The sides in the types the layers below take, the background opaque.
      EXPECT_EQ(result->width, static_cast<uint32_t>(c.w));
      EXPECT_EQ(result->height, static_cast<uint32_t>(c.h));
      EXPECT_EQ(result->background, (raster::Rgba8{1, 2, 3, 255}));
    } else {
      ASSERT_FALSE(result) << c.w << "x" << c.h;
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().kind, ErrorKind::TooLarge);
    }
  }
}

// resizeImage checks the limit itself, before making the canvas.
TEST(CanvasLimit, ResizeImageRefusesBeyondIt) {
  const raster::Image empty;
  auto canvas = resizeImage(empty, 16385, 16384, {1, 2, 3, 255});
  ASSERT_FALSE(canvas);
  EXPECT_EQ(canvas.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(canvas.error().message,
            "canvas of 16385x16384 pixels exceeds the limit of 268435456 pixels");
}

}  // namespace
}  // namespace ostrel::thumbnailer
