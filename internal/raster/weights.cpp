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
[[gnu::always_inline]] inline bool quantise(const double* w, size_t n, double sum, int shift,
                                            const Precision& precision, int32_t* q) {
  const double unit = std::ldexp(1.0, shift) / sum;
  // std::round (halves away from zero) of each scaled weight, which must
  // come out below 2^31 in magnitude, as it does exactly when the scaled
  // weight is below 2^31 - 1/2: truncated by the conversion, then moved on
  // where the exact remainder reaches a half, in a loop that vectorises.
  int64_t misfits = 0;
  for (size_t i = 0; i < n; ++i) {
    double v = w[i] * unit;
    const bool ok = std::fabs(v) < 2147483647.5;
    misfits += ok ? 0 : 1;
    v = ok ? v : 0;
    const auto t = static_cast<int32_t>(v);
    const double rest = v - static_cast<double>(t);
    q[i] = t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
  }
  if (misfits != 0) return false;
  // The first weight of the largest magnitude takes the residue.
  int64_t total = 0;
  int32_t most = 0;
  for (size_t i = 0; i < n; ++i) {
    total += q[i];
    most = std::max(most, std::abs(q[i]));
  }
  size_t largest = 0;
  while (std::abs(q[largest]) != most) ++largest;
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

// Where AVX2 is at hand its vector units take the weighing's loops (the
// lanes below, and the rounding, which SSE2 cannot convert in vectors);
// either way every value is the same. ThreadSanitizer builds keep the
// baseline, as the resampler's loops do.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define OSTREL_WEIGH_AVX2 1
// Called while statics are set up, so the processor is probed first.
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = hasAvx2();
[[gnu::target("avx2")]] bool quantiseAvx2(const double* w, size_t n, double sum, int shift,
                                          const Precision& precision, int32_t* q) {
  return quantise(w, n, sum, shift, precision, q);
}
#else
constexpr bool kAvx2 = false;
#endif

bool quantiseAny(const double* w, size_t n, double sum, int shift, const Precision& precision,
                 int32_t* q) {
#ifdef OSTREL_WEIGH_AVX2
  if (kAvx2) return quantiseAvx2(w, n, sum, shift, precision, q);
#endif
  return quantise(w, n, sum, shift, precision, q);
}

// The shift of one output index whose n unrounded weights w sum to `sum`,
// `positive` of it positive, and its integer weights in q.
Result<int> settleShift(const double* w, size_t n, double sum, double positive,
                        const Precision& precision, int32_t* q) {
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
    if (quantiseAny(w, n, sum, shift, precision, q)) return shift;
  }
  return fail("filter weights out of range");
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
  OSTREL_ASSIGN_OR_RETURN(const int shift, settleShift(w, n, sum, positive, precision, q));
  return IndexWeights{first, shift};
}

