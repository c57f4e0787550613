// resizeImage: where the scaled preview lands on the background, and the
// colours it shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "raster/image.hpp"
#include "support/raster_images.hpp"
#include "thumbnailer/image_utils.hpp"

namespace ostrel::thumbnailer {
namespace {

using raster::Image;
using raster::Kind;
using raster::Rgba8;

// The three colour channels differ, so a swapped channel order shows up in the comparison.
constexpr Rgba8 kBackground{1, 2, 3, 255};

// Checks that the canvas shows `inside` exactly on the rectangle and the
// background everywhere else.
void expectPlaced(const Image& canvas, int64_t x0, int64_t y0, int64_t w, int64_t h, Rgba8 inside) {
  for (int64_t y = 0; y < canvas.height; ++y) {
    for (int64_t x = 0; x < canvas.width; ++x) {
      // Half-open on both axes. A width or height of 0 makes this false for each pixel, so callers
      // that expect plain background pass zeros and `inside` plays no part.
      const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      const Rgba8 want = in ? inside : kBackground;
      // Pixels are four bytes each, with rows packed without padding, so pixel (x, y) starts at (y
      // * width + x) * 4.
      const uint8_t* p = canvas.pix8.data() + (y * canvas.width + x) * 4;
      ASSERT_EQ((Rgba8{p[0], p[1], p[2], p[3]}), want) << "pixel " << x << "," << y;
    }
  }
}

TEST(ResizeImage, PlacesTheScaledPreviewCentred) {
  struct Case {
    uint32_t dx, dy;
    int64_t w, h;
    int64_t x0, y0, sw, sh;  // where the preview lands
  };
  // The preview is scaled to fit while keeping its proportions: 640x480 on 128x128 becomes 128x96
  // with (128 - 96) / 2 = 16 rows above. The fractional sizes agree with adding 0.7 and dropping
  // the fraction: 10.3 rows become 11, 10.2 become 10, 0.5 becomes 1 and 0.25 becomes 0. Rounding
  // to nearest would fail the 1000x103 case. A side that comes out as 0 leaves plain background
  // and is not an error.
  const Case cases[] = {
      {200, 100, 100, 100, 0, 25, 100, 50},
      {100, 200, 100, 100, 25, 0, 50, 100},
      {300, 200, 150, 100, 0, 0, 150, 100},
      {640, 480, 128, 128, 0, 16, 128, 96},
      {1000, 103, 100, 100, 0, 44, 100, 11},
      {1000, 102, 100, 100, 0, 45, 100, 10},
      {100, 100, 100, 51, 24, 0, 51, 51},  // 24 columns left, 25 right
      {128, 128, 128, 128, 0, 0, 128, 128},
      {256, 128, 256, 256, 0, 64, 256, 128},
      {1, 1, 100, 100, 0, 0, 100, 100},
      {200, 100, 1, 1, 0, 0, 1, 1},
      {100, 400, 1, 1, 0, 0, 0, 0},     // w' = 0
      {1000, 2, 100, 100, 0, 0, 0, 0},  // h' = 0
      {0, 50, 40, 30, 0, 0, 0, 0},
      {50, 0, 40, 30, 0, 0, 0, 0},
      {0, 0, 40, 30, 0, 0, 0, 0},
  };
  // One flat opaque colour survives scaling unchanged, so the comparison can be exact and tests
  // placement alone.
  const Rgba8 colour{10, 200, 30, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "x" << c.dy << " on " << c.w << "x" << c.h);
    const Image preview = raster::testing::uniformImage(Kind::Rgba8Premul, c.dx, c.dy,
                                                        {colour.r, colour.g, colour.b, 255});
    auto canvas = resizeImage(preview, c.w, c.h, kBackground);
    ASSERT_TRUE(canvas);
    ASSERT_EQ(canvas->width, c.w);
    ASSERT_EQ(canvas->height, c.h);
    expectPlaced(*canvas, c.x0, c.y0, c.sw, c.sh, colour);
  }
}

TEST(ResizeImage, PreviewAtItsOwnSizeIsCopiedUnfiltered) {
  // An opaque random preview: any filtering would change its pixels.
  Image preview = raster::testing::randomImage(Kind::Rgba8Premul, 256, 128, 5);
  // Sets the alpha byte of each pixel. With alpha 255 nothing of the background mixes in, and
  // random colours are valid as premultiplied values, which may not exceed their alpha.
  for (size_t i = 3; i < preview.pix8.size(); i += 4) preview.pix8[i] = 255;
  auto canvas = resizeImage(preview, 256, 256, kBackground);
  ASSERT_TRUE(canvas);
  for (size_t y = 0; y < 128; ++y) {
    const auto* want = preview.pix8.data() + y * 256 * 4;
    // The 128 preview rows are centred on 256, so preview row y lands on canvas row y + 64.
    const auto* got = canvas->pix8.data() + (y + 64) * 256 * 4;
    ASSERT_TRUE(std::equal(want, want + 256 * 4, got)) << "row " << y;
  }
}

TEST(ResizeImage, HugeEmptyPreviewLeavesPlainBackground) {
  Image preview;
  preview.kind = Kind::Gray8;
  // Larger than a signed 32-bit integer can hold, so size arithmetic in that type would go wrong
  // even though there is nothing to draw.
  preview.width = 4000000000u;  // no pixels, so nothing is allocated
  auto canvas = resizeImage(preview, 64, 48, kBackground);
  ASSERT_TRUE(canvas);
  expectPlaced(*canvas, 0, 0, 0, 0, {});
}

TEST(ResizeImage, TranslucentRedOverWhiteDrawnUnchangedOrResampled) {
  // The 16-bit alpha 128 * 257 is the 8-bit 128 widened to 16 bits, so both depths describe the
  // same red. Sizes 64, 300 and 7 on a 64x64 canvas take the unscaled, reducing and enlarging
  // paths, which must agree exactly.
  const struct {
    Kind kind;
    uint32_t size;
    std::array<uint16_t, 4> pixel;
  } cases[] = {
      {Kind::Rgba8Straight, 64, {255, 0, 0, 128}},   // drawn unchanged
      {Kind::Rgba8Straight, 300, {255, 0, 0, 128}},  // reduced
      {Kind::Rgba8Straight, 7, {255, 0, 0, 128}},    // enlarged
      {Kind::Rgba16Straight, 64, {65535, 0, 0, 128 * 257}},
      {Kind::Rgba16Straight, 300, {65535, 0, 0, 128 * 257}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.size);
    const Image preview = raster::testing::uniformImage(c.kind, c.size, c.size, c.pixel);
    auto canvas = resizeImage(preview, 64, 64, {255, 255, 255, 255});
    ASSERT_TRUE(canvas);
    for (size_t i = 0; i < canvas->pix8.size(); i += 4) {
      // Alpha 128 leaves the white background a share of 127/255. Green and blue become 127, and
      // red is 128 + 127 = 255.
      ASSERT_EQ(
          (Rgba8{canvas->pix8[i], canvas->pix8[i + 1], canvas->pix8[i + 2], canvas->pix8[i + 3]}),
          (Rgba8{255, 127, 127, 255}));
    }
  }
}

TEST(ResizeImage, TransparentPreviewLeavesTheBackground) {
  // The straight kinds carry strong colours under alpha 0. Those must not leak into the canvas,
  // which would happen if colour were used without being weighted by alpha.
  const struct {
    Kind kind;
    std::array<uint16_t, 4> pixel;
  } cases[] = {
      {Kind::Rgba8Premul, {0, 0, 0, 0}},
      {Kind::Rgba8Straight, {200, 100, 50, 0}},
      {Kind::Rgba16Premul, {0, 0, 0, 0}},
      {Kind::Rgba16Straight, {65535, 1000, 50, 0}},
  };
  for (const auto& c : cases) {
    // On a 40x40 canvas these sizes are drawn unchanged, reduced and enlarged.
    for (uint32_t size : {40u, 90u, 13u}) {
      const Image preview = raster::testing::uniformImage(c.kind, size, size, c.pixel);
      // The background's own alpha is ignored: the canvas is opaque.
      auto canvas = resizeImage(preview, 40, 40, {1, 2, 3, 0});
      ASSERT_TRUE(canvas);
      expectPlaced(*canvas, 0, 0, 0, 0, {});
    }
  }
}

TEST(ResizeImage, RefusesACanvasAboveTheLimit) {
  const Image preview = raster::testing::uniformImage(Kind::Gray8, 1, 1, {0});
  // The limit is 16384 * 16384 = 268435456 pixels, so one extra column is 16384 pixels too many.
  // The preview is a single pixel, which shows that the requested canvas counts and not the
  // source.
  auto canvas = resizeImage(preview, 16385, 16384, kBackground);
  ASSERT_FALSE(canvas);
  EXPECT_EQ(canvas.error().message,
            "canvas of 16385x16384 pixels exceeds the limit of 268435456 pixels");
}

}  // namespace
}  // namespace ostrel::thumbnailer
