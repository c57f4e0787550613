// The Lanczos-3 resampler: fitted sizes, exactness on uniform previews,
// the fast path (the program's passes, collected whole by the Resample
// oracle) against the plain oracle ResampleReference, threads, and
// accuracy against a double-precision version of the same filter.
#include "raster/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "raster/image.hpp"
#include "raster/pixels.hpp"
#include "raster/weights.hpp"
#include "reference/oracles.hpp"
#include "support/raster_images.hpp"

namespace ostrel::raster {
namespace {

using oracle::Resample;
using oracle::ResampleReference;
using testing::kAllKinds;
using testing::naturalImage;
using testing::randomImage;
using testing::uniformImage;

TEST(FitInto, WorkedExamples) {
  struct Case {
    uint64_t dx, dy, w, h;
    uint64_t wantWidth, wantHeight;
    double wantScale;
    bool unchanged;
  };
  // The scale is the larger of dx / w and dy / h. That side takes the box's size, and the other is
  // divided by the scale, has 0.7 added and is rounded down: 640x480 on 128x128 has scale 5, and
  // 480 / 5 = 96.
  const Case cases[] = {
      {200, 100, 100, 100, 100, 50, 2, false},   // wider: pinned to the width
      {100, 200, 100, 100, 50, 100, 2, false},   // taller: pinned to the height
      {300, 200, 150, 100, 150, 100, 2, false},  // equal ratios fit by height
      {640, 480, 128, 128, 128, 96, 5, false},
      {1000, 103, 100, 100, 100, 11, 10, false},  // 10.3 goes up
      {1000, 102, 100, 100, 100, 10, 10, false},  // 10.2 does not
      {100, 100, 100, 51, 51, 51, 100.0 / 51, false},
      {128, 128, 128, 128, 128, 128, 1, true},
      {256, 128, 256, 256, 256, 128, 1, true},  // pinned width already right
      {1, 1, 100, 100, 100, 100, 0.01, false},
      {200, 100, 1, 1, 1, 1, 200, false},      // floor(0.5 + 0.7) = 1
      {100, 400, 1, 1, 0, 1, 400, false},      // floor(0.25 + 0.7) = 0
      {1000, 2, 100, 100, 100, 0, 10, false},  // floor(0.2 + 0.7) = 0
      {268435456, 1, 1, 1, 1, 0, 268435456, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "x" << c.dy << " on " << c.w << "x" << c.h);
    const Fit fit = FitInto(c.dx, c.dy, c.w, c.h);
    EXPECT_EQ(fit.width, c.wantWidth);
    EXPECT_EQ(fit.height, c.wantHeight);
    EXPECT_EQ(fit.unchanged, c.unchanged);
    // Compares within a few units in the last place, as quotients such as 100.0 / 51 have no exact
    // double.
    EXPECT_DOUBLE_EQ(fit.scale, c.wantScale);
  }
}

// With either side zero there is no ratio to fit by, so the size comes back as given, even a side
// of 4000000000 that is far larger than the box.
TEST(FitInto, EmptyPreviewsAreLeftAsTheyAre) {
  const uint64_t sizes[][2] = {{0, 50}, {50, 0}, {0, 0}, {4000000000, 0}, {0, 4000000000}};
  for (const auto& s : sizes) {
    const Fit fit = FitInto(s[0], s[1], 128, 128);
    EXPECT_TRUE(fit.unchanged);
    EXPECT_EQ(fit.width, s[0]);
    EXPECT_EQ(fit.height, s[1]);
  }
}

TEST(Axis, TapsGrowWithTheReduction) {
  const struct {
    double scale;
    size_t taps;
  } cases[] = {{0.01, 6}, {1, 6}, {1.0001, 12}, {2, 12}, {5, 30}, {200, 1200}, {30000, 180000}};
  for (const auto& c : cases) {
    auto axis = makeAxis(c.scale, 10, 10);
    ASSERT_TRUE(axis) << c.scale;
    EXPECT_EQ(axis->taps, c.taps) << c.scale;
  }
  // Scales that give no usable tap count are errors: 2^40 would ask for six times as many taps,
  // and zero and NaN are not scales at all.
  EXPECT_FALSE(makeAxis(0x1p40, 10, 1));
  EXPECT_FALSE(makeAxis(0, 10, 1));
  EXPECT_FALSE(makeAxis(NAN, 10, 1));
}

// The overflow argument rests on these: integer weights summing to exactly
// 2^shift and partial sums bounded for the largest sample, at every factor.
TEST(Weights, SumExactlyAndStayWithinTheAccumulator) {
  const double scales[] = {0.01, 0.37, 1, 1.01, 2.5, 7, 50, 333.3, 4096, 30000};
  for (const Precision& precision : {kPrecision8, kPrecision16}) {
    for (double s : scales) {
      auto axis = makeAxis(s, 100000, 64);
      ASSERT_TRUE(axis);
      // Both buffers are handed over as bare pointers, so they need room for one entry per tap.
      std::vector<int32_t> q(axis->taps);
      std::vector<double> w(axis->taps);
      // The first two outputs, a middle one and the last of the 64.
      for (size_t k : {size_t{0}, size_t{1}, size_t{31}, size_t{63}}) {
        SCOPED_TRACE(::testing::Message() << "s=" << s << " k=" << k);
        auto iw = indexWeights(*axis, precision, k, q.data(), w.data());
        ASSERT_TRUE(iw);
        int64_t sum = 0, positive = 0, negative = 0;
        for (int32_t v : q) {
          sum += v;
          (v > 0 ? positive : negative) += v;
        }
        // An exact power of two makes a uniform input come back unchanged after the shift, with no
        // drift from rounding the weights.
        EXPECT_EQ(sum, int64_t{1} << iw->shift);
        // Adding the positive and negative weights apart bounds every partial sum, in whatever
        // order the taps are added. The extra term is the half that rounds the final shift, so it
        // belongs to the upper bound only.
        EXPECT_LE(precision.maxSample * positive + (int64_t{1} << (iw->shift - 1)),
                  precision.accLimit);
        EXPECT_GE(precision.maxSample * negative, -precision.accLimit);
        // Enough fraction bits left for the results to be accurate.
        EXPECT_GE(iw->shift, precision.maxShift - 2);
      }
    }
  }
}

// Weighing output indices side by side in vector lanes must give, bit for
// bit, the weights of weighing each alone: a lane fed another's offset, an
// operation reordered or fused, a spare lane's sum read, or a rounding
// that differs from std::round by an ulp would show in some weight. Edge
// indices (merged taps), every group size and both precisions; the axis
// of 3 samples at 0.37 folds nearly every tap.
TEST(Weights, SideBySideAreThoseOfOneAtATime) {
  const struct {
    double scale;
    size_t srcLen, outLen;
  } axes[] = {{0.37, 3, 8}, {1, 40, 40}, {2.5, 100, 40}, {7.3, 1000, 137}, {932.6171875, 955000, 1024},
              {4096, 300000, 70}};
  for (const Precision& precision : {kPrecision8, kPrecision16}) {
    for (const auto& a : axes) {
      auto axis = makeAxis(a.scale, a.srcLen, a.outLen);
      ASSERT_TRUE(axis);
      const size_t n = axis->taps;
      // The expected chunk: each index alone, its clamped taps merged here.
      std::vector<int32_t> q(n), want(a.outLen * n, 0);
      std::vector<double> w(n);
      std::vector<size_t> wantStart(a.outLen);
      for (size_t k = 0; k < a.outLen; ++k) {
        auto iw = indexWeights(*axis, precision, k, q.data(), w.data());
        ASSERT_TRUE(iw);
        wantStart[k] = clampIndex(iw->first, a.srcLen);
        for (size_t i = 0; i < n; ++i) {
          want[k * n + clampIndex(iw->first + static_cast<int64_t>(i), a.srcLen) - wantStart[k]] += q[i];
        }
      }
      for (size_t lanes = 1; lanes <= kWeighLanes; ++lanes) {
        SCOPED_TRACE(::testing::Message() << "s=" << a.scale << " lanes " << lanes);
        WeightChunk chunk;
        chunk.k0 = 0;
        chunk.count = a.outLen;
        chunk.start.resize(a.outLen);
        chunk.length.resize(a.outLen);
        chunk.shift.resize(a.outLen);
        chunk.weights.assign(a.outLen * n, -1);
        std::vector<int32_t> lq(lanes * n);
        std::vector<double> lw(lanes * n);
        ASSERT_TRUE(weighRange(*axis, precision, chunk, 0, a.outLen, lanes, lq.data(), lw.data()));
        EXPECT_EQ(chunk.start, wantStart);
        for (size_t k = 0; k < a.outLen; ++k) {
          for (size_t i = 0; i < chunk.length[k]; ++i) {
            ASSERT_EQ(chunk.weights[k * n + i], want[k * n + i]) << "index " << k << ", tap " << i;
          }
        }
      }
    }
  }
}

// Fits of a 97 x 61 preview, reductions and enlargements.
const uint64_t kBoxes[][2] = {{1, 1},   {3, 3},     {10, 10},  {50, 50}, {96, 60},
                              {98, 62}, {200, 200}, {500, 41}, {33, 700}};

TEST(Resample, UniformPreviewStaysExactlyUniform) {
  for (Kind kind : kAllKinds) {
    const std::array<uint16_t, 4> pixel = {201, 37, 250, 129};  // gray and index use [0]
    const std::array<uint16_t, 4> wide = {51234, 777, 64000, 40000};
    Image image = uniformImage(kind, 97, 61, isSixteenBit(kind) ? wide : pixel);
    // The first sample, 201, serves as the palette index, so the palette needs more entries than
    // that.
    testing::fillPalette(image, 256, 7);
    // The colour that enters the filter, read the way drawing reads it.
    std::vector<uint16_t> want(workingChannels(kind));
    std::vector<uint8_t> want8(workingChannels(kind));
    // The expected pixel is loaded at the kind's own working depth, then held as 16-bit values so
    // that one comparison loop serves both depths.
    if (worksAtEightBits(kind)) {
      loadRow8(image, 0, 0, 1, want8.data());
      want.assign(want8.begin(), want8.end());
    } else {
      loadRow16(image, 0, 0, 1, want.data());
    }
    for (const auto& box : kBoxes) {
      SCOPED_TRACE(::testing::Message() << int(kind) << " on " << box[0] << "x" << box[1]);
      const Fit fit = FitInto(97, 61, box[0], box[1]);
      auto out = Resample(image, fit);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->kind, scaledKind(kind));
      ASSERT_EQ(out->width, fit.width);
      ASSERT_EQ(out->height, fit.height);
      const size_t chans = want.size();
      for (size_t i = 0; i < size_t{out->width} * out->height * chans; ++i) {
        const uint16_t got = isSixteenBit(out->kind) ? out->pix16[i] : out->pix8[i];
        // Samples are interleaved, so the index modulo the channel count picks the channel to
        // compare with.
        ASSERT_EQ(got, want[i % chans]) << "sample " << i;
      }
    }
  }
}

TEST(Resample, LargeReductionOfUniformPreviewIsExact) {
  // 600 x 600 onto one pixel: 3600 taps per sample in each pass.
  for (Kind kind : {Kind::Gray8, Kind::Rgba8Premul, Kind::Rgba16Premul}) {
    const Image image = uniformImage(kind, 600, 600, {255, 255, 255, 255});
    auto out = Resample(image, FitInto(600, 600, 1, 1));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width * out->height, 1u);
    if (isSixteenBit(kind)) {
      // In a 16-bit kind 255 is a small sample, so this checks that the weights keep a dark value
      // exact as well as a full one.
      EXPECT_EQ(out->pix16[0], 255);
    } else {
      EXPECT_EQ(out->pix8[0], 255);
    }
  }
}

