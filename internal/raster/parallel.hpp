// Splitting a loop over worker threads.
#pragma once

#include <cstddef>
#include <functional>

namespace ostrel::raster {

// Largest number of threads the resampler starts on its own.
inline constexpr unsigned kMaxThreads = 8;

// The hardware's thread count, at least 1 and at most kMaxThreads.
unsigned hardwareThreads();

// Runs fn(part, begin, end) over [0, count) cut into at most `threads`
// contiguous ranges, part numbering them from 0, one per thread; the calling thread takes the first
// range and the call returns when every range is done. A thread that cannot be started leaves its
// range to the calling thread, so the work is always done. fn must not throw: give it buffers
// allocated before the call.
void parallelFor(size_t count, unsigned threads,
                 const std::function<void(size_t part, size_t begin, size_t end)>& fn);

}  // namespace ostrel::raster
