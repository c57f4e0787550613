/*
 * Rounds a buffer's address range inward to page boundaries and passes it to madvise, whose result
 * callers never see.
 */
#include "base/memory.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostrel {

void adviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // Rounding inward leaves neighbouring memory out: 3 MiB starting at address 1 MiB gives 2 to 4
  // MiB, one huge page.
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (bytes < kHuge || first >= last) return;
  // Advice only: failure leaves ordinary pages, which work as well.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void prepareToWrite(void* p, size_t bytes) {
  // Comes first because populating faults the pages in, and the advice is meant for untouched
  // memory.
  adviseHugePages(p, bytes);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Kernels before 5.14 refuse it.
  constexpr size_t kMinBytes = size_t{64} << 10;
  constexpr size_t kMaxBytes = size_t{16} << 20;
  constexpr uintptr_t kPage = 4096;
  if (bytes < kMinBytes || bytes > kMaxBytes) return;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // madvise needs a page-aligned start; partial pages at either end fault on first touch.
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (first < last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace ostrel