namespace {

// L doubles in one vector value: each operator acts on every lane alone.
template <size_t L>
struct LaneVector;
template <>
struct LaneVector<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct LaneVector<4> {
  typedef double type __attribute__((vector_size(32)));
};

// The unrounded weights of up to L output indices side by side, one a lane:
// every lane takes indexWeights' steps in its order, each an IEEE operation
// on its own value (never contracted: the file is built without), so the
// weights are bit for bit the same. Lane g starts at `offsets[g]` (p - t0)
// and writes w from g * taps on; lanes from `count` on are spare.
template <size_t L>
[[gnu::always_inline]] inline void laneWeights(const Axis& axis, const double* offsets, size_t count,
                                               double* w, double* sums, double* positives) {
  using Lanes = typename LaneVector<L>::type;
  const size_t n = axis.taps;
  const Lanes zero{};
  Lanes offset = zero;
  for (size_t g = 0; g < L; ++g) offset[g] = offsets[g < count ? g : 0];
  constexpr size_t kResync = 64;  // as indexWeights
  const double pi = std::numbers::pi, f = axis.stretch;
  const double stepCos = std::cos(pi * f), stepSin = std::sin(pi * f);
  const double stepCos3 = std::cos(pi * f / 3), stepSin3 = std::sin(pi * f / 3);
  const Lanes one = zero + 1.0, three = zero + 3.0;
  Lanes sin1 = zero, cos1 = zero, sin3 = zero, cos3 = zero, sum = zero, positive = zero;
  for (size_t i = 0; i < n; ++i) {
    const Lanes x = (offset - static_cast<double>(i)) * f;
    if (i % kResync == 0) {
      // Spare lanes stay at zero: their sums are never read.
      for (size_t g = 0; g < count; ++g) {
        sin1[g] = std::sin(pi * x[g]), cos1[g] = std::cos(pi * x[g]);
        sin3[g] = std::sin(pi * x[g] / 3), cos3[g] = std::cos(pi * x[g] / 3);
      }
    }
    const Lanes inside = 3 * sin1 * sin3 / ((pi * x) * (pi * x));
    Lanes wi = ((x > -three) & (x < three)) ? inside : zero;
    wi = x == zero ? one : wi;
    sum += wi;
    positive += wi < zero ? zero : wi;  // std::max(wi, 0.0)
    for (size_t g = 0; g < count; ++g) w[g * n + i] = wi[g];
    const Lanes s1 = sin1 * stepCos - cos1 * stepSin, s3 = sin3 * stepCos3 - cos3 * stepSin3;
    cos1 = cos1 * stepCos + sin1 * stepSin;
    cos3 = cos3 * stepCos3 + sin3 * stepSin3;
    sin1 = s1;
    sin3 = s3;
  }
  for (size_t g = 0; g < count; ++g) {
    sums[g] = sum[g];
    positives[g] = positive[g];
  }
}

// Four lanes where AVX2 holds them in one register each, else two, which
// SSE2 does; more lanes than registers hold run slower than one index.
using LaneFn = void (*)(const Axis&, const double*, size_t, double*, double*, double*);
#ifdef OSTREL_WEIGH_AVX2
[[gnu::target("avx2")]] void laneWeightsAvx2(const Axis& axis, const double* offsets, size_t count,
                                             double* w, double* sums, double* positives) {
  laneWeights<4>(axis, offsets, count, w, sums, positives);
}
#endif
void laneWeightsBase(const Axis& axis, const double* offsets, size_t count, double* w, double* sums,
                     double* positives) {
  laneWeights<2>(axis, offsets, count, w, sums, positives);
}
struct LaneChoice {
  LaneFn fn = laneWeightsBase;
  size_t lanes = 2;
};
LaneChoice pickLanes() {
#ifdef OSTREL_WEIGH_AVX2
  if (kAvx2) return {laneWeightsAvx2, 4};
#endif
  return {};
}
const LaneChoice kLaneChoice = pickLanes();

// indexWeights of output indices k0 .. k0 + count - 1 (2 <= count <=
// kWeighLanes), side by side. Index k0 + g weighs into q and w from
// g * taps on.
Result<void> groupWeights(const Axis& axis, const Precision& precision, size_t k0, size_t count,
                          int32_t* q, double* w, IndexWeights* out) {
  const size_t n = axis.taps;
  double offsets[kWeighLanes];
  for (size_t g = 0; g < count; ++g) {
    double p = 0;
    const auto first = firstTap(axis, k0 + g, p);
    if (!first) {
      // One at a time, so that the first failure in order is the one given.
      for (size_t i = 0; i < count; ++i) {
        OSTREL_ASSIGN_OR_RETURN(out[i], indexWeights(axis, precision, k0 + i, q + i * n, w + i * n));
      }
      return {};
    }
    out[g].first = *first;
    offsets[g] = p - static_cast<double>(*first);
  }
  double sums[kWeighLanes], positives[kWeighLanes];
  const LaneChoice& lanes = kLaneChoice;
  for (size_t g0 = 0; g0 < count; g0 += lanes.lanes) {
    const size_t m = std::min(lanes.lanes, count - g0);
    lanes.fn(axis, offsets + g0, m, w + g0 * n, sums + g0, positives + g0);
  }
  for (size_t g = 0; g < count; ++g) {
    OSTREL_ASSIGN_OR_RETURN(out[g].shift,
                            settleShift(w + g * n, n, sums[g], positives[g], precision, q + g * n));
  }
  return {};
}

// Slot j of `chunk` from the weights q of its index: taps that read a
// clamped index merged into the edge sample they read.
void foldIndex(const Axis& axis, WeightChunk& chunk, size_t j, const IndexWeights& iw, const int32_t* q) {
  const size_t n = axis.taps;
  const size_t lo = clampIndex(iw.first, axis.srcLen);
  const size_t hi = clampIndex(iw.first + static_cast<int64_t>(n) - 1, axis.srcLen);
  int32_t* folded = chunk.weights.data() + j * n;
  if (static_cast<int64_t>(lo) == iw.first && hi - lo + 1 == n) {
    std::copy(q, q + n, folded);  // no tap clamped
  } else {
    std::fill(folded, folded + n, 0);
    for (size_t i = 0; i < n; ++i) folded[clampIndex(iw.first + static_cast<int64_t>(i), axis.srcLen) - lo] += q[i];
  }
  chunk.start[j] = lo;
  chunk.length[j] = static_cast<uint32_t>(hi - lo + 1);
  chunk.shift[j] = static_cast<uint8_t>(iw.shift);
}

}  // namespace

