// Work split over threads.
#include "base/error.hpp"
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <set>
#include <string>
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

// Items that fail, in ranges or in order, on any number of threads: the run
// reports the failure of the lowest-numbered failing item, the one a single
// thread would meet first.
TEST(ParallelFor, TheFirstFailureInItemOrderWins) {
  const struct {
    size_t count;
    std::set<size_t> failing;
    const char* want;  // nullptr: the run succeeds
  } cases[] = {
      {10, {}, nullptr},
      {10, {0}, "item 0"},
      {10, {3, 7}, "item 3"},
      {10, {9}, "item 9"},
      {10, {8, 1}, "item 1"},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      auto done = parallelFor(c.count, threads, [&](size_t, size_t begin, size_t end) -> Result<void> {
        for (size_t i = begin; i < end; ++i) {
          if (c.failing.contains(i)) return fail("item " + std::to_string(i));
        }
        return {};
      });
      if (c.want == nullptr) {
        EXPECT_TRUE(done) << threads << " threads";
      } else {
        ASSERT_FALSE(done) << threads << " threads";
        EXPECT_EQ(done.error().message, c.want) << threads << " threads";
      }
    }
  }
}

// Every item made once and taken once, in order, never more than `window`
// items made ahead of the taking; a failure in making or in taking an item
// stops the run there, with nothing taken from it on, and the lowest
// failing item gives the error.
TEST(ParallelInOrder, TakesEveryItemInOrderAndStopsAtTheFirstFailure) {
  const struct {
    size_t count;
    std::set<size_t> failMaking, failTaking;
    size_t wantTaken;
    const char* want;  // nullptr: the run succeeds
  } cases[] = {
      {0, {}, {}, 0, nullptr},
      {1, {}, {}, 1, nullptr},
      {40, {}, {}, 40, nullptr},
      {40, {0}, {}, 0, "made 0"},
      {40, {17}, {}, 17, "made 17"},
      {40, {}, {5}, 5, "taken 5"},
      {40, {9}, {4}, 4, "taken 4"},
      {40, {4}, {9}, 4, "made 4"},
      {40, {39}, {}, 39, "made 39"},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      for (size_t window : {1u, 2u, 6u}) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, " << threads << " threads, window "
                                          << window);
        std::vector<std::atomic<int>> made(c.count);
        std::vector<size_t> taken;
        std::atomic<size_t> nextToTake{0};
        std::atomic<bool> aheadOfWindow{false}, strayWorker{false};
        auto done = parallelInOrder(
            c.count, threads, window,
            [&](unsigned worker, size_t item) -> Result<void> {
              if (worker >= threads) strayWorker = true;
              if (item >= nextToTake.load() + window) aheadOfWindow = true;
              made[item] += 1;
              if (c.failMaking.contains(item)) return fail("made " + std::to_string(item));
              return {};
            },
            [&](size_t item) -> Result<void> {
              if (made[item].load() != 1) return fail("taken before it was made");
              if (c.failTaking.contains(item)) return fail("taken " + std::to_string(item));
              taken.push_back(item);
              nextToTake = item + 1;
              return {};
            });
        std::vector<size_t> want(c.wantTaken);
        for (size_t i = 0; i < want.size(); ++i) want[i] = i;
        EXPECT_EQ(taken, want);
        EXPECT_FALSE(aheadOfWindow);
        EXPECT_FALSE(strayWorker);
        for (size_t i = 0; i < c.count; ++i) EXPECT_LE(made[i].load(), 1) << "item " << i;
        if (c.want == nullptr) {
          EXPECT_TRUE(done);
        } else {
          ASSERT_FALSE(done);
          EXPECT_EQ(done.error().message, c.want);
        }
      }
    }
  }
}

TEST(ParallelInOrder, RunningOutOfMemoryIsThatItemsFailure) {
  for (unsigned threads : {1u, 3u}) {
    auto done = parallelInOrder(
        10, threads, 4,
        [&](unsigned, size_t item) -> Result<void> {
          if (item == 6) throw std::bad_alloc();
          return {};
        },
        [&](size_t item) -> Result<void> {
          if (item == 8) return fail("never reached");
          return {};
        });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::OutOfMemory);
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
