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

TEST(ThreadsForWork, OneThreadForEachShareOfWork) {
  const struct {
    uint64_t work;
    unsigned workers;
    uint64_t minWork;
    unsigned threads;
  } cases[] = {
      {0, 2, 100, 1},             // no work still runs somewhere
      {99, 2, 100, 1},            // below one share: the caller's thread alone
      {199, 2, 100, 1},           // a second thread only with a full share of its own
      {200, 2, 100, 2},
      {UINT64_MAX, 8, 100, 8},    // never more than the workers
      {UINT64_MAX, 0, 100, 1},    // no workers counts as one
      {0, 3, 0, 3},               // minWork 0: every worker
      {kMinThreadWork - 1, 8, kMinThreadWork, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThreadsForWork(c.work, c.workers, c.minWork), c.threads)
        << c.work << " on " << c.workers << " by " << c.minWork;
  }
}

TEST(MachineWorkers, WithinBounds) {
  const unsigned workers = MachineWorkers();
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, kMaxWorkers);
}

}  // namespace
}  // namespace ostrel