size_t chunkLength(const Axis& axis, size_t k0, size_t maxEntries, size_t maxSpan) {
  const size_t byTable = std::max<size_t>(1, maxEntries / axis.taps);
  // Output index k reads source indices from about k * s on; allow maxSpan
  // source samples besides the n of the last index.
  const size_t bySpan = std::max<size_t>(
      1, static_cast<size_t>(std::min(static_cast<double>(maxSpan) / axis.scale, 0x1p62)));
  OSTREL_DCHECK(k0 < axis.outLen);
  return std::min({byTable, bySpan, axis.outLen - k0});
}

Result<void> weighRange(const Axis& axis, const Precision& precision, WeightChunk& chunk, size_t j0,
                        size_t j1, size_t lanes, int32_t* q, double* w) {
  OSTREL_DCHECK(lanes >= 1 && lanes <= kWeighLanes && j1 <= chunk.start.size());
  const size_t n = axis.taps;
  IndexWeights iw[kWeighLanes];
  for (size_t j = j0; j < j1; j += lanes) {
    const size_t count = std::min(lanes, j1 - j);
    if (count == 1) {
      OSTREL_ASSIGN_OR_RETURN(iw[0], indexWeights(axis, precision, chunk.k0 + j, q, w));
    } else {
      OSTREL_TRY(groupWeights(axis, precision, chunk.k0 + j, count, q, w, iw));
    }
    for (size_t g = 0; g < count; ++g) foldIndex(axis, chunk, j + g, iw[g], q + g * n);
  }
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
  const size_t lanes = std::min(kWeighLanes, count);
  std::vector<int32_t> q(n * lanes * threads);
  std::vector<double> w(n * lanes * threads);
  // The first index that cannot be weighed gives the error, on any number
  // of threads.
  OSTREL_TRY(parallelFor(count, threads, [&](size_t part, size_t j0, size_t j1) -> Result<void> {
    return weighRange(axis, precision, chunk, j0, j1, lanes, q.data() + part * n * lanes,
                      w.data() + part * n * lanes);
  }));
  chunk.spanBegin = chunk.start.front();
  chunk.spanEnd = chunk.start.back() + chunk.length.back();
  return {};
}

}  // namespace ostrel::raster
