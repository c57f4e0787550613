// Worker threads: how many the run may use, and the one way work is split
// between them, with one rule for which failure a split run reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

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

// Both ways below split numbered items (ranges, pieces) between threads, the
// calling thread among them, and share one rule for failure: a run fails
// with the failure of the lowest-numbered item that failed, which is the
// failure one thread going through the items in order would meet first, so
// the outcome does not depend on the number of threads. An item that runs
// out of memory fails with outOfMemory(). A thread that cannot be started
// leaves its share to the others: fewer threads make a run slower, never
// different.

using RangeFn = std::function<Result<void>(size_t part, size_t begin, size_t end)>;

// Runs fn(part, begin, end) over [0, count) cut into at most `threads`
// contiguous ranges, part numbering them from 0 in order, one per thread;
// the calling thread takes the first range and the call returns when every
// range is done. Every range runs to its own end, or to its own first
// failure, whatever the others do.
Result<void> parallelFor(size_t count, unsigned threads, const RangeFn& fn);

// The same for a body that cannot fail but for want of memory.
template <typename Fn>
  requires std::is_void_v<std::invoke_result_t<Fn&, size_t, size_t, size_t>>
Result<void> parallelFor(size_t count, unsigned threads, Fn&& fn) {
  return parallelFor(count, threads, RangeFn([&fn](size_t part, size_t begin, size_t end) -> Result<void> {
                       fn(part, begin, end);
                       return {};
                     }));
}

// Items [0, count), each made by work(worker, item) on one of up to
// `threads` threads (worker 0 is the calling thread) and then taken by
// take(item) on the calling thread, in item order. Each thread claims the
// lowest item not yet claimed, and no more than `window` items (at least 1)
// are claimed and not yet taken, so a caller may keep item i's output in
// slot i % window. No item after a failed one is started, and nothing is
// taken after it. Threads are started, and all this allocates is allocated,
// before the first work() or take().
Result<void> parallelInOrder(size_t count, unsigned threads, size_t window,
                             const std::function<Result<void>(unsigned worker, size_t item)>& work,
                             const std::function<Result<void>(size_t item)>& take);

}  // namespace ostrel
