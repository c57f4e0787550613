// Decoding in bands on several threads: the same pixels and the same reason
// for a refusal as one thread decoding the whole raster, every row once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "decoder_test_util.hpp"
#include "raster/image.hpp"
#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/decoder.hpp"
#include "tiff/limits.hpp"

namespace ostrel::tiff::test {
namespace {

using testing::kCompression;
using testing::kPlanarConfiguration;
using testing::kRowsPerStrip;
using testing::kShort;
using testing::kTileLength;
using testing::kTileWidth;

std::vector<uint8_t> counting(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
  return out;
}

// Gray 8-bit strips of `rows` rows, one strip each of the given bytes.
TiffBuilder grayStrips(uint32_t width, uint32_t height, uint32_t rows, std::vector<std::vector<uint8_t>> strips) {
  TiffBuilder b = imageEntries(width, height, {8}, 1);
  b.add(kRowsPerStrip, kShort, {rows}).strips(std::move(strips));
  return b;
}

// One PackBits strip of 150 rows of YCbCr in units 4 wide and `down` high,
// its last unit row padded.
TiffBuilder tallYCbCr(uint32_t down) {
  constexpr uint32_t kRows = 150;
  TiffBuilder b = imageEntries(9, kRows, {8, 8, 8}, 6);
  b.add(testing::kYCbCrSubsampling, kShort, {4, down}).add(kCompression, kShort, {32773});
  const size_t stored = size_t{3} * ((kRows + down - 1) / down) * (4 * down + 2);
  return b.strips({testing::encodePackBits(counting(stored, 5), stored)});
}

struct Case {
  const char* name;
  TiffBuilder file;
};

std::vector<Case> layouts() {
  std::vector<Case> cases;
  cases.push_back({"strips, last one short", grayStrips(9, 7, 2, {counting(18, 1), counting(18, 2), counting(18, 3),
                                                                    counting(9, 4)})});
  TiffBuilder tiles = imageEntries(20, 18, {8}, 1);
  tiles.add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {16});
  tiles.tiles({counting(256, 1), counting(256, 2), counting(256, 3), counting(256, 4)});
  cases.push_back({"tiles clipped at the edges", tiles});
  TiffBuilder planar = imageEntries(3, 4, {8, 8, 8}, 2);
  planar.add(kPlanarConfiguration, kShort, {2}).add(kRowsPerStrip, kShort, {3});
  planar.strips({counting(9, 1), counting(3, 2), counting(9, 3), counting(3, 4), counting(9, 5), counting(3, 6)});
  cases.push_back({"planar RGB strips", planar});
  TiffBuilder packed = imageEntries(4, 5, {8}, 1);
  packed.add(kCompression, kShort, {32773}).add(kRowsPerStrip, kShort, {1});
  packed.strips({{3, 1, 2, 3, 4}, {0xFD, 9}, {3, 5, 6, 7, 8}, {0xFD, 7}, {3, 1, 1, 1, 1}});
  cases.push_back({"PackBits strips of one row", packed});
  // Strips taller than a band are handed over in pieces.
  cases.push_back({"one tall stored strip", grayStrips(5, 150, 150, {counting(750, 9)})});
  TiffBuilder tall = imageEntries(3, 200, {8}, 1);
  std::vector<uint8_t> literal;
  for (int y = 0; y < 200; ++y) literal.insert(literal.end(), {2, uint8_t(y), uint8_t(1), uint8_t(2)});
  tall.add(kCompression, kShort, {32773}).add(testing::kPredictor, kShort, {2}).add(kRowsPerStrip, kShort, {130});
  tall.strips({std::vector<uint8_t>(literal.begin(), literal.begin() + 130 * 4),
               std::vector<uint8_t>(literal.begin() + 130 * 4, literal.end())});
  cases.push_back({"tall PackBits strips with the predictor", tall});
  // Runs that straddle the bands: 150 rows of 3 in one repeat run each of
  // 128 bytes, and a literal run to end with.
  TiffBuilder runs = imageEntries(3, 150, {8}, 1);
  std::vector<uint8_t> runData;
  for (int i = 0; i < 3; ++i) runData.insert(runData.end(), {0x81, uint8_t(40 * i)});
  runData.push_back(65);
  for (uint8_t i = 0; i < 66; ++i) runData.push_back(i);
  runs.add(kCompression, kShort, {32773}).add(kRowsPerStrip, kShort, {150}).strips({runData});
  cases.push_back({"one tall PackBits strip, runs across bands", runs});
  // A JPEG strip read a band of scanlines at a time.
  testing::JpegParams photo;
  photo.width = 24;
  photo.height = 150;
  for (uint32_t i = 0; i < photo.width * photo.height * 3; ++i) photo.pixels.push_back(static_cast<uint8_t>(i * 5 + i / 72));
  TiffBuilder jpeg = imageEntries(photo.width, photo.height, {8, 8, 8}, 6);
  jpeg.add(kCompression, kShort, {7}).strips({testing::encodeJpeg(photo).image});
  cases.push_back({"one tall JPEG strip", jpeg});
  cases.push_back({"tall YCbCr strip, 4 x 2 units", tallYCbCr(2)});
  cases.push_back({"tall YCbCr strip, 4 x 4 units", tallYCbCr(4)});
  // LZW strips handed out a band at a time: TIFF codes with the predictor,
  // and old LSB-first codes.
  for (const bool old : {false, true}) {
    std::vector<uint8_t> rows = counting(7 * 150, 3);
    for (size_t i = 0; i < rows.size(); i += 5) rows[i] = 0;
    TiffBuilder lzw = imageEntries(7, 150, {8}, 1);
    lzw.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {150});
    if (!old) lzw.add(testing::kPredictor, kShort, {2});
    lzw.strips({testing::encodeLzw(rows, {.old = old})});
    cases.push_back({old ? "one tall strip of old LZW codes" : "one tall LZW strip with the predictor", lzw});
  }
  std::vector<uint8_t> page = counting(11 * 150, 4);
  for (size_t i = 0; i < page.size(); i += 3) page[i] = 0;
  TiffBuilder deflated = imageEntries(11, 150, {8}, 1);
  deflated.add(kCompression, kShort, {8}).add(testing::kPredictor, kShort, {2}).add(kRowsPerStrip, kShort, {150});
  cases.push_back({"one tall Deflate strip with the predictor", deflated.strips({testing::encodeDeflate(page)})});
  // CCITT strips handed out a band at a time, the row above kept between
  // bands: Group 4, and Group 3 with tagged two-dimensional rows.
  for (const bool g4 : {true, false}) {
    constexpr uint32_t kWidth = 37, kRows = 150;
    std::vector<uint8_t> page((kWidth + 7) / 8 * kRows);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>((i * 37 / 5) & 0xF0);
    TiffBuilder fax = imageEntries(kWidth, kRows, {1}, 0);
    fax.add(kCompression, kShort, {g4 ? 4u : 3u}).add(kRowsPerStrip, kShort, {kRows});
    if (!g4) fax.add(testing::kT4Options, testing::kLong, {1});
    const auto coding = g4 ? testing::CcittEncoding::Group4 : testing::CcittEncoding::Group3TwoD;
    fax.strips({testing::encodeCcitt(page, kWidth, kRows, coding)});
    cases.push_back({g4 ? "one tall Group 4 strip" : "one tall Group 3 strip of tagged 2-D rows", fax});
  }
  return cases;
}

