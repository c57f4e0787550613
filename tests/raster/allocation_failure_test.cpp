// Running out of memory anywhere in resampling or composing, on the calling
// thread or while starting workers, must end in an error or, when only a
// worker could not start, in the same bytes: never in an abort.
#include <gtest/gtest.h>

#include "images.hpp"
#include "raster/resample.hpp"
#include "support/failing_allocation.hpp"
#include "thumbnailer/image_utils.hpp"

namespace ostrel::raster {
namespace {

// Runs `call` with the k-th allocation failing, for every k it makes; each
// outcome is checked by `check`. Returns how many runs failed.
template <typename Call, typename Check>
long failEachAllocation(Call call, Check check) {
  long allocations = 0;
  {
    ostrel::testing::FailAllocationAfter counting(1L << 40);
    (void)call();
    allocations = counting.attempted();
  }
  long failures = 0;
  for (long k = 0; k <= allocations; ++k) {
    auto result = [&] {
      ostrel::testing::FailAllocationAfter failing(k);
      return call();
    }();
    failures += result ? 0 : 1;
    check(result, k);
  }
  return failures;
}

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

TEST(AllocationFailure, ResizeImageEndsInAnErrorOrACanvas) {
  const Image image = testing::randomImage(Kind::Paletted, 90, 50, 4);
  const long failures = failEachAllocation(
      [&] {
        return thumbnailer::resizeImage(image, 64, 64, {1, 2, 3, 255});
      },
      [&](const Result<Image>& got, long k) {
        if (got) {
          EXPECT_EQ(got->pix8.size(), 64u * 64 * 4) << "allocation " << k;
        } else {
          EXPECT_EQ(got.error().kind, ErrorKind::OutOfMemory) << "allocation " << k;
        }
      });
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ostrel::raster
