#include "base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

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

bool ThreadGroup::start(std::function<void()> body) noexcept {
  try {
    threads_.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ThreadGroup::join() noexcept {
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

Result<void> parallelFor(size_t count, unsigned threads,
                         const std::function<void(size_t, size_t, size_t)>& fn) {
  if (count == 0) return {};
  const size_t parts = std::clamp<size_t>(threads, 1, count);
  auto bound = [&](size_t part) { return count / parts * part + std::min(part, count % parts); };
  std::atomic<bool> ranOut{false};
  // The body of every range, on whichever thread runs it.
  auto run = [&](size_t part) {
    try {
      fn(part, bound(part), bound(part + 1));
    } catch (const std::bad_alloc&) {
      ranOut = true;
    }
  };

  ThreadGroup workers;
  std::vector<size_t> leftOver;  // ranges whose thread could not start
  try {
    leftOver.reserve(parts - 1);
  } catch (const std::bad_alloc&) {
    for (size_t part = 0; part < parts; ++part) run(part);
    if (ranOut) return outOfMemory();
    return {};
  }
  for (size_t part = 1; part < parts; ++part) {
    if (!workers.start([&run, part] { run(part); })) leftOver.push_back(part);
  }
  run(0);
  for (size_t part : leftOver) run(part);
  workers.join();
  if (ranOut) return outOfMemory();
  return {};
}

}  // namespace ostrel
