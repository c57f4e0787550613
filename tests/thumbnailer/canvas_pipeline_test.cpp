// Extract from preview to PNG: the canvas limit and its place among the
// other outcomes, the background colour, the drawn preview and the encoded
// picture, read back from the PNG bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/document.hpp"
#include "support/memory_io.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::MemoryInput;
using ostrel::testing::MemorySink;
using ostrel::testing::StreamInput;
using ostrel::testing::appendLe32;
using ostrel::testing::makeDocument;

void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A little-endian TIFF with one uncompressed strip of 8-bit samples.
// `extraSamples` 0 leaves the tag out.
std::vector<uint8_t> tinyTiff(uint32_t width, uint32_t height, uint16_t photometric,
                              uint16_t samples, uint16_t extraSamples,
                              const std::vector<uint8_t>& pixels) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  const uint16_t entries = extraSamples ? 8 : 7;
  const uint32_t ifdEnd = 8 + 2 + 12u * entries + 4;
  // BitsPerSample values live after the directory when they do not fit in 4 bytes.
  const uint32_t bitsAt = ifdEnd;
  const uint32_t pixelsAt = bitsAt + (samples > 2 ? 2u * samples : 0);
  std::vector<Entry> dir = {
      {256, kLong, 1, width},
      {257, kLong, 1, height},
      {258, kShort, samples, samples > 2 ? bitsAt : (samples == 2 ? 0x00080008u : 8u)},
      {262, kShort, 1, photometric},
      {273, kLong, 1, pixelsAt},
      {278, kLong, 1, height},
      {279, kLong, 1, static_cast<uint32_t>(pixels.size())},
  };
  if (extraSamples) dir.push_back({338, kShort, 1, extraSamples});
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  appendLe32(out, 8);
  appendLe16(out, entries);
  for (const auto& e : dir) {
    appendLe16(out, e.tag);
    appendLe16(out, e.type);
    appendLe32(out, e.count);
    appendLe32(out, e.value);
  }
  appendLe32(out, 0);
  if (samples > 2) {
    for (uint16_t i = 0; i < samples; ++i) appendLe16(out, 8);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

std::vector<uint8_t> uniformPixels(uint32_t count, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> pixels;
  std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

uint32_t loadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Reads an 8-bit truecolour PNG: chunks, the zlib stream, the row filters.
Picture decodePng(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Picture pic;
  EXPECT_TRUE(png.size() > 8 && std::equal(kSignature, kSignature + 8, png.begin()));
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = loadBe32(&png[at]);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    const uint8_t* data = &png[at + 8];
    if (type == "IHDR") {
      pic.width = loadBe32(data);
      pic.height = loadBe32(data + 4);
      EXPECT_EQ(data[8], 8);  // bit depth
      EXPECT_EQ(data[9], 2);  // truecolour, no alpha
    } else if (type == "IDAT") {
      stream.insert(stream.end(), data, data + len);
    }
    at += 12 + len;
  }
  const size_t stride = 3 * size_t{pic.width};
  std::vector<uint8_t> raw(pic.height * (stride + 1));
  uLongf rawLen = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawLen, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(rawLen, raw.size());
  std::vector<uint8_t> prev(stride, 0), row(stride);
  for (uint32_t y = 0; y < pic.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? row[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
      }
      row[i] = static_cast<uint8_t>(in[i] + predictor);
    }
    for (uint32_t x = 0; x < pic.width; ++x) {
      pic.pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    prev = row;
  }
  return pic;
}

struct Outcome {
  std::string error;  // empty on success
  std::vector<uint8_t> png;
};

Outcome extract(const std::vector<uint8_t>& document, int64_t width, int64_t height) {
  MemoryInput input(document);
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, width, height);
  return {result ? "" : result.error().message, sink.data};
}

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
    const Picture pic = decodePng(out.png);
    ASSERT_EQ(pic.width, 16u);
    ASSERT_EQ(pic.height, 8u);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const bool inside = x >= 4 && x < 12;
        const std::array<uint8_t, 3> want = inside ? std::array<uint8_t, 3>{200, 100, 50} : bg.rgb;
        ASSERT_EQ(pic.at(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(CanvasPipeline, TranslucentStraightRedOverWhite) {
  // Unassociated alpha: straight RGBA, drawn unchanged (8 x 8) or resampled.
  const auto tiff = tinyTiff(8, 8, 2, 4, 2, uniformPixels(64, {255, 0, 0, 128}));
  for (int64_t size : {8, 5, 20}) {
    const Outcome out = extract(makeDocument(tiff), size, size);
    ASSERT_EQ(out.error, "");
    const Picture pic = decodePng(out.png);
    for (const auto& p : pic.pixels) ASSERT_EQ(p, (std::array<uint8_t, 3>{255, 127, 127}));
  }
}

TEST(CanvasPipeline, EmptyPreviewGivesPlainBackground) {
  const auto tiff = tinyTiff(0, 5, 1, 1, 0, {0});
  const Outcome out = extract(makeDocument(tiff, {1, 2, 3, 4}), 7, 3);
  ASSERT_EQ(out.error, "");
  const Picture pic = decodePng(out.png);
  ASSERT_EQ(pic.pixels.size(), 21u);
  for (const auto& p : pic.pixels) EXPECT_EQ(p, (std::array<uint8_t, 3>{3, 2, 1}));
}

TEST(CanvasPipeline, SameRecordTwiceGivesTheSameBytes) {
  const auto document = makeDocument(tinyTiff(3, 2, 1, 1, 0, {0, 90, 180, 255, 30, 60}));
  MemorySink first, second;
  Thumbnailer record;
  MemoryInput a(document), b(document);
  ASSERT_TRUE(Extract(record, a, first, 31, 17));
  ASSERT_TRUE(Extract(record, b, second, 31, 17));
  EXPECT_FALSE(first.data.empty());
  EXPECT_EQ(first.data, second.data);
  EXPECT_EQ(decodePng(first.data).pixels.size(), 31u * 17);
}

class FullSink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t>) override {
    return fail("write out.png: no space left on device");
  }
};

TEST(CanvasPipeline, WriteFailureIsWrappedAsEncodingError) {
  MemoryInput input(makeDocument(kGray2x2));
  FullSink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, 4, 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to encode output as PNG: write out.png: no space left on device");
}

}  // namespace
}  // namespace ostrel::thumbnailer
