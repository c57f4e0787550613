// Extract from preview to PNG: the canvas limit and its place among the
// other outcomes, the background colour, the drawn preview and the encoded
// picture, read back from the PNG bytes.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"
#include "support/document.hpp"
#include "support/memory_io.hpp"
#include "support/png_reader.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "thumbnailer/image_utils.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::MemoryInput;
using ostrel::testing::MemorySink;
using ostrel::testing::makeDocument;

// A little-endian TIFF with one uncompressed strip of 8-bit samples, and
// no SamplesPerPixel: the count of BitsPerSample gives it. `extraSamples` 0
// leaves that tag out.
std::vector<uint8_t> tinyTiff(uint32_t width, uint32_t height, uint16_t photometric, uint16_t samples,
                              uint16_t extraSamples, const std::vector<uint8_t>& pixels) {
  namespace t = ostrel::testing;
  // The parentheses matter: this is `samples` copies of the depth 8, so 3 samples give {8, 8, 8}.
  // The length of that list is what tells the decoder how many samples a pixel has.
  t::TiffBuilder b = t::imageEntries(width, height, std::vector<uint32_t>(samples, 8), photometric);
  // RowsPerStrip equals the height, so the single strip holds the whole picture.
  b.add(t::kRowsPerStrip, t::kLong, {height}).strips({pixels});
  if (extraSamples != 0) b.add(t::kExtraSamples, t::kShort, {extraSamples});
  return b.build();
}

// Repeats one pixel's samples `count` times. A picture of one colour keeps that colour when it is
// resampled, so the tests can expect exact values at every box size.
std::vector<uint8_t> uniformPixels(uint32_t count, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// The PNG's pixels, read back by libpng: 8-bit truecolour without alpha.
ostrel::testing::DecodedPng decodePng(const std::vector<uint8_t>& png) {
  // The qualified name picks the reader from the test support, not this function of the same name.
  auto pic = ostrel::testing::decodePng(png);
  EXPECT_TRUE(pic.ok) << pic.error;
  EXPECT_EQ(pic.bitDepth, 8);
  EXPECT_EQ(pic.colorType, 2);
  // The expectations above do not stop the test, so a picture in another format is given zero
  // size. A caller that asserts the size then stops before it reads pixels by position.
  if (!pic.ok || pic.bitDepth != 8 || pic.colorType != 2) pic.width = pic.height = 0;
  return pic;
}

// What one extraction left behind. `png` is whatever reached the sink, on failure too, so a test
// can check that a failed run wrote nothing.
struct Outcome {
  std::string error;  // empty on success
  std::vector<uint8_t> png;
};

Outcome extract(const std::vector<uint8_t>& document, int64_t width, int64_t height,
               const ExtractOptions& options = {}) {
  MemoryInput input(document);
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, width, height, options);
  return {result ? "" : result.error().message, sink.data};
}

// Gray with 0 as black: the first row is black then white, the second white then black.
const std::vector<uint8_t> kGray2x2 = tinyTiff(2, 2, 1, 1, 0, {0, 255, 255, 0});

