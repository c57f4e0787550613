#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png/png_writer.hpp"
#include "png_test_util.hpp"
#include "raster/image.hpp"
#include "reference/oracles.hpp"
#include "support/memory_io.hpp"
#include "support/png_reader.hpp"

namespace ostrel::png {
namespace {

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A canvas of gray pixels, one row per entry.
raster::Image grayCanvas(const std::vector<std::vector<uint8_t>>& rows) {
  raster::Image img;
  img.kind = raster::Kind::Rgba8Premul;
  img.width = static_cast<uint32_t>(rows.front().size());
  img.height = static_cast<uint32_t>(rows.size());
  for (const auto& row : rows) {
    for (uint8_t v : row) img.pix8.insert(img.pix8.end(), {v, v, v, 255});
  }
  return img;
}

// The filtered stream inside the PNG the writer makes of `canvas`.
std::vector<uint8_t> filteredStream(const raster::Image& canvas) {
  ostrel::testing::MemorySink sink;
  auto result = oracle::WritePng(canvas, sink, 2);
  EXPECT_TRUE(result.has_value());
  std::string problem;
  const auto chunks = ostrel::testing::parsePngChunks(sink.data, &problem);
  EXPECT_EQ(problem, "");
  bool ok = false;
  auto filtered = ostrel::testing::inflateAll(ostrel::testing::idatData(chunks), &ok);
  EXPECT_TRUE(ok);
  return filtered;
}

std::vector<uint8_t> filterTypes(const raster::Image& canvas, size_t bpp = 3) {
  const auto filtered = filteredStream(canvas);
  const size_t line = 1 + size_t{canvas.width} * bpp;
  EXPECT_EQ(filtered.size(), line * canvas.height);
  std::vector<uint8_t> types;
  for (size_t pos = 0; pos < filtered.size(); pos += line) types.push_back(filtered[pos]);
  return types;
}

struct ChoiceCase {
  const char* what;
  std::vector<uint8_t> prior, row;
  uint8_t want;  // filter of the second row
};

// Rows where one filter is strictly best, and rows where two filters tie for
// the best score: the one tried first (Up, Paeth, None, Sub, Average) must be
// kept. Scores are given per channel (gray pixels triple them).
TEST(FilterChoice, OrderAndStrictlySmallerRule) {
  const ChoiceCase cases[] = {
      {"Up alone best (260)", {10, 30, 0, 30}, {130, 50, 20, 130}, kUp},
      {"Paeth alone best (66)", {200, 90, 20, 10}, {200, 50, 250, 250}, kPaeth},
      {"None alone best (106)", {50, 90, 250, 0}, {200, 30, 0, 20}, kNone},
      {"Sub alone best (30)", {130, 0, 200}, {0, 20, 30}, kSub},
      {"Average alone best (30)", {90, 200}, {30, 130}, kAverage},
      {"Up ties Paeth (50)", {20, 50}, {10, 90}, kUp},
      {"Up ties None (176)", {200, 10, 50}, {0, 130, 50}, kUp},
      {"Up ties Sub (82)", {0, 10, 250}, {250, 50, 30}, kUp},
      {"Up ties Average (56)", {50, 20, 200}, {20, 250, 200}, kUp},
      {"Paeth ties None (42)", {10, 130, 50, 250}, {250, 10, 20, 250}, kPaeth},
      {"Paeth ties Sub (30)", {0, 0}, {30, 30}, kPaeth},
      {"Paeth ties Average (200)", {20, 30, 130, 10}, {130, 90, 90, 0}, kPaeth},
      {"None ties Sub (50)", {200, 0, 10}, {10, 30, 10}, kNone},
      {"None ties Average (76)", {50, 10}, {20, 200}, kNone},
      {"Sub ties Average (90)", {130, 250}, {20, 90}, kSub},
  };
  for (const auto& c : cases) {
    const auto types = filterTypes(grayCanvas({c.prior, c.row}));
    ASSERT_EQ(types.size(), 2u) << c.what;
    EXPECT_EQ(types[1], c.want) << c.what;
  }
}

TEST(FilterChoice, FirstRowSeesAnAllZeroRowAbove) {
  // With nothing above, Up equals None and Paeth equals Sub, so None and Sub
  // never win the first row.
  EXPECT_EQ(filterTypes(grayCanvas({{0, 0, 0, 0}})), std::vector<uint8_t>{kUp});
  EXPECT_EQ(filterTypes(grayCanvas({{0, 10, 20, 30, 40, 50}})), std::vector<uint8_t>{kPaeth});
  EXPECT_EQ(filterTypes(grayCanvas({{3, 200, 3, 200}})), std::vector<uint8_t>{kUp});
}

TEST(FilterChoice, MatchesTheReferenceOnRandomImages) {
  std::array<int, 5> seen{};
  testing::Noise noise{12345};
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + noise.next() % 40;
    const uint32_t h = 1 + noise.next() % 40;
    auto canvas = testing::pictureCanvas(w, h, noise.next());
    // Some images carry coarse random values too, so that no one filter
    // dominates.
    if (round % 2 == 1) {
      for (size_t i = 0; i < canvas.pix8.size(); i += 4) {
        if (noise.next() % 3 == 0) canvas.pix8[i + noise.next() % 3] = noise.next() & 0xF0;
      }
    }
    const auto filtered = filteredStream(canvas);
    const auto want = testing::referenceFiltered(testing::rgbOf(canvas), w, h, 3);
    ASSERT_EQ(filtered, want) << w << "x" << h << " round " << round;
    for (size_t pos = 0; pos < want.size(); pos += 1 + size_t{w} * 3) ++seen.at(want[pos]);
  }
  // The comparison only means something if every filter won somewhere.
  for (int type = 0; type < 5; ++type) EXPECT_GT(seen[type], 0) << "filter " << type;
}

}  // namespace
}  // namespace ostrel::png
