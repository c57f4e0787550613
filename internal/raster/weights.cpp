#include "raster/weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/check.hpp"
#include "base/error.hpp"
#include "base/parallel.hpp"

namespace ostrel::raster {

Result<Axis> makeAxis(double scale, size_t srcLen, size_t outLen) {
  if (!(scale > 0) || !std::isfinite(scale) || srcLen == 0) {
    return fail("invalid resampling factor");
  }
  const double widen = std::max(std::ceil(scale), 1.0);
  if (widen > static_cast<double>(kMaxTaps / 6)) return fail("reduction factor too large");
  Axis axis;
  axis.scale = scale;
  axis.stretch = std::min(1 / scale, 1.0);
  axis.taps = 6 * static_cast<size_t>(widen);
  axis.srcLen = srcLen;
  axis.outLen = outLen;
  return axis;
}

namespace {

// Rough nanoseconds of weighing one tap (a sine or two, a division), for
// deciding how many threads a table is worth.
constexpr uint64_t kNanosPerWeight = 32;

// t0 of output index k. p lies in [-0.5, outLen * s), which the fitted sizes
// keep far inside int64; the check guards the conversion all the same.
Result<int64_t> firstTap(const Axis& axis, size_t k, double& p) {
  p = (static_cast<double>(k) + 0.5) * axis.scale - 0.5;
  if (!(std::fabs(p) < 0x1p62)) return fail("resampling position out of range");
  return static_cast<int64_t>(std::trunc(p)) - static_cast<int64_t>(axis.taps / 2) + 1;
}

// Rounds w[i] / sum to `shift` fractional bits, moves the rounding residue
// onto the largest weight so the integers sum to 2^shift, and checks the
// accumulator bound. False when this shift does not fit.
bool quantise(const double* w, size_t n, double sum, int shift, const Precision& precision,
              int32_t* q) {
  const double unit = std::ldexp(1.0, shift) / sum;
  int64_t total = 0;
  size_t largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = std::round(w[i] * unit);
    if (!(std::fabs(v) < 0x1p31)) return false;
    q[i] = static_cast<int32_t>(v);
    total += q[i];
    if (std::abs(q[i]) > std::abs(q[largest])) largest = i;
  }
  const int64_t fixed = int64_t{q[largest]} + ((int64_t{1} << shift) - total);
  if (fixed > INT32_MAX || fixed < INT32_MIN) return false;
  q[largest] = static_cast<int32_t>(fixed);

  int64_t positive = 0, negative = 0;
  for (size_t i = 0; i < n; ++i) (q[i] > 0 ? positive : negative) += q[i];
  // Merged edge weights are sums of some of these, so they fit int32 too.
  if (positive > INT32_MAX || -negative > INT32_MAX) return false;
  const int64_t half = int64_t{1} << (shift - 1);
  return positive <= (precision.accLimit - half) / precision.maxSample &&
         -negative <= precision.accLimit / precision.maxSample;
}

}  // namespace