TEST(Bands, AnyWorkerCountGivesTheSameRaster) {
  for (const Case& c : layouts()) {
    SCOPED_TRACE(c.name);
    const auto data = c.file.build();
    auto one = Decode(data);
    ASSERT_TRUE(one) << one.error().message;
    for (unsigned workers : {2u, 3u, 8u}) {
      auto many = Decode(data, {}, workers);
      ASSERT_TRUE(many) << many.error().message;
      EXPECT_EQ(many->pix8, one->pix8) << workers << " workers";
    }
  }
}

// Records every band into its own buffer and checks what the decoder says.
class RecordingSink final : public BandSink {
 public:
  RecordingSink(const raster::Image& shape, uint32_t bandRows, unsigned workers) : shape_(shape) {
    for (unsigned w = 0; w < workers; ++w) {
      raster::Image band = shape;
      band.height = bandRows;
      band.allocatePixels();
      bands_.push_back(std::move(band));
    }
    whole_ = shape;
    whole_.allocatePixels();
    seen_.assign(shape.height, 0);
  }

  uint32_t maxRows() const override { return bands_[0].height; }

  Target target(unsigned worker, uint32_t y0, uint32_t rows) override {
    EXPECT_LE(rows, bands_[worker].height);
    return {&bands_[worker], y0};
  }

  void filled(unsigned worker, uint32_t y0, uint32_t rows) override {
    const size_t row = shape_.samplesPerRow();
    std::lock_guard lock(mutex_);
    for (uint32_t r = 0; r < rows; ++r) {
      seen_[y0 + r] += 1;
      if (raster::isSixteenBit(shape_.kind)) {
        std::copy_n(bands_[worker].pix16.begin() + static_cast<ptrdiff_t>(r * row), row,
                    whole_.pix16.begin() + static_cast<ptrdiff_t>((y0 + r) * row));
      } else {
        std::copy_n(bands_[worker].pix8.begin() + static_cast<ptrdiff_t>(r * row), row,
                    whole_.pix8.begin() + static_cast<ptrdiff_t>((y0 + r) * row));
      }
    }
  }

