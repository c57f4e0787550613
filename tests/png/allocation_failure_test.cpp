// Allocation failure inside the writer must come back as an error, on the
// calling thread and on the worker threads alike, never as an abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "png/png_writer.hpp"
#include "png_test_util.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"
#include "support/memory_io.hpp"
#include "support/streamed_canvas.hpp"
#include "support/raster_images.hpp"
#include "support/failing_allocation.hpp"

namespace ostrel::png {
namespace {

using ::ostrel::testing::FailAllocationAfter;

TEST(AllocationFailure, EveryFailingAllocationEndsInAnError) {
  // Several pieces, so that worker threads allocate too.
  const auto canvas = testing::pictureCanvas(600, 300, 4);
  ostrel::testing::MemorySink reference;
  ASSERT_TRUE(oracle::WritePng(canvas, reference, 2).has_value());

  long allocations = 0;
  {
    ostrel::testing::MemorySink counting;
    counting.data.reserve(reference.data.size());
    FailAllocationAfter never(1L << 40);
    ASSERT_TRUE(oracle::WritePng(canvas, counting, 2).has_value());
    allocations = never.attempted();
  }
  ASSERT_GT(allocations, 0);

  long failures = 0;
  for (long k = 0; k <= allocations + 2; ++k) {
    ostrel::testing::MemorySink sink;
    sink.data.reserve(reference.data.size());  // the sink itself must not allocate
    Result<void> result;
    {
      FailAllocationAfter failing(k);
      result = oracle::WritePng(canvas, sink, 2);
    }
    if (result) {
      // Losing a worker thread only slows the writer down.
      EXPECT_EQ(sink.data, reference.data) << "allocation " << k;
    } else {
      ++failures;
      EXPECT_EQ(result.error().message, "out of memory") << "allocation " << k;
      EXPECT_EQ(result.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
    }
  }
  std::printf("%ld allocations, %ld of them failing the run\n", allocations, failures);
  EXPECT_GT(failures, 0);
}

// Stores what is written (into room reserved beforehand) and counts every
// allocation, on any thread, from the first write on.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(size_t room) { data.reserve(room); }
  Result<void> write(std::span<const uint8_t> bytes) override {
    if (!counting_) counting_.emplace(1L << 40);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Stops counting; call it once the writer has returned.
  long allocationsSinceFirstWrite() {
    const long n = counting_ ? counting_->attempted() : -1;
    counting_.reset();
    return n;
  }
  std::vector<uint8_t> data;

 private:
  std::optional<FailAllocationAfter> counting_;
};

// Every buffer, the workers' encoders and zlib's window included, is made
// before the first byte goes out, so that once writing has begun only the
// sink can fail: for a canvas held whole and for one composed row by row.
TEST(AllocationFailure, NothingIsAllocatedOnceWritingBegins) {
  const auto opaque = testing::pictureCanvas(1200, 600, 5);
  const raster::Image preview =
      raster::testing::naturalImage(raster::Kind::Rgba8Straight, 97, 61, 7);
  const raster::Fit fit = raster::FitInto(97, 61, 600, 400);
  const raster::testing::CanvasCase upscale{97, 61, 600, 400};
  const raster::CanvasPlan at = raster::testing::planOf(upscale, fit, {1, 2, 3, 255});
  const raster::Image composed = raster::testing::wholeCanvas(preview, at);
  auto streamed = raster::testing::streamedCanvas(preview, at, 3, 8);
  ASSERT_TRUE(streamed);
  oracle::ImageRows opaqueRows(opaque);
  const struct {
    const char* name;
    raster::RowSource& rows;
    const raster::Image& canvas;
  } cases[] = {{"opaque", opaqueRows, opaque},
               {"composed row by row", *streamed, composed}};
  for (const auto& c : cases) {
    ostrel::testing::MemorySink want;
    ASSERT_TRUE(oracle::WritePng(c.canvas, want, 1));
    for (unsigned threads : {1u, 3u}) {
      CountingSink sink(want.data.size());
      ASSERT_TRUE(WritePng(c.rows, sink, threads)) << c.name;
      EXPECT_EQ(sink.allocationsSinceFirstWrite(), 0) << c.name << ", threads " << threads;
      EXPECT_EQ(sink.data, want.data) << c.name << ", threads " << threads;
    }
  }
}

}  // namespace
}  // namespace ostrel::png
