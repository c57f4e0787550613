// Worker threads: how many the run may use, and the one way they are
// started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace ostrel {

// The most threads one parallel section uses, whatever the machine.
inline constexpr unsigned kMaxWorkers = 8;

// Work is reckoned in rough nanoseconds of one core. A thread pays for
// itself only with this much work of its own: starting and joining it is
// cheap, but its buffers' first touch, its cold caches and the hand-offs
// between threads are not, and when every core is busy anyway (documents
// thumbnailed side by side) it gains nothing at all.
inline constexpr uint64_t kMinThreadWork = 2'000'000;

// The threads a stage of `work` uses: one for each `minWork` of it, at
// least 1 and at most `workers` (0 counts as 1). minWork 0 takes every
// worker whatever the work, as tests do to run the threaded paths on small
// inputs. The output never depends on it.
unsigned ThreadsForWork(uint64_t work, unsigned workers, uint64_t minWork = kMinThreadWork);

// An estimate of work made in floating point, as a count that saturates
// rather than overflows (sizes are not checked against their limits yet).
inline uint64_t WorkFrom(double work) {
  return work >= 0x1p63 ? UINT64_MAX : static_cast<uint64_t>(work);
}

// The processors this process may run on, from 1 to kMaxWorkers. It asks the
// system, which may read /sys: call it once when the run starts and pass the
// count down.
unsigned MachineWorkers();

// Threads started for one parallel section, joined when it ends.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Runs body() on a new thread. False when none could be started (no
  // memory or no thread left): the caller then does that work itself. body
  // must not throw; it catches its own allocation failures.
  bool start(std::function<void()> body) noexcept;

  // Waits for every started thread.
  void join() noexcept;

 private:
  std::vector<std::thread> threads_;
};

// Runs fn(part, begin, end) over [0, count) cut into at most `threads`
// contiguous ranges, part numbering them from 0, one per thread; the calling
// thread takes the first range and the call returns when every range is
// done. A thread that cannot be started leaves its range to the calling
// thread, so the work is always done. Fails with outOfMemory() when fn ran
// out of memory in any range (the other ranges still run to their end).
Result<void> parallelFor(size_t count, unsigned threads,
                         const std::function<void(size_t part, size_t begin, size_t end)>& fn);

}  // namespace ostrel