TEST(Resample, EmptyResultsHaveNoPixels) {
  const Image wide = uniformImage(Kind::Rgba8Premul, 1000, 2, {1, 2, 3, 4});
  // The scale is 10, so the height is floor(0.2 + 0.7) = 0. That is a valid result with a width
  // and no pixels, not an error.
  auto out = Resample(wide, FitInto(1000, 2, 100, 100));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 100u);
  EXPECT_EQ(out->height, 0u);
  EXPECT_TRUE(out->pix8.empty());
  const Image empty = testing::blankImage(Kind::Gray8, 0, 50);
  out = Resample(empty, FitInto(0, 50, 10, 10));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST(Resample, RefusesPixelsThatDoNotMatchTheSize) {
  Image image = uniformImage(Kind::Rgba16Premul, 10, 10, {1, 2, 3, 4});
  // A 10 x 10 RGBA raster has 400 samples, so this is one short. The fast path and the reference
  // must both refuse it before reading.
  image.pix16.resize(399);
  EXPECT_FALSE(Resample(image, FitInto(10, 10, 5, 5)));
  EXPECT_FALSE(ResampleReference(image, FitInto(10, 10, 5, 5)));
}

// Readers index the kind's vector freely, so a short one, a long one (a
// stale buffer of another size) and samples in the other vector all fail.
TEST(Image, PixelsMatchSizeWantsExactlyTheKindsSamples) {
  struct Case {
    const char* name;
    Image image;
    bool want;
  };
  Image shortGray = testing::blankImage(Kind::Gray8, 3, 2);
  shortGray.pix8.pop_back();
  Image longRgba = testing::blankImage(Kind::Rgba8Premul, 3, 2);
  longRgba.pix8.push_back(0);
  Image wideInNarrow = testing::blankImage(Kind::Gray16, 3, 2);
  // Six is the right count for 3 x 2 gray, so only the choice of vector is wrong here.
  wideInNarrow.pix8.resize(6);
  wideInNarrow.pix16.clear();
  const Case cases[] = {
      {"gray", testing::blankImage(Kind::Gray8, 3, 2), true},
      {"16-bit RGBA", testing::blankImage(Kind::Rgba16Straight, 3, 2), true},
      {"no pixels", testing::blankImage(Kind::Cmyk8, 0, 2), true},
      {"one sample short", shortGray, false},
      {"one sample over", longRgba, false},
      {"16-bit samples in the 8-bit vector", wideInNarrow, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.image.pixelsMatchSize(), c.want) << c.name;
}

// A preview size and the box it is fitted into.
struct SizeCase {
  uint32_t dx, dy;
  uint64_t w, h;
};

std::string describe(Kind kind, const SizeCase& c) {
  return "kind " + std::to_string(int(kind)) + ", " + std::to_string(c.dx) + "x" +
         std::to_string(c.dy) + " on " + std::to_string(c.w) + "x" + std::to_string(c.h);
}

bool samePixels(const Image& a, const Image& b) {
  // Both vectors are compared, so samples left in the one the kind does not use also count as a
  // difference.
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.pix8 == b.pix8 &&
         a.pix16 == b.pix16;
}

// Merged edge taps, vectorised loops, weight tables built in pieces and
// worker threads must all give the reference's bytes, on random samples
// (colour above alpha included) where any slip shows.
TEST(Resample, FastPathMatchesReferenceForAnyThreadsAndTableSize) {
  // Among these, 5x3 has fewer rows than the 6 taps, so taps fall past both edges at once; 40x40
  // on one pixel puts 240 taps over 40 samples; and 300x9 on 2x2 has a fitted height of zero.
  const SizeCase cases[] = {{97, 61, 10, 10}, {97, 61, 96, 60}, {97, 61, 500, 41},
                            {5, 3, 64, 64},   {61, 97, 7, 200}, {300, 9, 2, 2},
                            {1, 1, 9, 9},     {40, 40, 1, 1},   {20000, 4, 10000, 100}};
  // The second number is the table budget. A budget of 1 is below the weights of even one output,
  // which needs at least 6, and the resampler must still finish with the same bytes.
  const ResampleOptions variants[] = {{1, size_t{1} << 20}, {3, size_t{1} << 20}, {2, 200}, {1, 1}};
  uint32_t seed = 1;
  for (Kind kind : kAllKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(describe(kind, c));
      const Image image = randomImage(kind, c.dx, c.dy, seed++);
      const Fit fit = FitInto(c.dx, c.dy, c.w, c.h);
      // The reference is computed once per image, and each variant is held to it, so the variants
      // also agree with one another.
      auto want = ResampleReference(image, fit);
      ASSERT_TRUE(want);
      for (const auto& options : variants) {
        auto got = Resample(image, fit, options);
        ASSERT_TRUE(got);
        EXPECT_TRUE(samePixels(*got, *want))
            << "threads " << options.threads << ", table " << options.maxTableEntries;
      }
    }
  }
}