Result<IndexWeights> indexWeights(const Axis& axis, const Precision& precision, size_t k,
                                  int32_t* q, double* w) {
  double p = 0;
  OSTREL_ASSIGN_OR_RETURN(const int64_t first, firstTap(axis, k, p));
  const size_t n = axis.taps;
  double sum = 0;
  // p - t0 is small and exact enough in double; the taps step by 1.
  const double offset = p - static_cast<double>(first);
  // L(x) = 3 sin(pi x) sin(pi x / 3) / (pi x)^2 at x = (offset - i) f. Both
  // sines advance by a fixed angle per tap, so they are rotated rather than
  // recomputed, and taken afresh every kResync taps to keep the error far
  // below the weights' resolution (2^-23). Large reductions take thousands
  // of taps per output sample.
  constexpr size_t kResync = 64;
  const double pi = std::numbers::pi, f = axis.stretch;
  const double stepCos = std::cos(pi * f), stepSin = std::sin(pi * f);
  const double stepCos3 = std::cos(pi * f / 3), stepSin3 = std::sin(pi * f / 3);
  double sin1 = 0, cos1 = 0, sin3 = 0, cos3 = 0, positive = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = (offset - static_cast<double>(i)) * f;
    if (i % kResync == 0) {
      sin1 = std::sin(pi * x), cos1 = std::cos(pi * x);
      sin3 = std::sin(pi * x / 3), cos3 = std::cos(pi * x / 3);
    }
    if (x == 0) {
      w[i] = 1;
    } else if (x > -3 && x < 3) {
      w[i] = 3 * sin1 * sin3 / ((pi * x) * (pi * x));
    } else {
      w[i] = 0;
    }
    sum += w[i];
    positive += std::max(w[i], 0.0);
    // sin(a - d) = sin a cos d - cos a sin d; cos(a - d) = cos a cos d + sin a sin d.
    const double s1 = sin1 * stepCos - cos1 * stepSin, s3 = sin3 * stepCos3 - cos3 * stepSin3;
    cos1 = cos1 * stepCos + sin1 * stepSin;
    cos3 = cos3 * stepCos3 + sin3 * stepSin3;
    sin1 = s1;
    sin3 = s3;
  }
  if (!(sum > 0)) return fail("degenerate filter weights");
  // Start at the largest shift the unrounded weights allow; rounding may
  // still cost one more.
  int start = precision.maxShift;
  const double limit = static_cast<double>(precision.accLimit);
  while (start > 1 &&
         static_cast<double>(precision.maxSample) * positive / sum * std::ldexp(1.0, start) >
             limit) {
    --start;
  }
  for (int shift = start; shift >= 1; --shift) {
    if (quantise(w, n, sum, shift, precision, q)) return IndexWeights{first, shift};
  }
  return fail("filter weights out of range");
}

size_t chunkLength(const Axis& axis, size_t k0, size_t maxEntries, size_t maxSpan) {
  const size_t byTable = std::max<size_t>(1, maxEntries / axis.taps);
  // Output index k reads source indices from about k * s on; allow maxSpan
  // source samples besides the n of the last index.
  const size_t bySpan = std::max<size_t>(
      1, static_cast<size_t>(std::min(static_cast<double>(maxSpan) / axis.scale, 0x1p62)));
  OSTREL_DCHECK(k0 < axis.outLen);
  return std::min({byTable, bySpan, axis.outLen - k0});
}

Result<void> weighIndex(const Axis& axis, const Precision& precision, WeightChunk& chunk, size_t j,
                        int32_t* q, double* w) {
  const size_t n = axis.taps;
  OSTREL_ASSIGN_OR_RETURN(const IndexWeights iw, indexWeights(axis, precision, chunk.k0 + j, q, w));
  const size_t lo = clampIndex(iw.first, axis.srcLen);
  const size_t hi = clampIndex(iw.first + static_cast<int64_t>(n) - 1, axis.srcLen);
  int32_t* folded = chunk.weights.data() + j * n;
  std::fill(folded, folded + n, 0);
  for (size_t i = 0; i < n; ++i) folded[clampIndex(iw.first + static_cast<int64_t>(i), axis.srcLen) - lo] += q[i];
  chunk.start[j] = lo;
  chunk.length[j] = static_cast<uint32_t>(hi - lo + 1);
  chunk.shift[j] = static_cast<uint8_t>(iw.shift);
  return {};
}

Result<void> buildChunk(const Axis& axis, const Precision& precision, size_t k0, size_t count,
                        WeightChunk& chunk, unsigned threads) {
  OSTREL_DCHECK(count >= 1 && k0 + count <= axis.outLen);
  const size_t n = axis.taps;
  chunk.k0 = k0;
  chunk.count = count;
  chunk.start.resize(count);
  chunk.length.resize(count);
  chunk.shift.resize(count);
  chunk.weights.resize(count * n);
  threads = static_cast<unsigned>(std::min<size_t>(ThreadsForWork(count * n * kNanosPerWeight, threads), count));
  std::vector<int32_t> q(n * threads);
  std::vector<double> w(n * threads);
  // The first index that cannot be weighed gives the error, on any number
  // of threads.
  OSTREL_TRY(parallelFor(count, threads, [&](size_t part, size_t j0, size_t j1) -> Result<void> {
    for (size_t j = j0; j < j1; ++j) {
      OSTREL_TRY(weighIndex(axis, precision, chunk, j, q.data() + part * n, w.data() + part * n));
    }
    return {};
  }));
  chunk.spanBegin = chunk.start.front();
  chunk.spanEnd = chunk.start.back() + chunk.length.back();
  return {};
}

}  // namespace ostrel::raster
