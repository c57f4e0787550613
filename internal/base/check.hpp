// Internal invariants: what one layer relies on another to have made true
// (a band in order, a row in range). A failed check is a logic slip in this
// program, never a property of the input, so it aborts at once with where it
// failed. Checks are on in debug, sanitizer and fuzz builds (OSTREL_DCHECKS)
// and compiled out of release builds, whose inputs the layers above have
// already validated.
#pragma once

#if defined(OSTREL_DCHECKS)
#include <cstdio>
#include <cstdlib>

namespace ostrel::detail {
[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: internal check failed: %s\n", file, line, condition);
  std::abort();
}
}  // namespace ostrel::detail

#define OSTREL_DCHECK(condition) \
  ((condition) ? (void)0 : ::ostrel::detail::checkFailed(#condition, __FILE__, __LINE__))
#else
// The condition is still parsed and its names used, so that a check cannot
// rot unseen in release builds; it is never evaluated.
#define OSTREL_DCHECK(condition) ((void)sizeof(!(condition)))
#endif
