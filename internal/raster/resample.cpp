#include "raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "base/checked.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "raster/pixels.hpp"
#include "raster/weights.hpp"

// The inner loops are written for the auto-vectoriser; on x86-64 they are
// also built for AVX2 and picked at run time. Integer (and exact integer
// valued double) arithmetic gives the same bytes on either path.
// ThreadSanitizer instruments the run-time picker, which runs before the
// sanitizer is set up, so that build keeps the baseline loops only.
#if defined(__SANITIZE_THREAD__)
#define OSTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(OSTREL_THREAD_SANITIZER)
#define OSTREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_VECTOR_CLONES
#endif

namespace ostrel::raster {
namespace {

// The derived extent: floor(extent / s + 0.7), so a scaled extent goes up to
// the next whole pixel once its fraction reaches 0.3. It is extent / s and
// not extent * box / preview, which can differ in the last bit and so by a
// pixel. Range-checked before the conversion; fitted sizes never exceed the
// box, so the bound changes nothing else.
uint64_t derivedExtent(uint64_t extent, double scale, uint64_t bound) {
  const double v = std::floor(static_cast<double>(extent) / scale + 0.7);
  if (!(v >= 0)) return 0;
  if (v >= static_cast<double>(bound)) return bound;
  return static_cast<uint64_t>(v);
}

}  // namespace

Fit FitInto(uint64_t previewWidth, uint64_t previewHeight, uint64_t boxWidth, uint64_t boxHeight) {
  if (previewWidth == 0 || previewHeight == 0) {
    return Fit{previewWidth, previewHeight, 0, true};
  }
  const double boxRatio = static_cast<double>(boxWidth) / static_cast<double>(boxHeight);
  const double ratio = static_cast<double>(previewWidth) / static_cast<double>(previewHeight);
  Fit fit;
  if (ratio > boxRatio) {
    fit.scale = static_cast<double>(previewWidth) / static_cast<double>(boxWidth);
    fit.width = boxWidth;
    fit.height = derivedExtent(previewHeight, fit.scale, boxHeight);
    fit.unchanged = boxWidth == previewWidth;
  } else {
    fit.scale = static_cast<double>(previewHeight) / static_cast<double>(boxHeight);
    fit.height = boxHeight;
    fit.width = derivedExtent(previewWidth, fit.scale, boxWidth);
    fit.unchanged = boxHeight == previewHeight;
  }
  if (fit.unchanged) {
    fit.width = previewWidth;
    fit.height = previewHeight;
  }
  return fit;
}

namespace {

// Source samples one weight chunk may span in the horizontal pass, besides
// its taps: keeps the transposed rows of a block in cache.
constexpr size_t kMaxSpan = 8192;
// Output samples filtered at once in the vertical pass.
constexpr size_t kStrip = 512;

template <typename Sample>
struct Work;
template <>
struct Work<uint8_t> {
  using Acc = int32_t;
  static constexpr const Precision& precision = kPrecision8;
  static Acc bias(int shift) { return Acc{1} << (shift - 1); }
  static Acc unit(int) { return 1; }
  static uint8_t finish(Acc acc, int shift, Acc) {
    return static_cast<uint8_t>(std::clamp(acc >> shift, 0, 255));
  }
};
template <>
struct Work<uint16_t> {
  using Acc = double;
  static constexpr const Precision& precision = kPrecision16;
  static Acc bias(int shift) { return static_cast<double>(int64_t{1} << (shift - 1)); }
  static Acc unit(int shift) { return 1 / static_cast<double>(int64_t{1} << shift); }
  // acc is an exact integer below 2^53 and unit a power of two, so the
  // product is exact, and truncating it once clamped to 0 .. 65535 floors it.
  static uint16_t finish(Acc acc, int, Acc unit) {
    return static_cast<uint16_t>(static_cast<int32_t>(std::clamp(acc * unit, 0.0, 65535.0)));
  }
};

// Source rows filtered together by the horizontal pass: enough for 32 8-bit
// or 16 16-bit lanes, the width of the vector registers' sums.
template <typename Sample>
constexpr size_t rowsPerBlock(size_t chans) {
  return (std::is_same_v<Sample, uint8_t> ? 32 : 16) / chans;
}

// One block of rows, transposed: t holds, per source index from
// chunk.spanBegin on, the C samples of each of the R rows. Each output index
// of the chunk is then one weighted sum over whole vectors of lanes.
template <typename Sample, size_t C, size_t R>
[[gnu::always_inline]] inline void filterBlock(const Sample* t, const WeightChunk& chunk,
                                               size_t taps, Sample* out, size_t outStride,
                                               size_t rows) {
  using W = Work<Sample>;
  using Acc = typename W::Acc;
  constexpr size_t kLanes = C * R;
  for (size_t j = 0; j < chunk.count; ++j) {
    const int shift = chunk.shift[j];
    const Acc bias = W::bias(shift), unit = W::unit(shift);
    Acc acc[kLanes];
    for (size_t l = 0; l < kLanes; ++l) acc[l] = bias;
    const Sample* src = t + (chunk.start[j] - chunk.spanBegin) * kLanes;
    const int32_t* w = chunk.weights.data() + j * taps;
    const size_t len = chunk.length[j];
    for (size_t i = 0; i < len; ++i) {
      const Acc wi = static_cast<Acc>(w[i]);
      const Sample* s = src + i * kLanes;
      for (size_t l = 0; l < kLanes; ++l) acc[l] += wi * static_cast<Acc>(s[l]);
    }
    Sample* o = out + (chunk.k0 + j) * C;
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < C; ++c) o[r * outStride + c] = W::finish(acc[r * C + c], shift, unit);
    }
  }
}

