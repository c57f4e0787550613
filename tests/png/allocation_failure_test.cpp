// Allocation failure inside the writer must come back as an error, on the
// calling thread and on the worker threads alike, never as an abort.
#include <gtest/gtest.h>

#include <cstdio>

#include "png/png_writer.hpp"
#include "png_test_util.hpp"
#include "support/failing_allocation.hpp"

namespace ostrel::png {
namespace {

using ::ostrel::testing::FailAllocationAfter;

TEST(AllocationFailure, EveryFailingAllocationEndsInAnError) {
  // Several pieces, so that worker threads allocate too.
  const auto canvas = testing::pictureCanvas(600, 300, 4);
  testing::VectorSink reference;
  ASSERT_TRUE(WritePng(canvas, reference, 2).has_value());

  long allocations = 0;
  {
    testing::VectorSink counting;
    counting.data.reserve(reference.data.size());
    FailAllocationAfter never(1L << 40);
    ASSERT_TRUE(WritePng(canvas, counting, 2).has_value());
    allocations = never.attempted();
  }
  ASSERT_GT(allocations, 0);

  long failures = 0;
  for (long k = 0; k <= allocations + 2; ++k) {
    testing::VectorSink sink;
    sink.data.reserve(reference.data.size());  // the sink itself must not allocate
    Result<void> result;
    {
      FailAllocationAfter failing(k);
      result = WritePng(canvas, sink, 2);
    }
    if (result) {
      // Losing a worker thread only slows the writer down.
      EXPECT_EQ(sink.data, reference.data) << "allocation " << k;
    } else {
      ++failures;
      EXPECT_EQ(result.error().message, "out of memory") << "allocation " << k;
    }
  }
  std::printf("%ld allocations, %ld of them failing the run\n", allocations, failures);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ostrel::png