TEST(CanvasPipeline, CanvasLimitComesAfterEveryEarlierOutcome) {
  const std::string tooLarge =
      "canvas of 9223372036854775807x1 pixels exceeds the limit of 268435456 pixels";
  const struct {
    std::vector<uint8_t> document;
    int64_t width, height;
    std::string error;
  } cases[] = {
      {ostrel::testing::documentHeader(ostrel::testing::kAsciiMarkerVersion), INT64_MAX, 1,
       "no thumbnail data found in file"},
      {makeDocument(std::vector<uint8_t>{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'}), INT64_MAX, 1,
       "unexpected EOF"},
      {makeDocument(kGray2x2), INT64_MAX, 1, tooLarge},
      {makeDocument(kGray2x2), 16385, 16384,
       "canvas of 16385x16384 pixels exceeds the limit of 268435456 pixels"},
      {makeDocument(kGray2x2), 1, INT64_MAX,
       "canvas of 1x9223372036854775807 pixels exceeds the limit of 268435456 pixels"},
      {makeDocument(std::vector<uint8_t>{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'}), 16385, 1,
       "unexpected EOF"},
      {makeDocument(kGray2x2), 16385, 1, "canvas of 16385x1 pixels exceeds the limit of 16384 pixels a side"},
      {makeDocument(kGray2x2), 2, 268435456,
       "canvas of 2x268435456 pixels exceeds the limit of 268435456 pixels"},
  };
  for (const auto& c : cases) {
    const Outcome out = extract(c.document, c.width, c.height);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.png.empty()) << "nothing may be written on failure";
  }
}

TEST(CanvasPipeline, PreviewCentredOnTheDocumentsBackground) {
  // 3 x 3 RGB on 16 x 8: fits by height with s = 3 / 8, 8 x 8 at x = 4.
  const auto tiff = tinyTiff(3, 3, 2, 3, 0, uniformPixels(9, {200, 100, 50}));
  // The first and last rows separate two uses of the fourth byte. In the first it is 0 and the
  // colour still draws opaque; in the last it is 0xFF, which is enough to keep black from being
  // read as the all-zero white.
  const struct {
    std::array<uint8_t, 4> stored;  // blue, green, red, fourth
    std::array<uint8_t, 3> rgb;
  } backgrounds[] = {
      {{0x10, 0x20, 0x30, 0x00}, {0x30, 0x20, 0x10}},
      {{0, 0, 0, 0}, {255, 255, 255}},  // all zero means white
      {{0, 0, 0, 0xFF}, {0, 0, 0}},
  };
  for (const auto& bg : backgrounds) {
    const Outcome out = extract(makeDocument(tiff, bg.stored), 16, 8);
    ASSERT_EQ(out.error, "");
    const auto pic = decodePng(out.png);
    ASSERT_EQ(pic.width, 16u);
    ASSERT_EQ(pic.height, 8u);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        // The 8 columns left over are split evenly, so the preview covers columns 4 to 11. It
        // fills the full height, so the row plays no part.
        const bool inside = x >= 4 && x < 12;
        const std::array<uint8_t, 3> want = inside ? std::array<uint8_t, 3>{200, 100, 50} : bg.rgb;
        ASSERT_EQ(pic.rgbAt(x, y), want) << x << "," << y;
      }
    }
  }
}

// A Group 4 page 1100000 pixels wide: its rows are gathered in runs of 7
// (8 MiB), which the pass filters a quarter block at a time, and its weight
// table (6 a preview column) is too large to hold, so it is weighed again
// for every run. The runs and the weights weighed again must give the
// reference's pixels, on any number of workers: a run cut in the wrong
// place, a lane summed from the wrong row or a piece weighed for the wrong
// outputs would show.
TEST(CanvasPipeline, WidePageInShortRunsGivesTheReferenceCanvas) {
  namespace t = ostrel::testing;
  constexpr uint32_t kWidth = 1100000, kRows = 24;
  // Stripes of 50 and 100 pixels (runs the kit's encoder can code), moved
  // along by 7 pixels a row so that no two rows are alike.
  std::vector<uint8_t> bits((kWidth + 7) / 8 * kRows, 0);
  for (uint32_t y = 0; y < kRows; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      if ((x + 7 * y) / 50 % 3 == 0) bits[y * ((kWidth + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  t::TiffBuilder page = t::imageEntries(kWidth, kRows, {1}, 0);
  page.add(t::kCompression, t::kShort, {4}).add(t::kRowsPerStrip, t::kLong, {kRows});
  page.strips({t::encodeCcitt(bits, kWidth, kRows, t::CcittEncoding::Group4)});
  const std::vector<uint8_t> tiff = page.build();

  // The reference: the page decoded whole, the plain resampler, the
  // whole-canvas compositing.
  constexpr int64_t kBoxWidth = 16384, kBoxHeight = 16;
  auto preview = decodeImageData(tiff);
  ASSERT_TRUE(preview);
  const raster::Fit fit = raster::FitInto(kWidth, kRows, kBoxWidth, kBoxHeight);
  ASSERT_GE(fit.height, 1u);
  auto scaled = oracle::ResampleReference(*preview, fit);
  ASSERT_TRUE(scaled);
  const raster::CanvasPlan plan =
      raster::CentredPlan(kBoxWidth, kBoxHeight, fit, {0xFF, 0xFF, 0xFF, 255});
  auto want = oracle::MakeCanvas(kBoxWidth, kBoxHeight, plan.background);
  ASSERT_TRUE(want);
  ASSERT_TRUE(oracle::DrawOver(*want, *scaled, plan.x, plan.y));

  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    const Outcome out = extract(makeDocument(tiff, {0xFF, 0xFF, 0xFF, 0}), kBoxWidth, kBoxHeight,
                                {.workers = workers, .minThreadWork = 0});
    ASSERT_EQ(out.error, "");
    const auto pic = decodePng(out.png);
    ASSERT_EQ(pic.width, kBoxWidth);
    ASSERT_EQ(pic.height, kBoxHeight);
    size_t wrong = 0;
    for (uint32_t y = 0; y < pic.height; ++y) {
      for (uint32_t x = 0; x < pic.width; ++x) {
        const uint8_t* w = want->pix8.data() + (size_t{y} * kBoxWidth + x) * 4;
        wrong += pic.rgbAt(x, y) != std::array<uint8_t, 3>{w[0], w[1], w[2]};
      }
    }
    EXPECT_EQ(wrong, 0u) << "pixels unlike the reference's";
  }
}

TEST(CanvasPipeline, TranslucentStraightRedOverWhite) {
  // Unassociated alpha: straight RGBA, drawn unchanged (8 x 8) or resampled.
  const auto tiff = tinyTiff(8, 8, 2, 4, 2, uniformPixels(64, {255, 0, 0, 128}));
  // The three sizes keep, shrink and enlarge the 8 x 8 preview. With alpha 128, white contributes
  // 255 - 128 = 127 to each channel and red adds 128 to its own, hence 255, 127, 127. Blending
  // before or after resampling must not shift that.
  for (int64_t size : {8, 5, 20}) {
    const Outcome out = extract(makeDocument(tiff), size, size);
    ASSERT_EQ(out.error, "");
    const auto pic = decodePng(out.png);
    for (const auto& p : pic.rgbPixels()) ASSERT_EQ(p, (std::array<uint8_t, 3>{255, 127, 127}));
  }
}

// A preview of zero width is no error: it decodes to a picture with nothing to draw, and the
// canvas is still made at the full box size.
TEST(CanvasPipeline, EmptyPreviewGivesPlainBackground) {
  const auto tiff = tinyTiff(0, 5, 1, 1, 0, {0});
  const Outcome out = extract(makeDocument(tiff, {1, 2, 3, 4}), 7, 3);
  ASSERT_EQ(out.error, "");
  const auto pic = decodePng(out.png);
  // 7 x 3 pixels. The count is asserted first because the loop below would pass on an empty list.
  // The stored background 1, 2, 3 is blue, green, red, so it reads back as 3, 2, 1.
  ASSERT_EQ(pic.rgbPixels().size(), 21u);
  for (const auto& p : pic.rgbPixels()) EXPECT_EQ(p, (std::array<uint8_t, 3>{3, 2, 1}));
}

// One record serves both runs, so anything the first left in it that affected the second would
// show as different bytes. Each run has its own input, as reading moves the position, and its own
// sink.
TEST(CanvasPipeline, SameRecordTwiceGivesTheSameBytes) {
  const auto document = makeDocument(tinyTiff(3, 2, 1, 1, 0, {0, 90, 180, 255, 30, 60}));
  MemorySink first, second;
  Thumbnailer record;
  MemoryInput a(document), b(document);
  ASSERT_TRUE(Extract(record, a, first, 31, 17));
  ASSERT_TRUE(Extract(record, b, second, 31, 17));
  EXPECT_FALSE(first.data.empty());
  EXPECT_EQ(first.data, second.data);
  EXPECT_EQ(decodePng(first.data).rgbPixels().size(), 31u * 17);
}

// The input and the box are good, so the sink is the one thing that can fail. Its own message must
// survive whole behind the prefix that names the encoding step.
TEST(CanvasPipeline, WriteFailureIsWrappedAsEncodingError) {
  MemoryInput input(makeDocument(kGray2x2));
  MemorySink sink(0);  // a full disk
  Thumbnailer record;
  auto result = Extract(record, input, sink, 4, 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to encode output as PNG: write out.png: no space left on device");
}

}  // namespace
}  // namespace ostrel::thumbnailer
