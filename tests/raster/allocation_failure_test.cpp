// Running out of memory anywhere in resampling, on the calling thread or
// while starting workers, must end in an error or, when only a worker could
// not start, in the same bytes: never in an abort.
#include <gtest/gtest.h>

#include "raster/resample.hpp"
#include "support/failing_allocation.hpp"
#include "support/raster_images.hpp"

namespace ostrel::raster {
namespace {

using ostrel::testing::failEachAllocation;

TEST(AllocationFailure, ResampleEndsInAnErrorOrTheSameBytes) {
  // Straight alpha takes the converting row loader; a small table budget
  // makes several table pieces; three threads start two workers in each pass.
  const Image image = testing::randomImage(Kind::Rgba8Straight, 300, 200, 3);
  const Fit fit = FitInto(300, 200, 120, 120);
  const ResampleOptions options{3, 4000};
  auto want = Resample(image, fit, {1, size_t{1} << 20});
  ASSERT_TRUE(want);
  const long failures =
      failEachAllocation([&] { return Resample(image, fit, options); },
                         [&](const Result<Image>& got, long k) {
                           if (got) {
                             EXPECT_EQ(got->pix8, want->pix8) << "allocation " << k;
                           } else {
                             EXPECT_EQ(got.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
                           }
                         });
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ostrel::raster
