// Reading a whole buffer over scripted sources.
#include "base/error.hpp"
#include "base/io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

struct Step {
  size_t count;  // bytes this read delivers (at most what is asked for)
  bool error = false;
};

// Plays back `steps`, then reports an error with every further read.
class ScriptedReader final : public Reader {
 public:
  // With overdeliver, read returns a step's count even when it exceeds the buffer; otherwise the
  // count is cut to what was asked for.
  explicit ScriptedReader(std::vector<Step> steps, bool overdeliver = false)
      : steps_(std::move(steps)), overdeliver_(overdeliver) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    // Calls past the script are counted too, so asking once too often shows in calls.
    if (calls >= steps_.size()) {
      ++calls;
      return fail(ErrorKind::Io, "script over");
    }
    const Step s = steps_[calls++];
    if (s.error) return fail(ErrorKind::Io, "read in.doc: input/output error");
    const size_t n = overdeliver_ ? s.count : std::min(s.count, buf.size());
    // Writes stay inside buf even when n claims more. The values run on across reads, so a result
    // of 0 to 7 shows that the pieces landed in order and without gaps.
    for (size_t i = 0; i < std::min(n, buf.size()); ++i) buf[i] = next_++;
    return n;
  }

  size_t calls = 0;

 private:
  std::vector<Step> steps_;
  bool overdeliver_;
  uint8_t next_ = 0;
};

// Each case asks for 8 bytes. The call count pins down where reading stops: 5 and 3 bytes followed
// by an error must take 2 calls, leaving the error unmet.
TEST(ReadExactly, Table) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool ok;
    size_t calls;
  };
  const Case cases[] = {
      {"one read", {{8}}, true, 1},
      {"several reads", {{3}, {1}, {4}}, true, 3},
      // Once the buffer is full nothing more is asked for.
      {"error after the last bytes", {{5}, {3}, {0, true}}, true, 2},
      {"end before all bytes", {{5}, {0}}, false, 2},
      {"error before all bytes", {{5}, {0, true}}, false, 2},
      {"end without bytes", {{0}}, false, 1},
      {"error without bytes", {{0, true}}, false, 1},
      // An ended source is not asked again, which could repeat forever.
      {"nothing, then bytes", {{0}, {8}}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader(c.steps);
    // The filler lies outside 0 to 7, so a byte never written fails the comparison.
    std::vector<uint8_t> buf(8, 0xEE);
    EXPECT_EQ(readExactly(reader, std::span(buf)).has_value(), c.ok);
    EXPECT_EQ(reader.calls, c.calls);
    if (c.ok) {
      EXPECT_EQ(buf, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
  }
}

// A failed read passes its kind and message on unchanged. An early end has no error of its own and
// must come out as InvalidData.
TEST(ReadExactly, KeepsTheReasonOfAFailedRead) {
  ScriptedReader reader(std::vector<Step>{{5}, {0, true}});
  std::vector<uint8_t> buf(8);
  auto got = readExactly(reader, std::span(buf));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_EQ(got.error().message, "read in.doc: input/output error");

  ScriptedReader ended(std::vector<Step>{{5}, {0}});
  got = readExactly(ended, std::span(buf));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidData);
}

// After 5 of 8 bytes only 3 are missing, yet the second read claims 9. Accepting that would put
// the total at 14, past the buffer.
TEST(ReadExactly, ReaderClaimingMoreThanAskedFails) {
  ScriptedReader reader(std::vector<Step>{{5}, {9}}, true);
  std::vector<uint8_t> buf(8);
  EXPECT_FALSE(readExactly(reader, std::span(buf)));
}

// Serves bytes in pieces of at most `piece`, as pread may.
class ShortReaderAt final : public ReaderAt {
 public:
  ShortReaderAt(std::vector<uint8_t> bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    // Must come before the subtraction below, which would wrap for an offset past the end. Zero
    // bytes without an error is how this source signals its end.
    if (offset >= bytes_.size()) return size_t{0};
    const size_t n = std::min({buf.size(), piece_, bytes_.size() - static_cast<size_t>(offset)});
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), n, buf.begin());
    return n;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t piece_;
};

TEST(ReadExactlyAt, Table) {
  const std::vector<uint8_t> bytes{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  struct Case {
    const char* name;
    uint64_t offset;
    size_t length;
    size_t piece;
    bool ok;
  };
  // The source holds 10 bytes. In the second case 6 bytes in pieces of 2 need at least three
  // reads. From offset 8 only 2 of the 3 wanted bytes exist, so a partial result must still fail.
  const Case cases[] = {
      {"whole, one piece", 0, 10, 100, true},
      {"middle, short pieces", 3, 6, 2, true},
      {"up to the end", 7, 3, 1, true},
      {"past the end", 8, 3, 100, false},
      {"at the end", 10, 1, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortReaderAt source(bytes, c.piece);
    std::vector<uint8_t> buf(c.length);
    EXPECT_EQ(readExactlyAt(source, c.offset, std::span(buf)).has_value(), c.ok);
    if (c.ok) {
      // Comparing with the source from the offset on catches a later piece read from the wrong
      // position.
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset)));
    }
  }
}

}  // namespace
}  // namespace ostrel