using BlockFn8 = void (*)(const uint8_t*, const WeightChunk&, size_t, uint8_t*, size_t, size_t);
using BlockFn16 = void (*)(const uint16_t*, const WeightChunk&, size_t, uint16_t*, size_t, size_t);

// One dispatched entry point per sample type and layout.
#define OSTREL_FILTER_BLOCK(name, Sample, C, R)                                          \
  OSTREL_VECTOR_CLONES void name(const Sample* t, const WeightChunk& chunk, size_t taps, \
                                 Sample* out, size_t stride, size_t rows) {              \
    filterBlock<Sample, C, R>(t, chunk, taps, out, stride, rows);                        \
  }
OSTREL_FILTER_BLOCK(filterBlockGray8, uint8_t, 1, 32)
OSTREL_FILTER_BLOCK(filterBlockRgba8, uint8_t, 4, 8)
OSTREL_FILTER_BLOCK(filterBlockGray16, uint16_t, 1, 16)
OSTREL_FILTER_BLOCK(filterBlockRgba16, uint16_t, 4, 4)
#undef OSTREL_FILTER_BLOCK

BlockFn8 blockFn(uint8_t, size_t chans) { return chans == 1 ? filterBlockGray8 : filterBlockRgba8; }
BlockFn16 blockFn(uint16_t, size_t chans) {
  return chans == 1 ? filterBlockGray16 : filterBlockRgba16;
}

void loadRow(const Image& image, size_t y, size_t x, size_t count, uint8_t* out) {
  loadRow8(image, y, x, count, out);
}
void loadRow(const Image& image, size_t y, size_t x, size_t count, uint16_t* out) {
  loadRow16(image, y, x, count, out);
}

// Pixels [x, ...) of row y as working samples: in place for kinds stored
// that way, else loaded into `scratch`.
const uint8_t* workingRow(const Image& image, size_t y, size_t x, size_t count, uint8_t* scratch) {
  if (image.kind == Kind::Gray8 || image.kind == Kind::Rgba8Premul) {
    return image.pix8.data() + (y * image.width + x) * channels(image.kind);
  }
  loadRow8(image, y, x, count, scratch);
  return scratch;
}
const uint16_t* workingRow(const Image& image, size_t y, size_t x, size_t count,
                           uint16_t* scratch) {
  if (image.kind == Kind::Gray16 || image.kind == Kind::Rgba16Premul) {
    return image.pix16.data() + (y * image.width + x) * channels(image.kind);
  }
  loadRow16(image, y, x, count, scratch);
  return scratch;
}

// Spreads one row's pixels into the block's lanes: pixel x of the row goes
// to t[x * lanes], C samples.
template <size_t C, typename Sample>
void spread(const Sample* row, size_t count, size_t lanes, Sample* t) {
  for (size_t x = 0; x < count; ++x) {
    for (size_t c = 0; c < C; ++c) t[x * lanes + c] = row[x * C + c];
  }
}

