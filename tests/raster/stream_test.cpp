// The streamed canvas: a horizontal pass fed bands of rows in any order
// from several threads, then the canvas composed row by row, against the
// oracles' whole-buffer MakeCanvas + Resample + DrawOver.
#include "raster/stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "reference/oracles.hpp"
#include "support/raster_images.hpp"
#include "support/streamed_canvas.hpp"

namespace ostrel::raster {
namespace {

using testing::CanvasCase;
using testing::kAllKinds;
using testing::randomImage;

bool samePixels(const Image& a, const Image& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.pix8 == b.pix8 &&
         a.pix16 == b.pix16;
}

// Bands of 1 row up to past two blocks, in shuffled order and on several
// threads, must leave the intermediate that the Resample oracle's split leaves:
// a band edge inside a block, a short block or a worker's scratch shared
// between bands would show. A tiny table budget makes many table chunks.
TEST(HorizontalPass, BandsInAnyOrderGiveResamplesBytes) {
  const struct {
    uint32_t dx, dy;
    uint64_t w, h;
  } cases[] = {{97, 70, 10, 10}, {97, 70, 300, 300}, {33, 140, 40, 500}, {300, 9, 2, 2},
               {1, 1, 9, 9},     {5, 67, 64, 64}};
  uint32_t seed = 1;
  for (Kind kind : kAllKinds) {
    for (const auto& c : cases) {
      const Image preview = randomImage(kind, c.dx, c.dy, seed++);
      const Fit fit = FitInto(c.dx, c.dy, c.w, c.h);
      auto want = oracle::Resample(preview, fit);
      ASSERT_TRUE(want);
      for (const ResampleOptions& options :
           {ResampleOptions{1}, ResampleOptions{2}, ResampleOptions{3, 50}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << c.dx << "x" << c.dy
                                          << " on " << c.w << "x" << c.h << ", threads "
                                          << options.threads);
        auto pass = testing::passOver(preview, fit, options, seed++);
        ASSERT_TRUE(pass) << pass.error().message;
        auto got = oracle::ScaledImage(std::move(*pass), options.threads);
        ASSERT_TRUE(got);
        EXPECT_TRUE(samePixels(*got, *want));
      }
    }
  }
}

TEST(HorizontalPass, RefusesBandsThatDoNotBelong) {
  const Image preview = randomImage(Kind::Rgba16Straight, 30, 20, 3);
  const Fit fit = FitInto(30, 20, 10, 10);
  auto pass = HorizontalPass::make(preview.kind, 30, 20, fit, {2});
  ASSERT_TRUE(pass);
  Image otherKind = testing::bandOf(preview, 0, 4);
  otherKind.kind = Kind::Rgba16Premul;
  Image shortPixels = testing::bandOf(preview, 0, 4);
  shortPixels.pix16.pop_back();
  const Image narrower = randomImage(Kind::Rgba16Straight, 29, 4, 4);
  const Image band = testing::bandOf(preview, 0, 4);
  const struct {
    const char* name;
    unsigned worker;
    uint32_t y0;
    const Image& band;
  } cases[] = {{"worker past the count", 2, 0, band},
               {"other kind", 0, 0, otherKind},
               {"pixels short of the size", 0, 0, shortPixels},
               {"narrower", 0, 0, narrower},
               {"rows past the preview", 1, 17, band},
               {"first row past the preview", 1, UINT32_MAX, band}};
  for (const auto& c : cases) EXPECT_FALSE(pass->consume(c.worker, c.y0, c.band)) << c.name;

  // Rows 0-3 and 12-19 only: neither finishing nor a canvas may read the
  // rows that were never written.
  ASSERT_TRUE(pass->consume(1, 0, band));
  ASSERT_TRUE(pass->consume(0, 12, testing::bandOf(preview, 12, 8)));
  EXPECT_FALSE(std::move(*pass).finish(1));
  EXPECT_FALSE(CanvasRows::make(std::move(*pass), CentredPlan(10, 10, fit, {}), 1));
}

TEST(HorizontalPass, ChecksTheIntermediateLimit) {
  const Fit fit = FitInto(400, 300, 100, 100);  // 100 x 75
  const struct {
    ResampleOptions options;
    ErrorKind kind;
  } cases[] = {{{1, 1 << 20, 300 * 100 - 1}, ErrorKind::TooLarge}};
  const Image preview = randomImage(Kind::Gray8, 400, 300, 5);
  for (const auto& c : cases) {
    auto pass = HorizontalPass::make(Kind::Gray8, 400, 300, fit, c.options);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().kind, c.kind);
    auto resampled = oracle::Resample(preview, fit, c.options);
    ASSERT_FALSE(resampled);
    EXPECT_EQ(resampled.error().message, pass.error().message);
  }
}

// Reductions, enlargements and previews drawn unchanged; odd sizes; a
// scaled preview that fills the canvas exactly; one-pixel previews, strips
// and canvases; offsets that clip the drawing on each side or miss the
// canvas; an empty fit.
const CanvasCase kCanvasCases[] = {
    {97, 61, 40, 40},       {97, 61, 300, 200},   {64, 64, 64, 64},     {64, 32, 64, 64},
    {33, 77, 101, 50},      {120, 80, 150, 100},  {1, 1, 5, 3},         {50, 2, 25, 25},
    {97, 61, 1, 1},         {70, 150, 64, 64},    {97, 61, 40, 40, -30, 5},
    {97, 61, 40, 40, 25, -20}, {97, 61, 40, 40, 100, 0}, {20, 10, 20, 10, -3, 2},
    {1000, 2, 100, 100},
};

TEST(CanvasRows, SameRowsAsTheWholeCanvas) {
  constexpr Rgba8 kBackground{12, 34, 56, 7};  // its alpha is taken as 255
  uint32_t seed = 40;
  for (Kind kind : kAllKinds) {
    for (const CanvasCase& c : kCanvasCases) {
      const Image preview = randomImage(kind, c.dx, c.dy, seed++);
      const Fit fit = FitInto(c.dx, c.dy, static_cast<uint64_t>(c.w), static_cast<uint64_t>(c.h));
      const CanvasPlan at = testing::planOf(c, fit, kBackground);
      const Image want = testing::wholeCanvas(preview, at);
      ASSERT_FALSE(want.empty());
      for (unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << c.dx << "x" << c.dy
                                          << " on " << c.w << "x" << c.h << " at " << at.x << ","
                                          << at.y << ", threads " << threads);
        auto rows = testing::streamedCanvas(preview, at, threads, seed++);
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->width(), want.width);
        EXPECT_EQ(rows->height(), want.height);
        EXPECT_EQ(rows->workers(), threads);
        const std::vector<uint8_t> got = testing::allRows(*rows, threads);
        EXPECT_EQ(got, want.pix8);
        for (size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 255) << "a translucent pixel";
      }
    }
  }
}

// The plan is validated where it is made; the layers below only check it
// in checked builds, where a plan that cannot be is a slip that stops at once.
#if defined(OSTREL_DCHECKS)
TEST(CanvasRows, StopsAtAPlanThatCannotBe) {
  const Image preview = randomImage(Kind::Gray8, 4, 4, 6);
  const Fit fit = FitInto(4, 4, 4, 4);
  CanvasPlan noColumns = CentredPlan(1, 1, fit, {});
  noColumns.width = 0;
  CanvasPlan translucent = CentredPlan(1, 1, fit, {});
  translucent.background.a = 254;
  for (const CanvasPlan& plan : {noColumns, translucent}) {
    EXPECT_DEATH((void)CanvasRows::make(preview, plan, 1), "internal check failed");
  }
}
#endif

TEST(ImageRows, GivesTheCanvasRows) {
  Image canvas = randomImage(Kind::Rgba8Premul, 9, 5, 7);
  oracle::ImageRows rows(canvas);
  EXPECT_EQ(testing::allRows(rows, 2), canvas.pix8);
}

}  // namespace
}  // namespace ostrel::raster
