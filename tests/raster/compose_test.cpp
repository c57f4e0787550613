// The canvas: the fill and source-over drawing of every raster kind,
// clipped to the canvas, through the oracles MakeCanvas and DrawOver, which
// draw with the program's row blending.
#include "raster/compose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "raster/image.hpp"
#include "reference/oracles.hpp"
#include "support/raster_images.hpp"

namespace ostrel::raster {
namespace {

using testing::kAllKinds;

// The size is not square and the channels all differ, so a swapped channel or a count taken from
// the wrong side would show.
TEST(MakeCanvas, EveryPixelIsTheColour) {
  auto canvas = oracle::MakeCanvas(7, 3, {9, 8, 7, 255});
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->kind, Kind::Rgba8Premul);
  ASSERT_EQ(canvas->pix8.size(), 7u * 3 * 4);
  for (size_t i = 0; i < canvas->pix8.size(); i += 4) {
    EXPECT_EQ(canvas->pix8[i], 9);
    EXPECT_EQ(canvas->pix8[i + 1], 8);
    EXPECT_EQ(canvas->pix8[i + 2], 7);
    EXPECT_EQ(canvas->pix8[i + 3], 255);
  }
  // Sizes no raster can hold fail without allocating; the canvas limit
  // itself is the pipeline's.
  for (auto [w, h] : {std::pair<int64_t, int64_t>{int64_t{1} << 32, 1}, {1, int64_t{1} << 32},
                      {0, 1}, {1, -1}}) {
    // 2^32 is one more than the largest 32-bit size and would be 0 if cut to 32 bits. The other
    // two pairs have a zero width and a negative height.
    EXPECT_FALSE(oracle::MakeCanvas(w, h, {})) << w << "x" << h;
  }
}

// The premultiplied 16-bit source pixel, from the rules for each kind.
std::array<uint32_t, 4> sourcePixel(const Image& image, size_t x, size_t y) {
  const size_t i = (y * image.width + x) * channels(image.kind);
  // Only the pointer into the vector this kind uses is moved. The other vector holds no samples
  // for it, and adding the offset there would point past its end.
  const auto* p8 = image.pix8.data() + (isSixteenBit(image.kind) ? 0 : i);
  const auto* p16 = image.pix16.data() + (isSixteenBit(image.kind) ? i : 0);
  switch (image.kind) {
    case Kind::Gray8:
      // 257 widens 8 bits to 16 exactly: 255 * 257 = 65535.
      return {257u * p8[0], 257u * p8[0], 257u * p8[0], 65535};
    case Kind::Gray16:
      return {p16[0], p16[0], p16[0], 65535};
    case Kind::Rgba8Premul:
      return {257u * p8[0], 257u * p8[1], 257u * p8[2], 257u * p8[3]};
    case Kind::Rgba8Straight:
      // The colour is multiplied by alpha and truncated in 8 bits before it is widened: 200 at
      // alpha 100 gives 78, then 20046. Widening first would give 20156.
      return {257u * (p8[0] * p8[3] / 255), 257u * (p8[1] * p8[3] / 255),
              257u * (p8[2] * p8[3] / 255), 257u * p8[3]};
    case Kind::Rgba16Premul:
      return {p16[0], p16[1], p16[2], p16[3]};
    case Kind::Rgba16Straight:
      // The cast keeps the product unsigned, as 65535 * 65535 fits 32 unsigned bits but not a
      // signed int.
      return {p16[0] * uint32_t{p16[3]} / 65535, p16[1] * uint32_t{p16[3]} / 65535,
              p16[2] * uint32_t{p16[3]} / 65535, p16[3]};
    case Kind::Paletted: {
      // An index past the palette reads as opaque black.
      if (p8[0] >= image.paletteSize) return {0, 0, 0, 65535};
      const Color16 c = image.palette[p8[0]];
      return {c.r, c.g, c.b, 65535};
    }
    case Kind::Cmyk8: {
      // Samples are amounts of ink, so 0 gives full light, and the fourth ink darkens the other
      // three.
      auto light = [&](int c) { return (65535 - 257u * p8[c]) * (65535 - 257u * p8[3]) / 65535; };
      return {light(0), light(1), light(2), 65535};
    }
  }
  return {};
}

// Source-over in 8-bit units, s / 257 + d * (1 - a / 65535), to nearest;
// the numerator over 65535 never ends in exactly one half.
uint8_t over(uint32_t s, uint32_t a, uint32_t d) {
  // The formula times 65535, which keeps it in integers: s / 257 becomes 255 * s.
  const uint64_t num = uint64_t{255} * s + uint64_t{d} * (65535 - a);
  // Adding half the divisor rounds to nearest. With s = 2570, a = 25700 and d = 100, num is
  // 4638850, or 70.8 after division, and the result is 71. The minimum catches colour above alpha.
  return static_cast<uint8_t>(std::min<uint64_t>(255, (2 * num + 65535) / 131070));
}

TEST(DrawOver, EveryKindBlendsByTheFormulaAndIsClipped) {
  // At -15,-15 and 19,19 a single corner pixel lands on the canvas. The last three offsets miss it
  // entirely, the extremes also catching overflow in the clipping.
  const int64_t offsets[][2] = {{3, -2},  {0, 0},   {10, 11},       {-15, -15},
                                {19, 19}, {-20, 0}, {INT64_MIN, 0}, {0, INT64_MAX}};
  uint32_t seed = 100;
  for (Kind kind : kAllKinds) {
    const Image image = testing::randomImage(kind, 16, 16, seed++);
    for (const auto& off : offsets) {
      SCOPED_TRACE(::testing::Message() << int(kind) << " at " << off[0] << "," << off[1]);
      Image canvas = testing::randomImage(Kind::Rgba8Premul, 20, 20, seed++);
      // The random canvas is made opaque. Blending then keeps alpha at 255, which the channel loop
      // checks too.
      for (size_t i = 3; i < canvas.pix8.size(); i += 4) canvas.pix8[i] = 255;
      const Image before = canvas;
      ASSERT_TRUE(oracle::DrawOver(canvas, image, off[0], off[1]));
      for (int64_t y = 0; y < 20; ++y) {
        for (int64_t x = 0; x < 20; ++x) {
          const size_t i = static_cast<size_t>(y * 20 + x) * 4;
          // 16 is taken from x and y, not added to the offset, since INT64_MAX + 16 would
          // overflow.
          const bool inside = x >= off[0] && y >= off[1] && x - 16 < off[0] && y - 16 < off[1];
          for (size_t c = 0; c < 4; ++c) {
            uint8_t want = before.pix8[i + c];
            if (inside) {
              const auto s = sourcePixel(image, static_cast<size_t>(x - off[0]),
                                         static_cast<size_t>(y - off[1]));
              // The same formula serves channel 3, with alpha as its own source.
              want = over(s[c], s[3], want);
            }
            ASSERT_EQ(canvas.pix8[i + c], want) << "pixel " << x << "," << y << " channel " << c;
          }
        }
      }
    }
  }
}

TEST(DrawOver, ColourAboveAlphaSaturates) {
  const struct {
    std::array<uint16_t, 4> premul;
    uint8_t canvas;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {{255, 0, 0, 0}, 255, {255, 255, 255}},    // would wrap to 254 in 8 bits
      {{200, 10, 0, 100}, 100, {255, 71, 61}},   // 200 + 100 * 155 / 255 = 260.8
      {{128, 0, 0, 128}, 255, {255, 127, 127}},  // in range: the red example
  };
  for (const auto& c : cases) {
    Image canvas =
        testing::uniformImage(Kind::Rgba8Premul, 1, 1, {c.canvas, c.canvas, c.canvas, 255});
    ASSERT_TRUE(oracle::DrawOver(canvas, testing::uniformImage(Kind::Rgba8Premul, 1, 1, c.premul), 0, 0));
    EXPECT_EQ(canvas.pix8, (std::vector<uint8_t>{c.want[0], c.want[1], c.want[2], 255}));
  }
}

TEST(DrawOver, RefusesRastersWhosePixelsDoNotMatchTheirSize) {
  Image canvas = testing::uniformImage(Kind::Rgba8Premul, 4, 4, {0, 0, 0, 255});
  Image image = testing::uniformImage(Kind::Cmyk8, 4, 4, {0, 0, 0, 0});
  image.pix8.pop_back();
  EXPECT_FALSE(oracle::DrawOver(canvas, image, 0, 0));
  Image notCanvas = testing::uniformImage(Kind::Rgba16Premul, 4, 4, {0, 0, 0, 65535});
  // The 4 x 4 canvas is a valid source here, so the refusal comes from the 16-bit destination.
  EXPECT_FALSE(oracle::DrawOver(notCanvas, canvas, 0, 0));
}

}  // namespace
}  // namespace ostrel::raster
