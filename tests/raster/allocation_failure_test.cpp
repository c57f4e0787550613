// Running out of memory anywhere in resampling, on the calling thread or
// while starting workers, must end in an error or, when only a worker could
// not start, in the same bytes: never in an abort.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"
#include "support/streamed_canvas.hpp"
#include "support/failing_allocation.hpp"
#include "support/raster_images.hpp"

namespace ostrel::raster {
namespace {

using ostrel::testing::failEachAllocation;

// Through the Resample oracle, which runs the program's passes.
TEST(AllocationFailure, ResampleEndsInAnErrorOrTheSameBytes) {
  // Straight alpha takes the converting row loader; a small table budget
  // makes several table pieces, held whole (2160 weights) or weighed again
  // for each band; three threads start two workers in each pass.
  const Image image = testing::randomImage(Kind::Rgba8Straight, 300, 200, 3);
  const Fit fit = FitInto(300, 200, 120, 120);
  auto want = oracle::Resample(image, fit, {1, size_t{1} << 20});
  ASSERT_TRUE(want);
  for (const ResampleOptions options : {ResampleOptions{3, 4000}, ResampleOptions{3, 1000}}) {
    SCOPED_TRACE(::testing::Message() << "table " << options.maxTableEntries);
    const long failures =
        failEachAllocation([&] { return oracle::Resample(image, fit, options); },
                           [&](const Result<Image>& got, long k) {
                             if (got) {
                               EXPECT_EQ(got->pix8, want->pix8) << "allocation " << k;
                             } else {
                               EXPECT_EQ(got.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
                             }
                           });
    EXPECT_GT(failures, 0);
  }
}

// Making the stages may fail at any allocation, each failure an error;
// once made, consuming bands and composing rows allocate nothing at all, so
// they cannot fail mid-stream. A 16-bit kind, a table in many chunks and
// three workers give every buffer a size of its own.
TEST(AllocationFailure, StreamedCanvasAllocatesOnlyWhileBeingMade) {
  const Image preview = testing::randomImage(Kind::Rgba16Straight, 120, 70, 8);
  const Fit fit = FitInto(120, 70, 300, 300);
  const CanvasPlan at = CentredPlan(300, 300, fit, {9, 8, 7, 255});
  const Image want = testing::wholeCanvas(preview, at);
  const ResampleOptions options{3, 500};
  const auto bands = testing::shuffledBands(preview, 4, 9);

  const long passFailures = failEachAllocation(
      [&] { return HorizontalPass::make(preview.kind, 120, 70, fit, options); },
      [&](const Result<HorizontalPass>& got, long k) {
        if (!got) {
          EXPECT_EQ(got.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
        }
      });
  EXPECT_GT(passFailures, 0);

  // A complete pass, its bands consumed with every allocation counted.
  auto completePass = [&] {
    auto pass = HorizontalPass::make(preview.kind, 120, 70, fit, options);
    EXPECT_TRUE(pass);
    ostrel::testing::FailAllocationAfter counting(1L << 40);
    for (size_t i = 0; i < bands.size(); ++i) {
      if (!pass->consume(static_cast<unsigned>(i % 3), bands[i].y0, bands[i].rows)) return pass;
    }
    EXPECT_EQ(counting.attempted(), 0);
    return pass;
  };

  long canvasFailures = 0;
  for (long k = 0;; ++k) {
    auto pass = completePass();
    ASSERT_TRUE(pass);
    long attempted = 0;
    auto rows = [&] {
      ostrel::testing::FailAllocationAfter failing(k);
      auto made = CanvasRows::make(std::move(*pass), at, 3);
      attempted = failing.attempted();
      return made;
    }();
    if (!rows) {
      EXPECT_EQ(rows.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
      ++canvasFailures;
      continue;
    }
    std::vector<uint8_t> got(want.pix8.size());
    long rowAllocations = 0;
    {
      ostrel::testing::FailAllocationAfter counting(1L << 40);
      for (uint32_t y = 0; y < 300; ++y) rows->row(y % 3, y, got.data() + y * 300 * 4);
      rowAllocations = counting.attempted();
    }
    EXPECT_EQ(rowAllocations, 0);
    EXPECT_EQ(got, want.pix8);
    if (attempted <= k) break;  // the allocation set to fail never came
  }
  EXPECT_GT(canvasFailures, 0);
}

}  // namespace
}  // namespace ostrel::raster
