// Work split over threads.
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace ostrel {
namespace {

TEST(ParallelFor, CoversEveryIndexOnceInDistinctParts) {
  for (size_t count : {0, 1, 5, 100}) {
    for (unsigned threads : {1u, 2u, 3u, 8u, 200u}) {
      std::vector<int> seen(count, 0);
      std::vector<int> parts(threads, 0);
      auto done = parallelFor(count, threads, [&](size_t part, size_t begin, size_t end) {
        parts[part] += 1;
        for (size_t i = begin; i < end; ++i) seen[i] += 1;
      });
      EXPECT_TRUE(done);
      EXPECT_EQ(seen, std::vector<int>(count, 1)) << count << " on " << threads;
      for (int p : parts) EXPECT_LE(p, 1);
    }
  }
}

// An allocation failure in any range, on a worker thread or the caller's,
// becomes an error instead of ending the program.
TEST(ParallelFor, AllocationFailureInARangeIsAnError) {
  for (size_t failing : {0u, 1u, 2u}) {
    std::vector<int> seen(3, 0);
    auto done = parallelFor(3, 3, [&](size_t part, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) seen[i] += 1;
      if (part == failing) throw std::bad_alloc();
    });
    ASSERT_FALSE(done) << "range " << failing;
    EXPECT_EQ(done.error().kind, ErrorKind::OutOfMemory);
    EXPECT_EQ(seen, std::vector<int>(3, 1)) << "the other ranges still run";
  }
}

TEST(MachineWorkers, WithinBounds) {
  const unsigned workers = MachineWorkers();
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, kMaxWorkers);
}

}  // namespace
}  // namespace ostrel
