// Walking the central directory: where the walk ends, entries across the
// read window's edge, what it repeats once done, and memory that does not
// grow with the number of entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "support/failing_allocation.hpp"
#include "support/memory_io.hpp"
#include "support/zip_builder.hpp"
#include "zip/archive.hpp"
#include "zip/end_record.hpp"
#include "zip_test_util.hpp"

namespace ostrel::zip {
namespace {

using ostrel::testing::FailAllocationAfter;
using ostrel::testing::failEachAllocation;
using ostrel::testing::kZip64All;
using ostrel::testing::MemoryInput;
using ostrel::testing::storeLe16At;
using ostrel::testing::storeLe32At;
using ostrel::testing::ZipBuilder;

// The size of each entry's central header as ZipBuilder writes it.
size_t centralSize(const ostrel::testing::ZipEntry& e) {
  size_t extra = e.centralExtra.size();
  if (e.zip64Fields != 0) {
    extra += 4 + 8 * std::popcount(static_cast<unsigned>(e.zip64Fields));
  }
  return 46 + e.name.size() + extra;
}

// Records a directory size and entry count of its own in the end record;
// the entries past that size stay where they are, before the end record.
std::vector<uint8_t> withRecorded(std::vector<uint8_t> bytes, uint32_t size, uint16_t count) {
  const size_t end = bytes.size() - kEndRecordSize;
  storeLe16At(bytes, end + 8, count);
  storeLe16At(bytes, end + 10, count);
  storeLe32At(bytes, end + 12, size);
  return bytes;
}

// The names a walk lists before it ends or fails, and how it ended.
struct Walk {
  std::vector<std::string> names;
  std::optional<std::string> error;
};

Walk walk(const std::vector<uint8_t>& bytes) {
  MemoryInput source(bytes);
  Walk out;
  auto directory = OpenDirectory(source, source.size());
  if (!directory) {
    out.error = directory.error().message;
    return out;
  }
  for (;;) {
    auto m = directory->next();
    if (!m) {
      out.error = m.error().message;
      return out;
    }
    if (*m == nullptr) return out;
    out.names.push_back((*m)->name);
  }
}

// The directory ends at its recorded size or at the first bytes that are
// not a whole entry, and only the entries before that count: a cut at any
// byte lists the whole entries in front of it, and opens only when the
// recorded count is theirs.
TEST(DirectoryReader, CutAtEveryByte) {
  ZipBuilder b;
  b.add("SysInfo", bytesOf("s")).add("", {}, 0).add("Preview", bytesOf("p"));
  b.add("a longer name/with a folder", bytesOf("x"), 0);
  b.entries[1].centralExtra = {0x55, 0x54, 0x05, 0x00, 1, 2, 3, 4, 5};
  b.entries[2].zip64Fields = kZip64All;
  const auto good = b.build();
  std::vector<size_t> ends;  // where each entry ends, from the directory's start
  for (const auto& e : b.entries) ends.push_back((ends.empty() ? 0 : ends.back()) + centralSize(e));
  for (size_t size = 0; size <= ends.back(); ++size) {
    SCOPED_TRACE(size);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= size) ++whole;
    std::vector<std::string> names;
    for (size_t i = 0; i < whole; ++i) names.push_back(b.entries[i].name);

    Walk agreeing = walk(withRecorded(good, static_cast<uint32_t>(size), static_cast<uint16_t>(whole)));
    EXPECT_FALSE(agreeing.error) << *agreeing.error;
    EXPECT_EQ(agreeing.names, names);
    // A count one higher: the same entries are listed, then the walk fails.
    Walk disagreeing = walk(withRecorded(good, static_cast<uint32_t>(size), static_cast<uint16_t>(whole + 1)));
    EXPECT_EQ(disagreeing.error, "entry count disagrees with the central directory");
    EXPECT_EQ(disagreeing.names, names);
  }
}

// A walk reads the directory a window at a time, refilling it at the entry
// that does not fit: that entry must come out whole wherever the window's
// edge cuts it, in its fixed header, its name or its ZIP64 values.
TEST(DirectoryReader, EntryAcrossTheWindowEdge) {
  const std::vector<uint8_t> content = bytesOf("content of the entry across the edge");
  ostrel::testing::ZipEntry target = ostrel::testing::makeEntry("across/edge", content, 0);
  target.zip64Fields = kZip64All;
  const size_t targetSize = centralSize(target);
  for (size_t into = 0; into <= targetSize; ++into) {
    SCOPED_TRACE(into);
    // Fillers of at most 65535 bytes of extra field bring the target's start
    // to `into` bytes before the window's end.
    ZipBuilder b;
    size_t left = kDirectoryReadSize - into;
    while (left > 0) {
      const size_t size = std::min<size_t>(left, 46 + 65535);
      // A filler's size is at least 46, so never leave less than that.
      const size_t take = left - size != 0 && left - size < 46 ? size - 46 : size;
      b.add("", {}, 0);
      b.entries.back().centralExtra.assign(take - 46, 0xAA);
      left -= take;
    }
    const size_t index = b.entries.size();
    size_t before = 0;
    for (const auto& e : b.entries) before += centralSize(e);
    ASSERT_EQ(before, kDirectoryReadSize - into);
    b.entries.push_back(target);
    b.add("after", bytesOf("after"), 0);
    const auto bytes = b.build();
    MemoryInput source(bytes);
    auto archive = listArchive(source, source.size());
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->members.size(), index + 2);
    const Member& m = archive->members[index];
    EXPECT_EQ(m.name, "across/edge");
    EXPECT_EQ(m.uncompressedSize, content.size());
    EXPECT_EQ(archive->members[index + 1].name, "after");
    auto got = readMember(bytes, index);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, content);
  }
}

