// Makes a chosen operator new of a test program throw std::bad_alloc, so
// that tests can check that running out of memory ends in an error.
//
// This header defines the program's replacement allocation functions:
// include it in exactly one source file of each test executable.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace ostrel::testing {

inline std::atomic<bool> gFailingArmed{false};
inline std::atomic<long> gAllocationsLeft{0};

// While alive, lets `successes` allocations through (on any thread) and
// fails the one after; later ones succeed again.
class FailAllocationAfter {
 public:
  explicit FailAllocationAfter(long successes) : start_(successes) {
    gAllocationsLeft = successes;
    gFailingArmed = true;
  }
  ~FailAllocationAfter() { gFailingArmed = false; }
  FailAllocationAfter(const FailAllocationAfter&) = delete;
  FailAllocationAfter& operator=(const FailAllocationAfter&) = delete;

  // Allocations attempted since construction.
  long attempted() const { return start_ - gAllocationsLeft.load(); }

 private:
  long start_;
};

// Runs `call` with the k-th allocation failing, for every k it makes; each
// outcome is checked by `check`. Returns how many runs failed.
template <typename Call, typename Check>
long failEachAllocation(Call call, Check check) {
  long allocations = 0;
  {
    FailAllocationAfter counting(1L << 40);
    (void)call();
    allocations = counting.attempted();
  }
  long failures = 0;
  for (long k = 0; k <= allocations; ++k) {
    auto result = [&] {
      FailAllocationAfter failing(k);
      return call();
    }();
    failures += result ? 0 : 1;
    check(result, k);
  }
  return failures;
}

}  // namespace ostrel::testing

void* operator new(std::size_t size) {
  if (ostrel::testing::gFailingArmed.load() &&
      ostrel::testing::gAllocationsLeft.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Over-aligned buffers (huge-page aligned ones) count and fail alike.
void* operator new(std::size_t size, std::align_val_t align) {
  if (ostrel::testing::gFailingArmed.load() &&
      ostrel::testing::gAllocationsLeft.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::aligned_alloc(static_cast<std::size_t>(align),
                                   (size + static_cast<std::size_t>(align) - 1) & ~(static_cast<std::size_t>(align) - 1))) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
// The std::nothrow forms count and fail alike, and must be replaced with the
// rest: GoogleTest allocates through them, and a library's own forms pair
// with its own delete, not with the free() below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return operator new(size, align, std::nothrow);
}
// GCC takes the free() in a replacement delete for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
