#include "png/png_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "png_test_util.hpp"
#include "raster/image.hpp"
#include "reference/oracles.hpp"
#include "support/memory_io.hpp"
#include "support/png_reader.hpp"

namespace ostrel::png {
namespace {

using ostrel::testing::MemorySink;

std::vector<uint8_t> encode(const raster::Image& canvas, unsigned threads = 0) {
  MemorySink sink;
  auto result = oracle::WritePng(canvas, sink, threads);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return sink.data;
}

raster::Image uniformCanvas(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  raster::Image img;
  img.kind = raster::Kind::Rgba8Premul;
  img.width = width;
  img.height = height;
  img.pix8.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < img.pix8.size(); i += 4) std::copy(rgba.begin(), rgba.end(), &img.pix8[i]);
  return img;
}

// Checks everything a reader can see: chunk order and sizes, IHDR fields, the
// zlib stream, the filtered bytes against the reference choice, and libpng's
// decoded pixels against the canvas.
void expectFaithful(const raster::Image& canvas, const std::vector<uint8_t>& file) {
  std::string problem;
  const auto chunks = ostrel::testing::parsePngChunks(file, &problem);
  ASSERT_EQ(problem, "");
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  for (size_t i = 1; i + 1 < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    // Every IDAT holds 32768 bytes except the last, which is shorter and not empty.
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), 32768u) << "chunk " << i;
    } else {
      EXPECT_GE(chunks[i].data.size(), 1u);
      EXPECT_LE(chunks[i].data.size(), 32768u);
    }
  }

  const auto& ihdr = chunks.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(loadBe32(&ihdr[0]), canvas.width);
  EXPECT_EQ(loadBe32(&ihdr[4]), canvas.height);
  EXPECT_EQ(ihdr[8], 8);   // bit depth
  EXPECT_EQ(ihdr[9], 2);   // truecolour, no alpha
  EXPECT_EQ(ihdr[10], 0);  // compression
  EXPECT_EQ(ihdr[11], 0);  // filter method
  EXPECT_EQ(ihdr[12], 0);  // interlace

  // A level-6 header with a 32 KiB window at every size; zlib would state a
  // smaller window for a tiny stream unless told otherwise.
  const auto zdata = ostrel::testing::idatData(chunks);
  ASSERT_GE(zdata.size(), 2u);
  EXPECT_EQ(zdata[0], 0x78);
  EXPECT_EQ(zdata[1], 0x9C);
  bool ok = false;
  const auto filtered = ostrel::testing::inflateAll(zdata, &ok);
  ASSERT_TRUE(ok) << "IDAT data is not one complete zlib stream";
  const auto rgb = testing::rgbOf(canvas);
  EXPECT_EQ(filtered, testing::referenceFiltered(rgb, canvas.width, canvas.height, 3));

  const auto decoded = ostrel::testing::decodePng(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, canvas.width);
  EXPECT_EQ(decoded.height, canvas.height);
  EXPECT_EQ(decoded.pixels, rgb);
}

struct Size {
  uint32_t width, height;
};

// Cases are printed and named WxH.
void PrintTo(const Size& size, std::ostream* os) { *os << size.width << "x" << size.height; }

class SizeTest : public ::testing::TestWithParam<Size> {};

TEST_P(SizeTest, DecodesToTheCanvasWithTheExpectedLayout) {
  const auto [w, h] = GetParam();
  const auto canvas = testing::pictureCanvas(w, h, w * 31 + h);
  expectFaithful(canvas, encode(canvas));
}

// Single pixels and lines; widths whose byte count leaves remainders after
// vector-sized steps; sizes of one and of many compressed pieces and IDAT
// chunks; a row alone longer than a piece.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest,
                         ::testing::Values(Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 2},
                                           Size{5, 3}, Size{17, 13}, Size{33, 1}, Size{255, 7},
                                           Size{256, 256}, Size{1000, 301}, Size{3001, 97},
                                           Size{100003, 3}),
                         ::testing::PrintToStringParamName());

TEST(PngWriter, SameBytesForEveryThreadCount) {
  for (const Size size : {Size{1000, 301}, Size{3001, 97}, Size{64, 4000}}) {
    const auto canvas = testing::pictureCanvas(size.width, size.height, 5);
    const auto one = encode(canvas, 1);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
      EXPECT_EQ(encode(canvas, threads), one)
          << size.width << "x" << size.height << " on " << threads << " threads";
    }
  }
}