// Once the walk has ended or failed, it says so again on every call.
TEST(DirectoryReader, EndAndFailureRepeat) {
  ZipBuilder b;
  b.add("SysInfo", bytesOf("s")).add("Preview", bytesOf("p"));
  const auto good = b.build();
  b.recordedCount = 3;
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"ends", good}, {"fails", b.build()}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    MemoryInput source(bytes);
    auto directory = OpenDirectory(source, source.size());
    ASSERT_TRUE(directory) << directory.error().message;
    ASSERT_TRUE(directory->next().value_or(nullptr));
    ASSERT_TRUE(directory->next().value_or(nullptr));
    auto last = directory->next();
    for (int again = 0; again < 3; ++again) {
      auto repeated = directory->next();
      ASSERT_EQ(repeated.has_value(), last.has_value());
      if (last) {
        EXPECT_EQ(*repeated, nullptr);
      } else {
        EXPECT_EQ(repeated.error().message, last.error().message);
      }
    }
  }
}

Result<size_t> countEntries(MemoryInput& source) {
  OSTREL_ASSIGN_OR_RETURN(DirectoryReader directory, OpenDirectory(source, source.size()));
  size_t count = 0;
  for (;;) {
    OSTREL_ASSIGN_OR_RETURN(const Member* m, directory.next());
    if (m == nullptr) return count;
    ++count;
  }
}

ZipBuilder namedEntries(size_t count) {
  ZipBuilder b;
  // Names too long to be kept inside a string object.
  for (size_t i = 0; i < count; ++i) b.add("Pages/a page of the document " + std::to_string(i), {}, 0);
  return b;
}

// Holding entries would cost allocations in proportion to their number:
// a walk of twenty thousand named entries makes no more than one of ten.
TEST(DirectoryReader, AllocationsDoNotGrowWithTheEntries) {
  auto allocations = [](size_t entries) {
    MemoryInput source(namedEntries(entries).build());
    FailAllocationAfter counting(1L << 40);
    auto listed = countEntries(source);
    EXPECT_EQ(listed.value_or(0), entries);
    return counting.attempted();
  };
  EXPECT_EQ(allocations(20000), allocations(10));
}

// Every allocation of an open and a walk, made to fail in turn.
TEST(DirectoryReader, AllocationFailureIsAnError) {
  MemoryInput source(namedEntries(5).build());
  const long failures = failEachAllocation([&] { return countEntries(source); },
                                           [](const Result<size_t>& r, long k) {
                                             if (!r) {
                                               EXPECT_EQ(r.error().kind, ErrorKind::OutOfMemory) << k;
                                             } else {
                                               EXPECT_EQ(*r, 5u) << k;
                                             }
                                           });
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ostrel::zip
