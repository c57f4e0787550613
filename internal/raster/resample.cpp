#include "raster/resample.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "raster/image.hpp"
#include "raster/passes.hpp"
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

// How samples of one working precision are summed: the accumulator, the
// rounding bias and the final shift back to a sample.
template <typename Sample>
struct Arithmetic;
template <>
struct Arithmetic<uint8_t> {
  using Acc = int32_t;
  static Acc bias(int shift) { return Acc{1} << (shift - 1); }
  static Acc unit(int) { return 1; }
  static uint8_t finish(Acc acc, int shift, Acc) {
    return static_cast<uint8_t>(std::clamp(acc >> shift, 0, 255));
  }
};
template <>
struct Arithmetic<uint16_t> {
  using Acc = double;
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
  using W = Arithmetic<Sample>;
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

// One dispatched entry point per sample type and layout: a full block, and
// a quarter of one for runs that short, as the rows of a very wide preview
// are, so that the lanes summed follow the rows there are. Every lane is
// summed on its own, so the block's size changes no output sample.
#define OSTREL_FILTER_BLOCK(name, Sample, C, R)                                          \
  OSTREL_VECTOR_CLONES void name(const Sample* t, const WeightChunk& chunk, size_t taps, \
                                 Sample* out, size_t stride, size_t rows) {              \
    filterBlock<Sample, C, R>(t, chunk, taps, out, stride, rows);                        \
  }
OSTREL_FILTER_BLOCK(filterBlockGray8, uint8_t, 1, 32)
OSTREL_FILTER_BLOCK(filterBlockRgba8, uint8_t, 4, 8)
OSTREL_FILTER_BLOCK(filterBlockGray16, uint16_t, 1, 16)
OSTREL_FILTER_BLOCK(filterBlockRgba16, uint16_t, 4, 4)
OSTREL_FILTER_BLOCK(filterQuarterGray8, uint8_t, 1, 8)
OSTREL_FILTER_BLOCK(filterQuarterRgba8, uint8_t, 4, 2)
OSTREL_FILTER_BLOCK(filterQuarterGray16, uint16_t, 1, 4)
OSTREL_FILTER_BLOCK(filterQuarterRgba16, uint16_t, 4, 1)
#undef OSTREL_FILTER_BLOCK

BlockFn8 blockFn(uint8_t, size_t chans, bool quarter) {
  if (quarter) return chans == 1 ? filterQuarterGray8 : filterQuarterRgba8;
  return chans == 1 ? filterBlockGray8 : filterBlockRgba8;
}
BlockFn16 blockFn(uint16_t, size_t chans, bool quarter) {
  if (quarter) return chans == 1 ? filterQuarterGray16 : filterQuarterRgba16;
  return chans == 1 ? filterBlockGray16 : filterBlockRgba16;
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
  using W = Arithmetic<Sample>;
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

}  // namespace

ScaleWork ScalingWork(Kind kind, uint32_t height, const Fit& fit) {
  if (fit.unchanged) return {};
  const double taps = 6 * std::max(std::ceil(fit.scale), 1.0);
  const double row = static_cast<double>(fit.width) * taps * static_cast<double>(workingChannels(kind)) / 8;
  return {WorkFrom(row * height), WorkFrom(row * static_cast<double>(fit.height))};
}

namespace {

// Weight tables are split by their own size, not by the pass's lines.
unsigned tableThreads(const ResampleOptions& options) { return std::max(options.threads, 1u); }

// Rows [first, first + count) of `source` become intermediate rows y0 on:
// for each chunk of the table, a block of rows at a time.
template <typename Sample>
void filterRows(HorizontalPass::State& s, unsigned worker, const Image& source, size_t first,
                size_t y0, size_t count) {
  const size_t chans = s.inter.chans;
  const size_t fullRows = rowsPerBlock<Sample>(chans);
  const bool quarter = count <= fullRows / 4;
  const size_t rowsPer = quarter ? fullRows / 4 : fullRows;
  const size_t lanes = rowsPer * chans;
  const size_t rowLen = s.inter.rowLen;
  const auto filter = blockFn(Sample{}, chans, quarter);
  Sample* t = s.scratch.data(Sample{}) + worker * s.scratchPerWorker;
  Sample* row = t + s.maxSpan * fullRows * chans;
  Sample* inter = s.inter.samples.data(Sample{});
  for (size_t c = 0; c < s.chunkCount(); ++c) {
    const WeightChunk& chunk = s.chunk(worker, c);
    const size_t span = chunk.spanEnd - chunk.spanBegin;
    for (size_t r0 = 0; r0 < count; r0 += rowsPer) {
      const size_t rows = std::min(rowsPer, count - r0);
      for (size_t r = 0; r < rows; ++r) {
        const Sample* in = workingRow(source, first + r0 + r, chunk.spanBegin, span, row);
        if (chans == 1) {
          spread<1>(in, span, lanes, t + r);
        } else {
          spread<4>(in, span, lanes, t + r * 4);
        }
      }
      filter(t, chunk, s.across.taps, inter + (y0 + r0) * rowLen, rowLen, rows);
    }
  }
}

template <typename Sample>
void filterRowAt(const Intermediate& inter, VerticalTable& table, unsigned worker, size_t k, Sample* out) {
  const WeightChunk& w = table.rowsOf(worker, k);
  const size_t j = k - w.k0;
  filterColumnsOf(inter.samples.data(Sample{}), inter.rowLen, w.start[j], w.length[j],
                  w.weights.data() + j * table.axis().taps, w.shift[j], out);
}

// Checks the intermediate of a preview and its fit against the limits; an
// empty preview or an output with no pixels has nothing to check.
Result<void> checkFit(uint32_t width, uint32_t height, const Fit& fit, const ResampleOptions& options) {
  // FitInto keeps a fit within its box, which the caller's plan bounds.
  OSTREL_DCHECK(fit.width <= UINT32_MAX && fit.height <= UINT32_MAX);
  if (width == 0 || height == 0 || fit.width == 0 || fit.height == 0) return {};
  auto interPixels = checkedMul(height, fit.width);
  if (!interPixels || *interPixels > options.maxIntermediatePixels) {
    return fail(ErrorKind::TooLarge, "resampling needs too large an intermediate raster");
  }
  return {};
}

// Each output index takes n weights in its chunk.
bool holdsWhole(const Axis& across, const ResampleOptions& options) {
  const auto entries = checkedMul(across.outLen, across.taps);
  return entries && *entries <= options.maxTableEntries;
}

// The horizontal table (held whole, or weighed once and outlined), the
// intermediate and the workers' scratch.
Result<void> prepare(HorizontalPass::State& s) {
  const bool eight = s.inter.eightBit;
  OSTREL_ASSIGN_OR_RETURN(s.across, makeAxis(s.fit.scale, s.width, s.fit.width));
  s.precision = eight ? kPrecision8 : kPrecision16;
  const unsigned weighers = tableThreads(s.options);
  s.wholeTable = holdsWhole(s.across, s.options);
  WeightChunk scratchChunk;
  size_t longest = 0;
  for (size_t k0 = 0; k0 < s.across.outLen;) {
    const size_t count = chunkLength(s.across, k0, s.options.maxTableEntries, kMaxSpan);
    // Outlined chunks are weighed here once all the same, so that weighing
    // them again for a run cannot fail.
    WeightChunk& chunk = s.wholeTable ? s.chunks.emplace_back() : scratchChunk;
    OSTREL_TRY(buildChunk(s.across, s.precision, k0, count, chunk, weighers));
    if (!s.wholeTable) s.ranges.push_back({k0, count});
    s.maxSpan = std::max(s.maxSpan, chunk.spanEnd - chunk.spanBegin);
    longest = std::max(longest, count);
    k0 += count;
  }
  if (!s.wholeTable) {
    const size_t n = s.across.taps;
    s.pieces.resize(s.workers);
    for (WeightChunk& piece : s.pieces) {
      piece.start.resize(longest);
      piece.length.resize(longest);
      piece.shift.resize(longest);
      piece.weights.resize(longest * n);
    }
    s.lanes = std::min(kWeighLanes, longest);
    s.q.resize(size_t{s.workers} * n * s.lanes);
    s.w.resize(size_t{s.workers} * n * s.lanes);
  }
  const size_t chans = s.inter.chans;
  s.scratchPerWorker = s.maxSpan * (s.blockRows() * chans + chans);
  // Lanes past a short block's rows are summed too, so they hold zeros
  // rather than whatever the allocation held.
  s.scratch = SampleBuffer::make(eight, s.workers * s.scratchPerWorker);
  if (eight) {
    std::fill_n(s.scratch.s8.get(), s.workers * s.scratchPerWorker, uint8_t{0});
  } else {
    std::fill_n(s.scratch.s16.get(), s.workers * s.scratchPerWorker, uint16_t{0});
  }
  // Every intermediate sample is written by the pass, so none is set here.
  s.inter.rows = s.height;
  s.inter.samples = SampleBuffer::make(eight, s.height * s.fit.width * chans);
  s.inter.rowLen = s.fit.width * chans;
  return {};
}

}  // namespace

bool WeighsTableAgain(uint32_t width, const Fit& fit, const ResampleOptions& options) {
  if (fit.unchanged || width == 0 || fit.width == 0 || fit.height == 0) return false;
  const auto across = makeAxis(fit.scale, width, fit.width);
  return across && !holdsWhole(*across, options);
}

SampleBuffer SampleBuffer::make(bool eightBit, size_t count) {
  SampleBuffer buffer;
  if (eightBit) {
    buffer.s8.reset(new uint8_t[count]);
    prepareToWrite(buffer.s8.get(), count);
  } else {
    buffer.s16.reset(new uint16_t[count]);
    prepareToWrite(buffer.s16.get(), count * sizeof(uint16_t));
  }
  return buffer;
}

const WeightChunk& HorizontalPass::State::chunk(unsigned worker, size_t c) {
  if (wholeTable) return chunks[c];
  OSTREL_DCHECK(worker < pieces.size() && c < ranges.size());
  WeightChunk& piece = pieces[worker];
  const size_t scratch = across.taps * lanes;
  piece.k0 = ranges[c].k0;
  piece.count = ranges[c].count;
  // prepare() weighed every chunk once: the same weighing cannot fail now.
  (void)weighRange(across, precision, piece, 0, piece.count, lanes, q.data() + worker * scratch,
                   w.data() + worker * scratch);
  piece.spanBegin = piece.start[0];
  piece.spanEnd = piece.start[piece.count - 1] + piece.length[piece.count - 1];
  return piece;
}

size_t HorizontalPass::State::blockRows() const {
  return inter.eightBit ? rowsPerBlock<uint8_t>(inter.chans) : rowsPerBlock<uint16_t>(inter.chans);
}

void HorizontalPass::State::consumeRows(unsigned worker, const Image& source, size_t first,
                                        size_t y0, size_t count) {
  OSTREL_DCHECK(worker < workers && y0 + count <= height &&
                first + count <= source.height);
  if (hasPixels()) {
    if (inter.eightBit) {
      filterRows<uint8_t>(*this, worker, source, first, y0, count);
    } else {
      filterRows<uint16_t>(*this, worker, source, first, y0, count);
    }
  }
  rowsConsumed.fetch_add(count, std::memory_order_relaxed);
}

Result<void> HorizontalPass::State::checkComplete() const {
  if (hasPixels() && rowsConsumed.load() != height) {
    return fail("the horizontal pass did not get each preview row once");
  }
  return {};
}

Result<VerticalTable> VerticalTable::make(const Intermediate& inter, const Fit& fit, unsigned workers,
                                          size_t maxTableEntries) {
  VerticalTable table;
  OSTREL_ASSIGN_OR_RETURN(table.down_, makeAxis(fit.scale, inter.rows, fit.height));
  const Axis& down = table.down_;
  table.precision_ = inter.eightBit ? kPrecision8 : kPrecision16;
  workers = std::max(workers, 1u);
  const size_t n = down.taps;
  const size_t chunkWeights = std::max<size_t>(maxTableEntries / 4, 1);
  table.whole_ = down.outLen <= chunkWeights * 16 / n;
  if (table.whole_) {
    OSTREL_TRY(buildChunk(down, table.precision_, 0, down.outLen, table.chunks_.emplace_back(), workers));
    return table;
  }
  table.chunkRows_ = std::max<size_t>(1, chunkWeights / n);
  OSTREL_DCHECK(table.chunkRows_ >= 1);
  table.chunks_.resize(workers);
  for (size_t k0 = 0; k0 < down.outLen; k0 += table.chunkRows_) {
    OSTREL_TRY(buildChunk(down, table.precision_, k0, std::min(table.chunkRows_, down.outLen - k0),
                          table.chunks_[0], workers));
  }
  for (WeightChunk& chunk : table.chunks_) {
    chunk.start.resize(table.chunkRows_);
    chunk.length.resize(table.chunkRows_);
    chunk.shift.resize(table.chunkRows_);
    chunk.weights.resize(table.chunkRows_ * n);
    chunk.count = 0;  // weighed on first use
  }
  table.lanes_ = std::min(kWeighLanes, table.chunkRows_);
  table.q_.resize(size_t{workers} * n * table.lanes_);
  table.w_.resize(size_t{workers} * n * table.lanes_);
  return table;
}

const WeightChunk& VerticalTable::rowsOf(unsigned worker, size_t k) {
  OSTREL_DCHECK(k < down_.outLen);
  if (whole_) return chunks_[0];
  OSTREL_DCHECK(worker < chunks_.size());
  WeightChunk& chunk = chunks_[worker];
  if (k - chunk.k0 >= chunk.count) {
    const size_t scratch = down_.taps * lanes_;
    chunk.k0 = k;
    chunk.count = std::min(chunkRows_, down_.outLen - k);
    // make() weighed every row once: the same weighing cannot fail now.
    (void)weighRange(down_, precision_, chunk, 0, chunk.count, lanes_, q_.data() + worker * scratch,
                     w_.data() + worker * scratch);
  }
  return chunk;
}

HorizontalPass::HorizontalPass(std::unique_ptr<State> state) : state_(std::move(state)) {}
HorizontalPass::HorizontalPass(HorizontalPass&&) noexcept = default;
HorizontalPass& HorizontalPass::operator=(HorizontalPass&&) noexcept = default;
HorizontalPass::~HorizontalPass() = default;

Result<HorizontalPass> HorizontalPass::make(Kind kind, uint32_t width, uint32_t height,
                                            const Fit& fit, const ResampleOptions& options) {
  OSTREL_TRY(checkFit(width, height, fit, options));
  return guardAllocation([&]() -> Result<HorizontalPass> {
    auto state = std::make_unique<State>();
    state->kind = kind;
    state->width = width;
    state->height = height;
    state->fit = fit;
    state->options = options;
    state->workers = std::max(options.threads, 1u);
    state->inter.eightBit = worksAtEightBits(kind);
    state->inter.chans = workingChannels(kind);
    if (width != 0 && height != 0 && fit.width != 0 && fit.height != 0) OSTREL_TRY(prepare(*state));
    return HorizontalPass(std::move(state));
  });
}

Result<void> HorizontalPass::consume(unsigned worker, uint32_t y0, const Image& band) {
  State& s = *state_;
  if (worker >= s.workers || band.kind != s.kind || band.width != s.width ||
      !band.pixelsMatchSize() || uint64_t{y0} + band.height > s.height) {
    return fail("band does not belong to the preview");
  }
  s.consumeRows(worker, band, 0, y0, band.height);
  return {};
}

Result<void> HorizontalPass::consumeRows(unsigned worker, const Image& preview, uint32_t y0,
                                         uint32_t rows) {
  State& s = *state_;
  if (worker >= s.workers || preview.kind != s.kind || preview.width != s.width ||
      preview.height != s.height || !preview.pixelsMatchSize() || uint64_t{y0} + rows > s.height) {
    return fail("rows do not belong to the preview");
  }
  s.consumeRows(worker, preview, y0, y0, rows);
  return {};
}

size_t HorizontalPass::blockRows() const { return state_->blockRows(); }

Result<ScaledRows> HorizontalPass::finish(unsigned workers) && {
  State& s = *state_;
  OSTREL_TRY(s.checkComplete());
  workers = std::max(workers, 1u);
  return guardAllocation([&]() -> Result<ScaledRows> {
    auto scaled = std::make_unique<ScaledRows::State>();
    scaled->kind = scaledKind(s.kind);
    scaled->workers = workers;
    if (s.width == 0 || s.height == 0) return ScaledRows(std::move(scaled));
    scaled->width = static_cast<uint32_t>(s.fit.width);
    scaled->height = static_cast<uint32_t>(s.fit.height);
    if (!s.hasPixels()) return ScaledRows(std::move(scaled));
    OSTREL_ASSIGN_OR_RETURN(scaled->table,
                            VerticalTable::make(s.inter, s.fit, workers, s.options.maxTableEntries));
    scaled->inter = std::move(s.inter);
    return ScaledRows(std::move(scaled));
  });
}

ScaledRows::ScaledRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScaledRows::ScaledRows(ScaledRows&&) noexcept = default;
ScaledRows& ScaledRows::operator=(ScaledRows&&) noexcept = default;
ScaledRows::~ScaledRows() = default;

uint32_t ScaledRows::width() const { return state_->width; }
uint32_t ScaledRows::height() const { return state_->height; }
Kind ScaledRows::kind() const { return state_->kind; }
unsigned ScaledRows::workers() const { return state_->workers; }

void ScaledRows::row(unsigned worker, size_t k, uint8_t* out) {
  State& s = *state_;
  OSTREL_DCHECK(s.inter.eightBit && s.width != 0 && worker < s.workers && k < s.height);
  filterRowAt(s.inter, s.table, worker, k, out);
}

void ScaledRows::row(unsigned worker, size_t k, uint16_t* out) {
  State& s = *state_;
  OSTREL_DCHECK(!s.inter.eightBit && s.width != 0 && worker < s.workers && k < s.height);
  filterRowAt(s.inter, s.table, worker, k, out);
}

}  // namespace ostrel::raster
