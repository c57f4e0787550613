// Reading exactly k bytes over scripted readers.
#include "zip/read_exactly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace ostrel::zip {
namespace {

// Feeds ReadExactly short reads, end flags, errors and empty reads, and checks when it reports
// success. A test gives its steps to a ScriptedReader and runs ReadExactly over an 8-byte buffer.
// The table also compares the number of reads made and, on success, the bytes.
struct Step {
  size_t count;  // bytes this read delivers (at most what is asked for)
  bool end = false;
  bool error = false;
};

// Plays back `steps`, then reports an error with every further read.
struct ScriptedReader {
  struct Result {
    size_t count;
    bool end;
    std::optional<Error> error;
  };
  std::vector<Step> steps;
  size_t calls = 0;
  // Runs on across reads, so a gap or overlap between two reads breaks the 0 to 7 sequence.
  uint8_t next = 0;
  bool overdeliver = false;

  Result read(std::span<uint8_t> buf) {
    if (calls >= steps.size()) {
      // Counted here too, so a read past the script still shows in `calls`.
      ++calls;
      return {0, false, Error{"script over"}};
    }
    const Step s = steps[calls++];
    const size_t n = overdeliver ? s.count : std::min(s.count, buf.size());
    // The copy stays within `buf` even when `n` claims more; only the returned count is too large.
    for (size_t i = 0; i < std::min(n, buf.size()); ++i) buf[i] = next++;
    return {n, s.end, s.error ? std::optional<Error>(Error{"damaged"}) : std::nullopt};
  }
};

TEST(ReadExactly, Table) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool ok;
    size_t calls;
  };
  // An end or error arriving with the eighth byte (5 + 3) still succeeds; with 5 + 2 it fails.
  const Case cases[] = {
      {"one read", {{8}}, true, 1},
      {"several reads", {{3}, {1}, {4}}, true, 3},
      {"end with the last bytes", {{5}, {3, true}}, true, 2},
      {"error with the last bytes", {{5}, {3, false, true}}, true, 2},
      {"end before all bytes", {{5}, {2, true}}, false, 2},
      {"error before all bytes", {{5}, {2, false, true}}, false, 2},
      {"end without bytes", {{0, true}}, false, 1},
      {"error without bytes", {{0, false, true}}, false, 1},
      // Nothing and no reason: asking again would never end.
      {"nothing, no reason", {{0}, {8}}, false, 1},
      {"nothing after some bytes", {{4}, {0}, {4}}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader{c.steps};
    std::vector<uint8_t> buf(8, 0xEE);
    EXPECT_EQ(ReadExactly(reader, std::span(buf)), c.ok);
    EXPECT_EQ(reader.calls, c.calls);
    if (c.ok) {
      EXPECT_EQ(buf, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
  }
}

TEST(ReadExactly, ReaderClaimingMoreThanAskedFails) {
  // 5 bytes fit, then the second read claims 9 where only 3 are left.
  ScriptedReader reader{{{5}, {9}}};
  reader.overdeliver = true;
  std::vector<uint8_t> buf(8);
  EXPECT_FALSE(ReadExactly(reader, std::span(buf)));
}

}  // namespace
}  // namespace ostrel::zip