// The thumbnail cache's entries carry text chunks: they must sit between
// IHDR and the first IDAT, hold "keyword NUL text" under a valid CRC, and
// leave every other byte as a plain thumbnail has it.
TEST(PngWriter, TextChunksGoAfterTheHeaderAndChangeNothingElse) {
  const auto canvas = testing::pictureCanvas(300, 200, 3);
  const std::vector<uint8_t> plain = encode(canvas, 1);
  const TextChunk text[] = {{"Thumb::URI", "file:///a%20b/c.ostrel"},
                            {"Thumb::MTime", "1767225600"},
                            {"Software", ""}};
  MemorySink sink;
  ASSERT_TRUE(oracle::WritePng(canvas, sink, 2, text).has_value());
  std::string problem;
  const auto chunks = ostrel::testing::parsePngChunks(sink.data, &problem);
  ASSERT_EQ(problem, "");
  ASSERT_GE(chunks.size(), 6u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  for (size_t i = 0; i < std::size(text); ++i) {
    EXPECT_EQ(chunks[1 + i].type, "tEXt");
    std::string want(text[i].keyword);
    want += '\0';
    want += text[i].text;
    EXPECT_EQ(std::string(chunks[1 + i].data.begin(), chunks[1 + i].data.end()), want);
  }
  EXPECT_EQ(chunks[4].type, "IDAT");
  // Without the text chunks (33 bytes of signature and IHDR, then the three
  // chunks of 12 bytes each plus their data) the bytes are the plain file's.
  size_t textBytes = 0;
  for (const TextChunk& t : text) textBytes += 12 + t.keyword.size() + 1 + t.text.size();
  std::vector<uint8_t> stripped(sink.data.begin(), sink.data.begin() + 33);
  stripped.insert(stripped.end(), sink.data.begin() + 33 + static_cast<ptrdiff_t>(textBytes),
                  sink.data.end());
  EXPECT_EQ(stripped, plain);
  const auto decoded = ostrel::testing::decodePng(sink.data);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pixels, ostrel::testing::decodePng(plain).pixels);
}

TEST(PngWriter, RefusesCanvasesItCannotWrite) {
  struct Case {
    const char* name;
    raster::Image canvas;
  };
  auto withKind = [](raster::Kind kind) {
    auto c = uniformCanvas(4, 4, {1, 2, 3, 255});
    c.kind = kind;
    return c;
  };
  auto resized = [](size_t bytes) {
    auto c = uniformCanvas(4, 4, {1, 2, 3, 255});
    c.pix8.resize(bytes);
    return c;
  };
  std::vector<Case> cases;
  cases.push_back({"gray", withKind(raster::Kind::Gray8)});
  cases.push_back({"straight", withKind(raster::Kind::Rgba8Straight)});
  cases.push_back({"16-bit", withKind(raster::Kind::Rgba16Premul)});
  cases.push_back({"no columns", uniformCanvas(0, 4, {1, 2, 3, 255})});
  cases.push_back({"no rows", uniformCanvas(4, 0, {1, 2, 3, 255})});
  cases.push_back({"short buffer", resized(4 * 4 * 4 - 1)});
  cases.push_back({"long buffer", resized(4 * 4 * 4 + 4)});
  raster::Image huge = uniformCanvas(1, 1, {1, 2, 3, 255});
  huge.width = 0x80000000u;  // beyond PNG's 2^31 - 1
  cases.push_back({"too wide", std::move(huge)});
  // The program's canvas is opaque, and so its PNG is RGB: one translucent
  // pixel is a canvas it never writes.
  raster::Image translucent = testing::pictureCanvas(7, 5, 3);
  translucent.pix8.back() = 254;
  cases.push_back({"translucent", std::move(translucent)});
  for (const auto& c : cases) {
    MemorySink sink;
    auto result = oracle::WritePng(c.canvas, sink, 2);
    EXPECT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(sink.writes, 0) << c.name;
  }
}

TEST(PngWriter, ReturnsTheSinksErrorUnchanged) {
  // Many pieces, so that worker threads are busy when the sink fails.
  const auto canvas = testing::pictureCanvas(1200, 300, 9);
  const auto good = encode(canvas, 1);
  ASSERT_GT(good.size(), 70000u);
  // In the signature, in IHDR, in the first IDAT, on a chunk boundary, deep
  // in the data, in IEND and on its last byte.
  for (size_t limit : {size_t{0}, size_t{5}, size_t{8}, size_t{30}, size_t{40}, size_t{32780 + 33},
                       size_t{32780 + 33 + 1}, good.size() / 2, good.size() - 12,
                       good.size() - 1}) {
    for (unsigned threads : {1u, 2u, 4u}) {
      MemorySink sink(limit);
      auto result = oracle::WritePng(canvas, sink, threads);
      ASSERT_FALSE(result.has_value()) << "limit " << limit;
      EXPECT_EQ(result.error().message, "write out.png: no space left on device");
      EXPECT_EQ(sink.writesAfterFailure, 0);
      EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), good.begin()))
          << "limit " << limit << ": bytes before the failure differ";
    }
  }
}

}  // namespace
}  // namespace ostrel::png
