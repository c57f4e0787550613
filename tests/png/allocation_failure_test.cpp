// Allocation failure inside the writer must come back as an error, on the
// calling thread and on the worker threads alike, never as an abort.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "png/png_writer.hpp"
#include "png_test_helpers.hpp"

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gAllocationsLeft{0};

}  // namespace

// Every operator new of this test program goes through here; when armed, the
// allocation after gAllocationsLeft successful ones fails.
void* operator new(std::size_t size) {
  if (gArmed.load() && gAllocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC takes the free() in a replacement delete for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ostrel::png {
namespace {

TEST(AllocationFailure, EveryFailingAllocationEndsInAnError) {
  // Several pieces, so that worker threads allocate too.
  const auto canvas = testing::pictureCanvas(600, 300, 4);
  testing::VectorSink reference;
  ASSERT_TRUE(WritePng(canvas, reference, 2).has_value());

  gAllocationsLeft = 1L << 40;
  gArmed = true;
  testing::VectorSink counting;
  counting.data.reserve(reference.data.size());
  ASSERT_TRUE(WritePng(canvas, counting, 2).has_value());
  gArmed = false;
  const long allocations = (1L << 40) - gAllocationsLeft.load();
  ASSERT_GT(allocations, 0);

  long failures = 0;
  for (long k = 0; k <= allocations + 2; ++k) {
    testing::VectorSink sink;
    sink.data.reserve(reference.data.size());  // the sink itself must not allocate
    gAllocationsLeft = k;
    gArmed = true;
    auto result = WritePng(canvas, sink, 2);
    gArmed = false;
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
