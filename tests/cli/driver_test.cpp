/*
 * Checks text helpers on literal inputs, without starting the program or reading the clock. The
 * first three tests walk a table of inputs and expected results; EXPECT_EQ lets the remaining rows
 * run after a mismatch and prints the input that failed. The last test fills a broken-down time by
 * hand. No state is shared between tests.
 */
#include "driver.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::cli {
namespace {

// n separators give n + 1 pieces, empty ones included: "128x" gives "128" and "", so a missing
// number stays visible to the caller.
TEST(SplitSize, SplitsAtEveryLowerCaseX) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"128x96", {"128", "96"}},
      {"", {""}},
      {"128", {"128"}},
      {"128X128", {"128X128"}},
      {"x128", {"", "128"}},
      {"128x", {"128", ""}},
      {"x", {"", ""}},
      {"128x128x", {"128", "128", ""}},
      {"1x2x3", {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitSize(c.text), c.pieces) << c.text;
  }
}

// The limit is on the value, not the length: 28 characters of zero-padded 128 pass, while
// INT64_MAX + 1 gives nullopt. INT64_MIN must pass although its magnitude does not fit in int64_t.
TEST(ParseDecimal, AcceptsOnlySignAndAsciiDigitsInRange) {
  struct Case {
    std::string_view piece;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1", 1},
      {"064", 64},
      {"+64", 64},
      {"0000000000000000000000000128", 128},
      {"-5", -5},
      {"+0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 64", std::nullopt},
      {"64 ", std::nullopt},
      {"1_000", std::nullopt},
      {"6.5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {"64\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make empty pieces and stray blanks visible in a failure.
    EXPECT_EQ(parseDecimal(c.piece), c.value) << "'" << c.piece << "'";
  }
}

// A path of slashes alone keeps one, and an empty path becomes ".".
TEST(BaseName, LastComponentAfterTrailingSlashes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.png", "a.png"},           {"thumbs/sub/a.png", "a.png"}, {"/tmp/a.png", "a.png"},
      {"dir/", "dir"},              {"dir///", "dir"},             {"/", "/"},
      {"///", "/"},                 {"", "."},                     {"a/b/../c", "c"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(baseName(path), want) << path;
  }
}

TEST(FormatLogLine, ZeroPaddedDateTimeAndOneNewline) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  // Months count from 0, so 2 prints as 03.
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(formatLogLine(t, "Thumbnail generated successfully: a.png (128x96)"),
            "2025/03/07 09:05:03 Thumbnail generated successfully: a.png (128x96)\n");
  EXPECT_EQ(formatLogLine(t, "ends with newline\n"), "2025/03/07 09:05:03 ends with newline\n");
  // An empty message still keeps the space after the time.
  EXPECT_EQ(formatLogLine(t, ""), "2025/03/07 09:05:03 \n");
  // Four digits is a minimum width: 999 is padded, 12345 is not cut.
  t.tm_year = 999 - 1900;
  EXPECT_EQ(formatLogLine(t, "m").substr(0, 5), "0999/");
  t.tm_year = 12345 - 1900;
  EXPECT_EQ(formatLogLine(t, "m").substr(0, 6), "12345/");
}

}  // namespace
}  // namespace ostrel::cli
