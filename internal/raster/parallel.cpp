/*
 * Cuts an index range into near-equal contiguous pieces and runs them on freshly started threads
 * and the caller, which joins every worker before returning, so fn need only outlive the call.
 */
#include "raster/parallel.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel::raster {

unsigned hardwareThreads() {
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

void parallelFor(size_t count, unsigned threads,
                 const std::function<void(size_t, size_t, size_t)>& fn) {
  if (count == 0) return;
  const size_t parts = std::clamp<size_t>(threads, 1, count);
  // The first count % parts ranges take one extra item: 10 items in 4 parts give bounds 0, 3, 6,
  // 8, 10.
  auto bound = [&](size_t part) { return count / parts * part + std::min(part, count % parts); };

  std::vector<std::thread> workers;
  std::vector<size_t> leftOver;  // ranges whose thread could not start
  try {
    // Reserved before any thread starts, so recording a failed start below cannot itself throw.
    workers.reserve(parts - 1);
    leftOver.reserve(parts - 1);
  } catch (const std::bad_alloc&) {
    fn(0, 0, count);
    return;
  }
  for (size_t part = 1; part < parts; ++part) {
    try {
      workers.emplace_back(std::cref(fn), part, bound(part), bound(part + 1));
    } catch (const std::system_error&) {
      leftOver.push_back(part);
    } catch (const std::bad_alloc&) {
      leftOver.push_back(part);
    }
  }
  fn(0, bound(0), bound(1));
  for (size_t part : leftOver) fn(part, bound(part), bound(part + 1));
  for (auto& worker : workers) worker.join();
}

}  // namespace ostrel::raster