  const raster::Image& whole() const { return whole_; }
  const std::vector<int>& seen() const { return seen_; }

 private:
  const raster::Image& shape_;
  std::vector<raster::Image> bands_;
  raster::Image whole_;
  std::vector<int> seen_;
  std::mutex mutex_;
};

TEST(Bands, EveryRowOnceInBandBuffers) {
  for (const Case& c : layouts()) {
    SCOPED_TRACE(c.name);
    const auto data = c.file.build();
    auto reference = Decode(data);
    ASSERT_TRUE(reference);
    // Deflate and LZW strips decoded whole first, and a band at a time.
    for (const uint64_t wholeStrip : {kMaxWholeStripBytes, uint64_t{0}}) {
      Limits limits;
      limits.maxWholeStripBytes = wholeStrip;
      auto decoder = Decoder::Open(data, limits);
      ASSERT_TRUE(decoder) << decoder.error().message;
      for (unsigned workers : {1u, 3u}) {
        RecordingSink sink(decoder->shape(), decoder->bandRows(), workers);
        ASSERT_TRUE(decoder->decode(sink, workers));
        EXPECT_EQ(sink.seen(), std::vector<int>(reference->height, 1));
        EXPECT_EQ(sink.whole().pix8, reference->pix8) << workers << " workers, strips whole up to " << wholeStrip;
      }
    }
  }
}

// A strip that streams needs a buffer of one band, so the block bound
// counts a band of it; Deflate and LZW strips up to the size decoded whole
// count whole, larger ones a band.
TEST(Bands, BlockBoundCountsWhatIsBuffered) {
  const uint32_t width = 100, height = 300;
  TiffBuilder stored = grayStrips(width, height, height, {counting(width * height, 1)});
  stored.add(testing::kPredictor, kShort, {2});
  TiffBuilder deflated = imageEntries(width, height, {8}, 1);
  deflated.add(kCompression, kShort, {8}).add(kRowsPerStrip, kShort, {height});
  deflated.strips({testing::encodeDeflate(counting(width * height, 1))});
  TiffBuilder lzw = imageEntries(width, height, {8}, 1);
  lzw.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {height});
  lzw.strips({testing::encodeLzw(counting(width * height, 1))});
  Limits limits;
  limits.maxBlockBytes = uint64_t{kStripBandRows} * width;
  EXPECT_TRUE(Decode(stored.build(), limits));
  EXPECT_TRUE(refused(Decode(deflated.build(), limits), "block too large"));
  EXPECT_TRUE(refused(Decode(lzw.build(), limits), "block too large"));
  limits.maxWholeStripBytes = uint64_t{width} * height - 1;
  EXPECT_TRUE(Decoder::Open(deflated.build(), limits));
  EXPECT_TRUE(Decoder::Open(lzw.build(), limits));
  limits.maxBlockBytes -= 1;
  EXPECT_TRUE(refused(Decode(stored.build(), limits), "block too large"));
  EXPECT_TRUE(refused(Decode(lzw.build(), limits), "block too large"));
}

// A Deflate strip too large to decode whole is inflated by zlib a band at
// a time, several times slower: it may decode to maxStreamedStripBytes and
// no more. LZW strips, as fast in bands, and strips decoded whole are not
// bound by it.
TEST(Bands, StreamedDeflateStripWithinBound) {
  const uint32_t width = 100, height = 300;
  const std::vector<uint8_t> samples = counting(width * height, 3);
  TiffBuilder deflated = imageEntries(width, height, {8}, 1);
  deflated.add(kCompression, kShort, {8}).add(kRowsPerStrip, kShort, {height});
  deflated.strips({testing::encodeDeflate(samples)});
  TiffBuilder lzw = imageEntries(width, height, {8}, 1);
  lzw.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {height});
  lzw.strips({testing::encodeLzw(samples)});
  // The decoder reads the file in place: it must outlive the decoder.
  const std::vector<uint8_t> deflatedFile = deflated.build();
  const struct {
    uint64_t wholeStrip;  // Limits::maxWholeStripBytes
    uint64_t streamed;    // Limits::maxStreamedStripBytes
    bool deflateOpens;
  } cases[] = {
      {uint64_t{width} * height - 1, uint64_t{width} * height, true},       // streamed, at the bound
      {uint64_t{width} * height - 1, uint64_t{width} * height - 1, false},  // streamed, one byte over
      {uint64_t{width} * height, 1, true},                                  // decoded whole
  };
  for (const auto& c : cases) {
    Limits limits;
    limits.maxWholeStripBytes = c.wholeStrip;
    limits.maxStreamedStripBytes = c.streamed;
    auto opened = Decoder::Open(deflatedFile, limits);
    if (c.deflateOpens) {
      ASSERT_TRUE(opened) << opened.error().message;
      auto image = opened->decodeImage(limits, 1);
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->pix8, samples);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, "strip too large to decode in bands");
    }
    EXPECT_TRUE(Decoder::Open(lzw.build(), limits)) << c.streamed;
  }
}