// One output row of the vertical pass: len source rows of `inter` from
// `start` on, weighted.
template <typename Sample>
[[gnu::always_inline]] inline void filterColumns(const Sample* inter, size_t rowLen, size_t start,
                                                 size_t len, const int32_t* w, int shift,
                                                 Sample* out) {
  using W = Work<Sample>;
  using Acc = typename W::Acc;
  Acc acc[kStrip];
  const Acc bias = W::bias(shift), unit = W::unit(shift);
  for (size_t x0 = 0; x0 < rowLen; x0 += kStrip) {
    const size_t m = std::min(kStrip, rowLen - x0);
    for (size_t x = 0; x < m; ++x) acc[x] = bias;
    for (size_t i = 0; i < len; ++i) {
      const Acc wi = static_cast<Acc>(w[i]);
      const Sample* row = inter + (start + i) * rowLen + x0;
      for (size_t x = 0; x < m; ++x) acc[x] += wi * static_cast<Acc>(row[x]);
    }
    for (size_t x = 0; x < m; ++x) out[x0 + x] = W::finish(acc[x], shift, unit);
  }
}

OSTREL_VECTOR_CLONES void filterColumns8(const uint8_t* inter, size_t rowLen, size_t start,
                                         size_t len, const int32_t* w, int shift, uint8_t* out) {
  filterColumns<uint8_t>(inter, rowLen, start, len, w, shift, out);
}
OSTREL_VECTOR_CLONES void filterColumns16(const uint16_t* inter, size_t rowLen, size_t start,
                                          size_t len, const int32_t* w, int shift, uint16_t* out) {
  filterColumns<uint16_t>(inter, rowLen, start, len, w, shift, out);
}
void filterColumnsOf(const uint8_t* inter, size_t rowLen, size_t start, size_t len,
                     const int32_t* w, int shift, uint8_t* out) {
  filterColumns8(inter, rowLen, start, len, w, shift, out);
}
void filterColumnsOf(const uint16_t* inter, size_t rowLen, size_t start, size_t len,
                     const int32_t* w, int shift, uint16_t* out) {
  filterColumns16(inter, rowLen, start, len, w, shift, out);
}

unsigned threadsFor(const ResampleOptions& options, uint64_t work, size_t items) {
  const unsigned threads = work >= options.minParallelWork ? options.threads : 1;
  return static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::max<size_t>(items, 1)));
}

// Weight tables are split by their own size, not by the pass's lines.
unsigned tableThreads(const ResampleOptions& options) { return std::max(options.threads, 1u); }

uint64_t passWork(const Axis& axis, uint64_t lines, size_t chans) {
  const double work = static_cast<double>(axis.outLen) * static_cast<double>(axis.taps) *
                      static_cast<double>(lines) * static_cast<double>(chans);
  return work >= 0x1p63 ? UINT64_MAX : static_cast<uint64_t>(work);
}

// Dy source rows of the preview become Dy rows of w' working samples.
template <typename Sample>
Result<void> horizontalPass(const Image& image, const Axis& axis, const ResampleOptions& options,
                            Sample* inter) {
  const size_t chans = workingChannels(image.kind);
  const size_t rowsPer = rowsPerBlock<Sample>(chans);
  const size_t lanes = rowsPer * chans;
  const size_t rowLen = axis.outLen * chans;
  const size_t blocks = (image.height + rowsPer - 1) / rowsPer;
  const unsigned threads = threadsFor(options, passWork(axis, image.height, chans), blocks);
  const auto filter = blockFn(Sample{}, chans);

  const unsigned weighers = tableThreads(options);
  std::vector<std::vector<Sample>> transposed(threads), rowBuf(threads);
  WeightChunk chunk;
  for (size_t k0 = 0; k0 < axis.outLen; k0 += chunk.count) {
    const size_t count = chunkLength(axis, k0, options.maxTableEntries, kMaxSpan);
    TRY(buildChunk(axis, Work<Sample>::precision, k0, count, chunk, weighers));
    const size_t span = chunk.spanEnd - chunk.spanBegin;
    for (unsigned t = 0; t < threads; ++t) {
      if (transposed[t].size() < span * lanes) transposed[t].resize(span * lanes);
      if (rowBuf[t].size() < span * chans) rowBuf[t].resize(span * chans);
    }
    OSTREL_TRY(parallelFor(blocks, threads, [&](size_t part, size_t b0, size_t b1) {
      Sample* t = transposed[part].data();
      Sample* row = rowBuf[part].data();
      for (size_t b = b0; b < b1; ++b) {
        const size_t y0 = b * rowsPer;
        const size_t rows = std::min(rowsPer, image.height - y0);
        for (size_t r = 0; r < rows; ++r) {
          const Sample* in = workingRow(image, y0 + r, chunk.spanBegin, span, row);
          if (chans == 1) {
            spread<1>(in, span, lanes, t + r);
          } else {
            spread<4>(in, span, lanes, t + r * 4);
          }
        }
        filter(t, chunk, axis.taps, inter + y0 * rowLen, rowLen, rows);
      }
    }));
  }
  return {};
}