// The same filter in double precision, rounding to the nearest 8-bit value
// after each pass, written straight from the definition.
double lanczos(double x) {
  // The quotients below would be 0 / 0 here; their limit is 1.
  if (x == 0) return 1;
  if (std::fabs(x) >= 3) return 0;
  // The product of sin(a) / a and the same curve stretched three times. At x = 1.5 it is -0.212 *
  // 0.637 = -0.135, one of the negative lobes that can push a result out of range.
  const double a = std::numbers::pi * x, b = a / 3;
  return std::sin(a) / a * (std::sin(b) / b);
}

std::vector<double> pass(const std::vector<double>& in, size_t lines, size_t srcLen, size_t outLen,
                         size_t step, size_t lineStep, size_t chans, double s, size_t outStep,
                         size_t outLineStep) {
  // Every step is a distance in samples: step between neighbours on a line, lineStep between
  // lines, and likewise for the output. Swapping them lets the same code filter rows or columns.
  std::vector<double> out(lines * outLen * chans);
  const int64_t n = 6 * static_cast<int64_t>(std::max(std::ceil(s), 1.0));
  // A reduction stretches the kernel by s so that it covers all the source under one output; an
  // enlargement keeps its natural width.
  const double f = std::min(1 / s, 1.0);
  for (size_t k = 0; k < outLen; ++k) {
    // The output's centre in source coordinates. With s = 2 and k = 0, p is 0.5 and n is 12, so t0
    // is -5 and the taps run from -5 to 6, evenly around p.
    const double p = (k + 0.5) * s - 0.5;
    // Truncation differs from floor when p is negative: s = 0.1 and k = 0 give p = -0.45 and taps
    // -2 to 3, where floor would start at -3 and change the result.
    const int64_t t0 = static_cast<int64_t>(std::trunc(p)) - n / 2 + 1;
    std::vector<double> w(n);
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += w[i] = lanczos((p - t0 - i) * f);
    for (size_t line = 0; line < lines; ++line) {
      for (size_t c = 0; c < chans; ++c) {
        double acc = 0;
        for (int64_t i = 0; i < n; ++i) {
          // Taps past an end reuse the edge sample, so their weight still counts and the total
          // stays one.
          const int64_t t = std::clamp<int64_t>(t0 + i, 0, static_cast<int64_t>(srcLen) - 1);
          acc += w[i] / sum * in[line * lineStep + t * step + c];
        }
        // The negative lobes can take the sum below 0 or above 255, so it is clamped. Rounding
        // here, in each pass, means the second pass starts from whole 8-bit values.
        out[line * outLineStep + k * outStep + c] = std::clamp(std::floor(acc + 0.5), 0.0, 255.0);
      }
    }
  }
  return out;
}

