/*
 * Checks that getReaderSize measures the whole input and puts the read position back, that it
 * passes on the message of a failing seek, and that positional reads of MemoryInput leave the
 * position of plain reads alone.
 */
#include "thumbnailer/io_utils.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/io.hpp"
#include "support/memory_io.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::MemoryInput;
using ostrel::testing::MemorySink;
using ostrel::testing::StreamInput;

TEST(GetReaderSize, MeasuresWholeInputAndKeepsPosition) {
  MemoryInput input(std::vector<uint8_t>(100, 7));
  ASSERT_TRUE(input.seek(37, Whence::Start));
  auto size = getReaderSize(input);
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(*size, 100);
  EXPECT_EQ(input.position(), 37);
}

TEST(GetReaderSize, ReportsTheFailingSeek) {
  StreamInput input(std::vector<uint8_t>(10), "in.doc");
  auto size = getReaderSize(input);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message, "seek in.doc: illegal seek");
}

TEST(MemoryInput, ReadAtLeavesReadPosition) {
  MemoryInput input({1, 2, 3, 4, 5});
  uint8_t buf[3];
  ASSERT_TRUE(input.seek(1, Whence::Start));
  // Only the bytes 4 and 5 are left from offset 3, so buf[2] is not checked.
  auto n = input.readAt(3, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);  // short at the end
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(input.position(), 1);
  // Starts at offset 1 and fills the buffer, which it could not do from offset 3.
  auto r = input.read(buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(buf[0], 2);
}

}  // namespace
}  // namespace ostrel::thumbnailer
