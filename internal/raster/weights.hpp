// Lanczos-3 weight tables in fixed point, shared by the fast resampler and
// its plain reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace ostrel::raster {

// One axis of a resampling: srcLen samples become outLen samples.
struct Axis {
  double scale = 1;    // s: source pixels per output pixel
  double stretch = 1;  // f = min(1 / s, 1)
  size_t taps = 6;     // n = 6 * max(ceil(s), 1)
  size_t srcLen = 0;   // at least 1
  size_t outLen = 0;
};

// Most taps one output sample may take: a factor of over 11 million, far
// beyond what a preview within the raster limits can need.
inline constexpr size_t kMaxTaps = size_t{1} << 26;

Result<Axis> makeAxis(double scale, size_t srcLen, size_t outLen);

// Source index i clamped to [0, len - 1]: taps before the first sample read
// the first, taps past the last read the last. len >= 1.
inline size_t clampIndex(int64_t i, size_t len) {
  return static_cast<size_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(len) - 1));
}

// Sample range and accumulator of a working precision. Integer weights of
// one output sample sum to exactly 2^shift, so a uniform input stays exactly
// uniform; shift is chosen per output sample, at most maxShift and as large
// as keeps every partial sum within accLimit:
//   maxSample * (sum of positive weights) + 2^(shift - 1) <= accLimit
//   maxSample * (sum of negative weights) >= -accLimit.
struct Precision {
  int maxShift;
  int64_t maxSample;
  int64_t accLimit;
};
// 8-bit work in int32 sums. The positive weights add up to at least 2^shift
// and 255 * 2^24 exceeds INT32_MAX, so 23 is the most an 8-bit table can use.
inline constexpr Precision kPrecision8{23, 255, INT32_MAX};
// 16-bit work in double sums of integer products, exact while below 2^53.
inline constexpr Precision kPrecision16{30, 65535, int64_t{1} << 53};

// The n weights of output index k exactly as the filter defines them: tap i
// reads source index clamp(first + i, 0, srcLen - 1) with weight
// L((p - first - i) * f), L(x) = sinc(x) sinc(x / 3) for -3 < x < 3, else 0,
// p = (k + 0.5) * s - 0.5. q receives axis.taps integer weights; w is
// scratch for as many doubles.
struct IndexWeights {
  int64_t first = 0;  // t0 = trunc(p) - n / 2 + 1
  int shift = 0;
};
Result<IndexWeights> indexWeights(const Axis& axis, const Precision& precision, size_t k,
                                  int32_t* q, double* w);

// Weights of output indices [k0, k0 + count) with the taps that read a
// clamped index merged into the edge sample they read, so that every tap
// reads inside the source. Integer sums make this exact.
struct WeightChunk {
  size_t k0 = 0;
  size_t count = 0;
  std::vector<size_t> start;     // first source index read
  std::vector<uint32_t> length;  // taps read from start on
  std::vector<int32_t> weights;  // axis.taps entries per output index
  std::vector<uint8_t> shift;
  size_t spanBegin = 0, spanEnd = 0;  // source indices any tap reads
};

// How many output indices from k0 on one chunk holds: at least one, at most
// maxEntries / n, and few enough that its source span stays near maxSpan.
size_t chunkLength(const Axis& axis, size_t k0, size_t maxEntries, size_t maxSpan);

// Output indices weighed side by side: the weighing of one is a chain of
// dependent steps (the sines are rotated tap by tap), so several chains at
// once keep the processor busy.
inline constexpr size_t kWeighLanes = 4;

// Weighs output indices chunk.k0 + j, j in [j0, j1), into their slots of
// `chunk`, whose storage holds them already, `lanes` (1 to kWeighLanes) at
// a time; q and w are scratch of lanes * axis.taps entries. Each index gets
// exactly indexWeights' weights, and the first index that cannot be
// weighed gives the error. Allocates nothing.
Result<void> weighRange(const Axis& axis, const Precision& precision, WeightChunk& chunk, size_t j0,
                        size_t j1, size_t lanes, int32_t* q, double* w);

// Fills `chunk` (reusing its storage) for [k0, k0 + count), on up to
// `threads` threads when the table is large.
Result<void> buildChunk(const Axis& axis, const Precision& precision, size_t k0, size_t count,
                        WeightChunk& chunk, unsigned threads = 1);

}  // namespace ostrel::raster