std::vector<double> resampleDouble(const Image& image, const Fit& fit) {
  const size_t chans = workingChannels(image.kind), dx = image.width, dy = image.height;
  const size_t ow = fit.width, oh = fit.height;
  std::vector<uint8_t> row(dx * chans);
  std::vector<double> src;
  for (size_t y = 0; y < dy; ++y) {
    // Samples come through the 8-bit row loader, so only kinds that work at eight bits may be
    // given; straight alpha is converted here, before filtering.
    loadRow8(image, y, 0, dx, row.data());
    src.insert(src.end(), row.begin(), row.end());
  }
  // Rows go first, giving dy lines of ow pixels. The order matters because this result is rounded
  // before the columns are filtered.
  auto inter = pass(src, dy, dx, ow, chans, dx * chans, chans, fit.scale, chans, ow * chans);
  // Columns: a line is one sample position across the row.
  return pass(inter, ow * chans, dy, oh, ow * chans, 1, 1, fit.scale, ow * chans, 1);
}

TEST(Resample, EightBitWithinOneOfDoublePrecision) {
  const SizeCase cases[] = {
      // s = dx / w
      {404, 303, 400, 400},  // 1.01
      {300, 200, 200, 200},  // 1.5
      {333, 222, 100, 100},  // 3.33
      {400, 300, 80, 80},    // 5
      {950, 700, 120, 120},  // 7.9
      {800, 600, 40, 40},    // 20
      {1000, 700, 20, 20},   // 50
      {60, 40, 90, 90},      // 1 / 1.5
      {30, 20, 90, 90},      // 1 / 3
      {20, 15, 200, 200},    // 1 / 10
  };
  uint32_t seed = 11;
  for (Kind kind : {Kind::Rgba8Premul, Kind::Rgba8Straight, Kind::Gray8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(describe(kind, c));
      const Image image = naturalImage(kind, c.dx, c.dy, seed++);
      const Fit fit = FitInto(c.dx, c.dy, c.w, c.h);
      auto got = Resample(image, fit);
      ASSERT_TRUE(got);
      const auto want = resampleDouble(image, fit);
      // Stops on a size mismatch, since the loop below indexes both vectors by the wanted size.
      ASSERT_EQ(got->pix8.size(), want.size());
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        worst = std::max(worst, std::abs(got->pix8[i] - static_cast<int>(want[i])));
      }
      // Integer weights and double ones can round a sample to neighbouring values, so a difference
      // of one is allowed. Checking the maximum gives one report per image instead of one per
      // sample.
      EXPECT_LE(worst, 1);
    }
  }
}

}  // namespace
}  // namespace ostrel::raster
