// Running out of memory anywhere on the way from the document's bytes to the
// PNG's, on the calling thread or while starting workers, must end in an
// error (and nothing written) or a whole thumbnail, never in an abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "support/document.hpp"
#include "support/failing_allocation.hpp"
#include "support/memory_io.hpp"
#include "support/picture_tiff.hpp"
#include "support/raster_images.hpp"
#include "thumbnailer/image_utils.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

namespace t = ostrel::testing;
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

// Extract itself, every allocation failing in turn (the loaders, the
// decoder's bands and buffers, the resampler's passes, the canvas rows and
// the PNG writer's pieces), until a run gets through with none failing,
// which must give the bytes of a run without failures. A preview that fails
// to decode reads "unexpected EOF" whatever the cause; a failure inside the
// encoder is its sentence with "out of memory" as the cause; anywhere else
// it reads "out of memory". Nothing is written before the last allocation.
TEST(AllocationFailure, ExtractEndsInAnErrorAndNothingWrittenOrTheSameBytes) {
  const t::Picture rgb{.samples = 3, .photometric = t::kRgb};
  const t::Picture rgba{.samples = 4, .photometric = t::kRgb, .extraSamples = 2};
  const struct {
    const char* name;
    std::vector<uint8_t> document;
    int64_t width, height;
  } cases[] = {
      // Decoded in bands straight into the first pass.
      {"scaled, LZW strips",
       t::makeDocument(t::buildTiff(rgb, {.name = "", .compression = t::kLzw, .rowsPerStrip = 8})), 37, 23},
      {"scaled, JPEG strips with tables",
       t::makeDocument(t::buildTiff({.samples = 3, .photometric = t::kYcbcr},
                                    {.name = "", .compression = t::kJpeg, .rowsPerStrip = 16, .jpegTables = true})),
       40, 50},
      // Decoded whole and drawn as it is.
      {"unchanged, Deflate tiles",
       t::makeDocument(t::buildTiff(rgba, {.name = "", .compression = t::kDeflate, .tileWidth = 16, .tileLength = 16})),
       61, 65},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << workers << " workers");
      const ExtractOptions options{.workers = workers, .minThreadWork = 0};
      auto run = [&](t::MemoryInput& input, t::MemorySink& sink) {
        Thumbnailer record;
        return Extract(record, input, sink, c.width, c.height, options);
      };
      t::MemoryInput wholeInput(c.document);
      t::MemorySink whole;
      ASSERT_TRUE(run(wholeInput, whole));
      const std::vector<uint8_t> want = whole.data;

      long failures = 0, absorbed = 0;
      bool reachedTheEnd = false;
      for (long k = 0; !reachedTheEnd; ++k) {
        ASSERT_LT(k, 100000) << "the allocations never ended";
        // The input, and room for the thumbnail, made beforehand: only the
        // program allocates while the failure is armed.
        t::MemoryInput input(c.document);
        t::MemorySink sink;
        sink.data.reserve(want.size());
        Result<void> result;
        long attempted = 0;
        {
          t::FailAllocationAfter failing(k);
          result = run(input, sink);
          attempted = failing.attempted();
        }
        // attempted > k: allocation k was made, and failed.
        reachedTheEnd = attempted <= k;
        if (result) {
          // A worker that cannot start leaves its share to the others.
          EXPECT_EQ(sink.data, want) << "allocation " << k;
          absorbed += reachedTheEnd ? 0 : 1;
          continue;
        }
        ++failures;
        EXPECT_FALSE(reachedTheEnd) << "failed with no allocation failing: " << result.error().message;
        const std::string& message = result.error().message;
        EXPECT_TRUE(message == "out of memory" || message == "unexpected EOF" ||
                    message == "failed to encode output as PNG: out of memory")
            << "allocation " << k << ": " << message;
        EXPECT_TRUE(sink.data.empty()) << "allocation " << k << " failed after writing began";
      }
      EXPECT_GT(failures, 0);
      std::printf("%s, %u workers: %ld runs failed, %ld got through a failed allocation\n", c.name, workers,
                  failures, absorbed);
    }
  }
}

}  // namespace
}  // namespace ostrel::thumbnailer
