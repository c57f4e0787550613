#include "base/error.hpp"
#include "tiff/ycbcr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ostrel::tiff {
namespace {

constexpr int kFractionBits = 16;
constexpr int32_t kHalf = int32_t{1} << (kFractionBits - 1);

// A coefficient of at most 2 with 16 fraction bits, rounded.
int32_t fixed(double x) { return static_cast<int32_t>(x * (1 << kFractionBits) + 0.5); }

// Code c on a scale where `foot` maps to 0 and `head` to `range`; the foot
// is cut to an integer first and equal ends divide by 1, as libtiff does.
// Kept within +-4096 so that the tables' sums cannot overflow.
int32_t scaled(int32_t c, float foot, float head, float range) {
  const float span = head - foot != 0 ? head - foot : 1.0f;
  const float v = static_cast<float>(int64_t{c} - static_cast<int32_t>(foot)) * range / span;
  return static_cast<int32_t>(v > 4096.0f ? 4096.0f : v >= -4096.0f ? v : -4096.0f);
}

bool codeInRange(float f) {
  return f > static_cast<float>(-0x7FFFFFFF + 128) && f < static_cast<float>(0x7FFFFFFF - 128);
}

}  // namespace

YCbCrToRgb JfifYCbCr() {
  YCbCrToRgb t;
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t x = i - 128;
    t.luma[i] = i;
    t.crToR[i] = (fixed(1.40200) * x + kHalf) >> kFractionBits;
    t.cbToB[i] = (fixed(1.77200) * x + kHalf) >> kFractionBits;
    t.crToG[i] = -fixed(0.71414) * x;
    t.cbToG[i] = -fixed(0.34414) * x + kHalf;
  }
  return t;
}

Result<YCbCrToRgb> CustomYCbCr(const std::array<float, 3>& weights, const std::array<float, 6>& reference) {
  if (!(weights[1] != 0) || std::isnan(weights[0]) || std::isnan(weights[2])) {
    return fail("YCbCrCoefficients with a green weight of 0");
  }
  for (float f : reference) {
    if (!codeInRange(f)) return fail("ReferenceBlackWhite code out of range");
  }
  // Products of the weights in single precision, each kept within [0, 2]:
  // R = Y + f1 Cr, G = Y - f2 Cr - f4 Cb, B = Y + f3 Cb.
  auto within = [](float f) { return std::isnan(f) || f < 0 ? 0.0f : std::min(f, 2.0f); };
  const float f1 = 2 - 2 * weights[0];
  const float f2 = weights[0] * f1 / weights[1];
  const float f3 = 2 - 2 * weights[2];
  const float f4 = weights[2] * f3 / weights[1];
  const int32_t d1 = fixed(within(f1));
  const int32_t d2 = -fixed(within(f2));
  const int32_t d3 = fixed(within(f3));
  const int32_t d4 = -fixed(within(f4));
  YCbCrToRgb t;
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t x = i - 128;
    const int32_t cr = scaled(x, reference[4] - 128.0f, reference[5] - 128.0f, 127);
    const int32_t cb = scaled(x, reference[2] - 128.0f, reference[3] - 128.0f, 127);
    t.crToR[i] = (d1 * cr + kHalf) >> kFractionBits;
    t.cbToB[i] = (d3 * cb + kHalf) >> kFractionBits;
    t.crToG[i] = d2 * cr;
    t.cbToG[i] = d4 * cb + kHalf;
    t.luma[i] = scaled(i, reference[0], reference[1], 255);
  }
  return t;
}

}  // namespace ostrel::tiff