// The Dy rows of the intermediate become the h' rows of the output.
template <typename Sample>
Result<void> verticalPass(const Sample* inter, size_t rowLen, const Axis& axis,
                          const ResampleOptions& options, Sample* out) {
  const unsigned threads = threadsFor(options, passWork(axis, rowLen, 1), axis.outLen);
  const unsigned weighers = tableThreads(options);
  WeightChunk chunk;
  for (size_t k0 = 0; k0 < axis.outLen; k0 += chunk.count) {
    const size_t count = chunkLength(axis, k0, options.maxTableEntries, SIZE_MAX);
    TRY(buildChunk(axis, Work<Sample>::precision, k0, count, chunk, weighers));
    OSTREL_TRY(parallelFor(chunk.count, threads, [&](size_t, size_t j0, size_t j1) {
      for (size_t j = j0; j < j1; ++j) {
        filterColumnsOf(inter, rowLen, chunk.start[j], chunk.length[j],
                        chunk.weights.data() + j * axis.taps, chunk.shift[j],
                        out + (k0 + j) * rowLen);
      }
    }));
  }
  return {};
}

std::vector<uint8_t>& pixelsOf(Image& image, uint8_t) { return image.pix8; }
std::vector<uint16_t>& pixelsOf(Image& image, uint16_t) { return image.pix16; }

// Checks the fit against the image and the limits and makes the output
// raster, allocated only when it has pixels.
Result<Image> makeOutput(const Image& image, const Fit& fit, const ResampleOptions& options) {
  TRY(checkImage(image));
  if (fit.width > UINT32_MAX || fit.height > UINT32_MAX) {
    return fail("scaled preview size out of range");
  }
  Image out;
  out.kind = scaledKind(image.kind);
  if (image.empty()) return out;  // nothing to filter: no pixels either
  out.width = static_cast<uint32_t>(fit.width);
  out.height = static_cast<uint32_t>(fit.height);
  if (out.empty()) return out;
  if (fit.width * fit.height > options.maxOutputPixels) {
    return fail(ErrorKind::TooLarge, "scaled preview exceeds the canvas limit");
  }
  auto interPixels = checkedMul(image.height, fit.width);
  if (!interPixels || *interPixels > options.maxIntermediatePixels) {
    return fail(ErrorKind::TooLarge, "resampling needs too large an intermediate raster");
  }
  const auto samples = checkedMul(fit.width * fit.height, channels(out.kind));
  if (!samples || *samples > PTRDIFF_MAX / sizeof(uint16_t)) {
    return fail(ErrorKind::TooLarge, "scaled preview size out of range");
  }
  if (isSixteenBit(out.kind)) {
    out.pix16.reserve(*samples);
    adviseHugePages(out.pix16.data(), *samples * sizeof(uint16_t));
    out.pix16.resize(*samples);
  } else {
    out.pix8.reserve(*samples);
    adviseHugePages(out.pix8.data(), *samples);
    out.pix8.resize(*samples);
  }
  return out;
}

