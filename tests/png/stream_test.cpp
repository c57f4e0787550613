// The streamed pipeline's PNG (a HorizontalPass fed bands, CanvasRows, the
// writer asking for rows) against the oracles' whole-buffer one
// (MakeCanvas, Resample, DrawOver, the writer over the canvas held whole).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "png/png_writer.hpp"
#include "png_test_util.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"
#include "support/memory_io.hpp"
#include "support/raster_images.hpp"
#include "support/streamed_canvas.hpp"

namespace ostrel::png {
namespace {

using raster::testing::CanvasCase;

std::vector<uint8_t> encode(raster::RowSource& source, unsigned threads) {
  ostrel::testing::MemorySink sink;
  auto result = WritePng(source, sink, threads);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return sink.data;
}

// Canvases of two to five compressed pieces, so that every thread count
// splits the work differently: a reduction, an enlargement, a preview
// drawn unchanged and odd sizes.
TEST(StreamedPng, SameBytesAsTheWholeCanvas) {
  const CanvasCase cases[] = {
      {900, 700, 600, 400}, {97, 61, 600, 400}, {600, 300, 600, 400}, {333, 777, 601, 401}};
  constexpr raster::Rgba8 kBackground{200, 190, 180, 255};
  uint32_t seed = 70;
  for (raster::Kind kind : raster::testing::kAllKinds) {
    for (const CanvasCase& c : cases) {
      const raster::Image preview = raster::testing::randomImage(kind, c.dx, c.dy, seed++);
      const raster::Fit fit =
          raster::FitInto(c.dx, c.dy, static_cast<uint64_t>(c.w), static_cast<uint64_t>(c.h));
      const raster::CanvasPlan at = raster::testing::planOf(c, fit, kBackground);
      const raster::Image canvas = raster::testing::wholeCanvas(preview, at);
      ostrel::testing::MemorySink whole;
      ASSERT_TRUE(oracle::WritePng(canvas, whole, 1));
      for (unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << c.dx << "x" << c.dy
                                          << " on " << c.w << "x" << c.h << ", threads "
                                          << threads);
        auto rows = raster::testing::streamedCanvas(preview, at, threads, seed++);
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(encode(*rows, threads), whole.data);
      }
    }
  }
}

// A source that allows fewer workers than the writer is given threads: the
// writer must not ask for rows as any worker past them.
class TwoWorkerRows final : public raster::RowSource {
 public:
  explicit TwoWorkerRows(const raster::Image& canvas) : rows_(canvas) {}
  uint32_t width() const override { return rows_.width(); }
  uint32_t height() const override { return rows_.height(); }
  unsigned workers() const override { return 2; }
  void row(unsigned worker, uint32_t y, uint8_t* dst) override {
    if (worker >= 2) strayWorker = true;
    rows_.row(worker, y, dst);
  }
  std::atomic<bool> strayWorker{false};

 private:
  oracle::ImageRows rows_;
};

TEST(StreamedPng, AsksForRowsOnlyAsTheSourcesWorkers) {
  const auto canvas = testing::pictureCanvas(1200, 600, 3);
  ostrel::testing::MemorySink whole;
  ASSERT_TRUE(oracle::WritePng(canvas, whole, 1));
  TwoWorkerRows rows(canvas);
  EXPECT_EQ(encode(rows, 4), whole.data);
  EXPECT_FALSE(rows.strayWorker);
}

}  // namespace
}  // namespace ostrel::png
