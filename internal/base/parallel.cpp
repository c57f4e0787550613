#include "base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "base/error.hpp"

namespace ostrel {

unsigned MachineWorkers() {
  // The affinity mask honours taskset and cgroup cpusets, which the count of
  // online processors does not.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned count = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::clamp(count, 1u, kMaxWorkers);
}

unsigned ThreadsForWork(uint64_t work, unsigned workers, uint64_t minWork) {
  workers = std::max(workers, 1u);
  if (minWork == 0) return workers;
  return static_cast<unsigned>(std::clamp<uint64_t>(work / minWork, 1, workers));
}

namespace {

// Threads started for one parallel section, joined when it ends.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Room for `count` threads, so that start() allocates only the thread.
  void reserve(size_t count) { threads_.reserve(count); }

  // Runs body() on a new thread. False when none could be started (no
  // memory or no thread left): the caller then does that work itself.
  bool start(std::function<void()> body) noexcept {
    try {
      threads_.emplace_back(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void join() noexcept {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// The failure of the lowest-numbered item among those recorded, whatever
// order they are recorded in.
class FirstFailure {
 public:
  // Moving an Error in allocates nothing, so recording cannot fail.
  void record(size_t item, Error error) {
    std::lock_guard lock(mutex_);
    if (item >= item_.load()) return;
    error_ = std::move(error);
    item_.store(item);
  }
  // The lowest failed item so far, SIZE_MAX when none.
  size_t item() const { return item_.load(); }
  Result<void> result() {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  std::mutex mutex_;
  std::atomic<size_t> item_{SIZE_MAX};
  std::optional<Error> error_;
};

// Runs one item, its want of memory as its failure. "out of memory" fits
// std::string's own storage: making the error allocates nothing.
template <typename Body>
void runItem(FirstFailure& first, size_t item, Body&& body) {
  Result<void> done;
  try {
    done = body();
  } catch (const std::bad_alloc&) {
    done = outOfMemory();
  }
  if (!done) first.record(item, std::move(done).error());
}

}  // namespace

Result<void> parallelFor(size_t count, unsigned threads, const RangeFn& fn) {
  if (count == 0) return {};
  const size_t parts = std::clamp<size_t>(threads, 1, count);
  auto bound = [&](size_t part) { return count / parts * part + std::min(part, count % parts); };
  FirstFailure first;
  auto run = [&](size_t part) {
    OSTREL_DCHECK(part < parts);
    runItem(first, part, [&] { return fn(part, bound(part), bound(part + 1)); });
  };

  ThreadGroup workers;
  std::vector<size_t> leftOver;  // ranges whose thread could not start
  try {
    workers.reserve(parts - 1);
    leftOver.reserve(parts - 1);
  } catch (const std::bad_alloc&) {
    for (size_t part = 0; part < parts; ++part) run(part);
    return first.result();
  }
  for (size_t part = 1; part < parts; ++part) {
    if (!workers.start([&run, part] { run(part); })) leftOver.push_back(part);
  }
  run(0);
  for (size_t part : leftOver) run(part);
  workers.join();
  return first.result();
}

Result<void> parallelInOrder(size_t count, unsigned threads, size_t window,
                             const std::function<Result<void>(unsigned, size_t)>& work,
                             const std::function<Result<void>(size_t)>& take) {
  if (count == 0) return {};
  window = std::max<size_t>(window, 1);
  // More threads than items in flight would only wait.
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::min(count, window)));
  FirstFailure first;
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextToClaim = 0, nextToTake = 0;
  bool stop = false;
  std::vector<char> done;  // per slot: its item is made and not yet taken
  ThreadGroup workers;
  try {
    done.assign(window, 0);
    workers.reserve(threads - 1);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  // Under the lock.
  auto claimable = [&] {
    return nextToClaim < count && nextToClaim - nextToTake < window && nextToClaim < first.item();
  };
  // Makes one claimed item; the lock is held on entry and on return.
  auto make = [&](std::unique_lock<std::mutex>& lock, unsigned worker) {
    const size_t item = nextToClaim++;
    lock.unlock();
    bool made = false;
    runItem(first, item, [&]() -> Result<void> {
      OSTREL_TRY(work(worker, item));
      made = true;
      return {};
    });
    lock.lock();
    if (made) done[item % window] = 1;
    changed.notify_all();
  };
  for (unsigned worker = 1; worker < threads; ++worker) {
    workers.start([&, worker] {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return stop || claimable() || nextToClaim >= std::min(count, first.item()); });
        if (!claimable()) return;
        make(lock, worker);
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    while (nextToTake < count && nextToTake < first.item()) {
      if (done[nextToTake % window] != 0) {
        const size_t item = nextToTake;
        lock.unlock();
        runItem(first, item, [&] { return take(item); });
        lock.lock();
        done[item % window] = 0;
        ++nextToTake;
        changed.notify_all();
      } else if (claimable()) {
        make(lock, 0);
      } else {
        changed.wait(lock);
      }
    }
    stop = true;
    changed.notify_all();
  }
  workers.join();
  return first.result();
}

}  // namespace ostrel