// Rows so wide that 64 of them would make a band of megabytes come fewer at
// a time: 16-bit RGB 4096 wide is 32 KiB a row as raster, 32 rows a MiB.
// The pixels are those of the whole decode.
TEST(Bands, WideRowsComeInSmallerBands) {
  constexpr uint32_t kWidth = 4096, kHeight = 100;
  std::vector<uint8_t> rows(size_t{kWidth} * kHeight * 6);
  for (size_t i = 0; i < rows.size(); i += 4099) rows[i] = static_cast<uint8_t>(i);
  TiffBuilder b = imageEntries(kWidth, kHeight, {16, 16, 16}, 2);
  b.add(kCompression, kShort, {8}).add(kRowsPerStrip, kShort, {kHeight}).strips({testing::encodeDeflate(rows)});
  const auto data = b.build();
  auto reference = Decode(data);
  ASSERT_TRUE(reference) << reference.error().message;
  Limits limits;
  limits.maxWholeStripBytes = 0;
  auto decoder = Decoder::Open(data, limits);
  ASSERT_TRUE(decoder) << decoder.error().message;
  EXPECT_EQ(decoder->bandRows(), kStripBandBytes / (kWidth * 8));
  RecordingSink sink(decoder->shape(), decoder->bandRows(), 1);
  ASSERT_TRUE(decoder->decode(sink, 1));
  EXPECT_EQ(sink.seen(), std::vector<int>(kHeight, 1));
  EXPECT_EQ(sink.whole().pix16, reference->pix16);
}

// A sink whose bands are whole units of YCbCr gets the strip streamed a
// band at a time; one whose bands are not gets pieces that start and end
// inside a unit. Either way every row comes once, as decoded whole.
TEST(Bands, YCbCrPiecesMayCutUnits) {
  for (uint32_t down : {2u, 4u}) {
    const auto data = tallYCbCr(down).build();
    auto reference = Decode(data);
    ASSERT_TRUE(reference) << reference.error().message;
    auto decoder = Decoder::Open(data, {});
    ASSERT_TRUE(decoder) << decoder.error().message;
    for (uint32_t bandRows : {1u, 3u, 4u, 5u, 8u}) {
      RecordingSink sink(decoder->shape(), bandRows, 2);
      ASSERT_TRUE(decoder->decode(sink, 2));
      EXPECT_EQ(sink.seen(), std::vector<int>(reference->height, 1));
      EXPECT_EQ(sink.whole().pix8, reference->pix8) << down << " rows a unit, bands of " << bandRows;
    }
  }
}

// Strips 1 and 3 both fail, for different reasons: whatever the threads,
// the reason is strip 1's, as a single thread would give it.
TEST(Bands, RefusalIsTheFirstBandsWhateverTheWorkers) {
  TiffBuilder b = imageEntries(2, 4, {16}, 3);
  b.add(testing::kColorMap, kShort, std::vector<uint32_t>(768, 9));
  b.add(kCompression, kShort, {32773}).add(kRowsPerStrip, kShort, {1});
  std::vector<uint8_t> indexPastTheTable = {3};
  for (uint8_t v : le16({1, 256})) indexPastTheTable.push_back(v);
  std::vector<uint8_t> good = {3};
  for (uint8_t v : le16({1, 2})) good.push_back(v);
  // A literal run of four bytes with two present: the data ends early.
  b.strips({good, indexPastTheTable, good, {3, 1, 0}});
  const auto data = b.build();
  auto one = Decode(data);
  ASSERT_TRUE(refused(one, "full colour table"));
  for (unsigned workers : {2u, 4u}) {
    for (int round = 0; round < 20; ++round) {
      auto many = Decode(data, {}, workers);
      ASSERT_TRUE(refused(many, "full colour table")) << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace ostrel::tiff::test