template <typename Sample>
Result<void> resampleInto(const Image& image, const Fit& fit, const ResampleOptions& options,
                          Image& out) {
  ASSIGN_OR_RETURN(const Axis across, makeAxis(fit.scale, image.width, out.width));
  ASSIGN_OR_RETURN(const Axis down, makeAxis(fit.scale, image.height, out.height));
  const size_t rowLen = out.samplesPerRow();
  // Every sample is written by the first pass, so none is initialised here.
  const size_t interSamples = size_t{image.height} * rowLen;
  std::unique_ptr<Sample[]> inter(new Sample[interSamples]);
  adviseHugePages(inter.get(), interSamples * sizeof(Sample));
  TRY(horizontalPass<Sample>(image, across, options, inter.get()));
  return verticalPass<Sample>(inter.get(), rowLen, down, options, pixelsOf(out, Sample{}).data());
}

// Plain reference: every tap read through the clamp, int64 sums.
template <typename Sample>
Result<void> referenceInto(const Image& image, const Fit& fit, Image& out) {
  using W = Work<Sample>;
  const size_t chans = workingChannels(image.kind);
  const size_t dx = image.width, dy = image.height, ow = out.width, oh = out.height;
  ASSIGN_OR_RETURN(const Axis across, makeAxis(fit.scale, dx, ow));
  ASSIGN_OR_RETURN(const Axis down, makeAxis(fit.scale, dy, oh));

  std::vector<Sample> src(dx * dy * chans);
  for (size_t y = 0; y < dy; ++y) loadRow(image, y, 0, dx, src.data() + y * dx * chans);

  auto round = [](int64_t acc, int shift) {
    const int64_t v = (acc + (int64_t{1} << (shift - 1))) >> shift;
    return static_cast<Sample>(std::clamp<int64_t>(v, 0, W::precision.maxSample));
  };

  std::vector<Sample> inter(dy * ow * chans);
  std::vector<int32_t> q(across.taps);
  std::vector<double> w(across.taps);
  for (size_t k = 0; k < ow; ++k) {
    ASSIGN_OR_RETURN(const IndexWeights iw,
                     indexWeights(across, W::precision, k, q.data(), w.data()));
    for (size_t y = 0; y < dy; ++y) {
      for (size_t c = 0; c < chans; ++c) {
        int64_t acc = 0;
        for (size_t i = 0; i < across.taps; ++i) {
          const size_t x = clampIndex(iw.first + static_cast<int64_t>(i), dx);
          acc += int64_t{q[i]} * src[(y * dx + x) * chans + c];
        }
        inter[(y * ow + k) * chans + c] = round(acc, iw.shift);
      }
    }
  }

  Sample* dst = pixelsOf(out, Sample{}).data();
  q.resize(down.taps);
  w.resize(down.taps);
  for (size_t k = 0; k < oh; ++k) {
    ASSIGN_OR_RETURN(const IndexWeights iw,
                     indexWeights(down, W::precision, k, q.data(), w.data()));
    for (size_t x = 0; x < ow * chans; ++x) {
      int64_t acc = 0;
      for (size_t i = 0; i < down.taps; ++i) {
        const size_t y = clampIndex(iw.first + static_cast<int64_t>(i), dy);
        acc += int64_t{q[i]} * inter[y * ow * chans + x];
      }
      dst[k * ow * chans + x] = round(acc, iw.shift);
    }
  }
  return {};
}

template <bool kReference>
Result<Image> resample(const Image& image, const Fit& fit, const ResampleOptions& options) {
  return guardAllocation([&]() -> Result<Image> {
    ASSIGN_OR_RETURN(Image out, makeOutput(image, fit, options));
    if (out.empty()) return out;
    const bool eight = worksAtEightBits(image.kind);
    if constexpr (kReference) {
      TRY(eight ? referenceInto<uint8_t>(image, fit, out)
                : referenceInto<uint16_t>(image, fit, out));
    } else {
      TRY(eight ? resampleInto<uint8_t>(image, fit, options, out)
                : resampleInto<uint16_t>(image, fit, options, out));
    }
    return out;
  });
}

}  // namespace

Result<Image> Resample(const Image& image, const Fit& fit, const ResampleOptions& options) {
  return resample<false>(image, fit, options);
}

Result<Image> ResampleReference(const Image& image, const Fit& fit) {
  return resample<true>(image, fit, {});
}

}  // namespace ostrel::raster
