// Running out of memory anywhere in drawing the canvas, on the calling thread
// or while starting workers, must end in an error or a whole canvas, never in
// an abort.
#include <gtest/gtest.h>

#include "support/failing_allocation.hpp"
#include "support/raster_images.hpp"
#include "thumbnailer/image_utils.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::failEachAllocation;
using raster::Image;
using raster::Kind;

TEST(AllocationFailure, ResizeImageEndsInAnErrorOrACanvas) {
  const Image image = raster::testing::randomImage(Kind::Paletted, 90, 50, 4);
  const long failures = failEachAllocation(
      [&] { return resizeImage(image, 64, 64, {1, 2, 3, 255}); },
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
}  // namespace ostrel::thumbnailer
