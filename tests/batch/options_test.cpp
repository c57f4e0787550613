/*
 * Pins down how ParseOptions turns an argument vector into either an Options value or one exact
 * error sentence. The first test walks a table of refused command lines; the second checks the
 * fields of two accepted ones. Both go through one helper that supplies the program name.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::batch {
namespace {

std::expected<Options, std::string> parse(std::vector<const char*> args) {
  // Slot 0 holds the program name, so an empty list still gives a count of 1. Unlike main's argv,
  // no null pointer follows the last argument: the parser has to stop by the count.
  args.insert(args.begin(), "ostrel-thumbnailer-batch");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

struct Refused {
  std::vector<const char*> args;
  const char* error;
};

// Each of these is a usage error (exit 2) with its sentence, never a run.
TEST(ParseOptions, RefusesWhatIsNotACommandLine) {
  // Nearly every row carries the path "d", so that a missing path can't be what gets it refused.
  // "--timeout" alone has none, yet must report its missing value.
  const Refused cases[] = {
      {{}, "no paths given (name files or folders, or --files0-from FILE)"},
      {{"--size", "0x10", "d"}, "invalid size '0x10': expected WIDTHxHEIGHT, each from 1 to 16384 (e.g. 256x256)"},
      {{"--size", "256", "d"}, "invalid size '256': expected WIDTHxHEIGHT, each from 1 to 16384 (e.g. 256x256)"},
      {{"--size=16385x1", "d"}, "invalid size '16385x1': expected WIDTHxHEIGHT, each from 1 to 16384 (e.g. 256x256)"},
      {{"--cache", "--size", "200x200", "d"}, "--cache takes a square size of 128, 256, 512 or 1024"},
      {{"--cache", "--size", "256x128", "d"}, "--cache takes a square size of 128, 256, 512 or 1024"},
      {{"--cache", "--size", "2048x2048", "d"}, "--cache takes a square size of 128, 256, 512 or 1024"},
      {{"--cache", "--output", "o", "d"}, "--output and --cache exclude each other"},
      {{"--jobs", "0", "d"}, "invalid --jobs '0': from 1 to 1024"},
      {{"--jobs", "+2", "d"}, "invalid --jobs '+2': from 1 to 1024"},
      {{"--timeout", "0", "d"}, "invalid --timeout '0': seconds from 0.001 to 86400"},
      {{"--timeout", "1.2345", "d"}, "invalid --timeout '1.2345': seconds from 0.001 to 86400"},
      {{"--timeout", "1e3", "d"}, "invalid --timeout '1e3': seconds from 0.001 to 86400"},
      {{"--timeout"}, "option --timeout needs a value"},
      {{"--dry-run=yes", "d"}, "option --dry-run takes no value"},
      {{"--frobnicate", "d"}, "unknown option '--frobnicate'"},
      {{"--files0-from", "-", "d"}, "paths on the command line and --files0-from exclude each other"},
  };
  for (const Refused& c : cases) {
    const auto parsed = parse(c.args);
    // Stops the test here on a wrongly accepted line, since error() may not be read while the
    // result holds a value.
    ASSERT_FALSE(parsed.has_value()) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseOptions, TakesBothFormsOfValuesAndPathsAfterDashDash) {
  const auto parsed = parse({"--size=128x128", "--cache", "--jobs", "3", "--timeout=.25", "-n",
                             "a", "--", "--not-an-option", "-"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->width, 128);
  EXPECT_EQ(parsed->destination, Destination::Cache);
  EXPECT_EQ(parsed->jobs, 3u);
  // .25 seconds times 1000.
  EXPECT_EQ(parsed->timeoutMs, 250);
  EXPECT_TRUE(parsed->dryRun);
  EXPECT_EQ(parsed->paths, (std::vector<std::string>{"a", "--not-an-option", "-"}));
  // No size or timeout given: 256x256 and 30 seconds are expected.
  const auto defaults = parse({"--cache", "d"});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->width, 256);
  EXPECT_EQ(defaults->height, 256);
  EXPECT_EQ(defaults->timeoutMs, 30000);
}

}  // namespace
}  // namespace ostrel::batch
