// The resampler's two passes as the pieces that Resample and the streamed
// canvas share. Internal to the raster layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/resample.hpp"
#include "raster/weights.hpp"

namespace ostrel::raster {

// Samples at one of the two working precisions: only the array of the
// precision in use is allocated.
struct SampleBuffer {
  std::unique_ptr<uint8_t[]> s8;
  std::unique_ptr<uint16_t[]> s16;

  // `count` samples, of 8 bits when eightBit, not initialised; large
  // buffers are advised onto huge pages before their first touch.
  static SampleBuffer make(bool eightBit, size_t count);
  uint8_t* data(uint8_t) const { return s8.get(); }
  uint16_t* data(uint16_t) const { return s16.get(); }
};

// What the horizontal pass leaves: `rows` rows (the preview's) of rowLen
// working samples (fit.width pixels).
struct Intermediate {
  bool eightBit = true;
  size_t chans = 1;
  size_t rows = 0;
  size_t rowLen = 0;
  SampleBuffer samples;
};

struct HorizontalPass::State {
  Kind kind = Kind::Gray8;
  uint32_t width = 0, height = 0;
  Fit fit;
  ResampleOptions options;
  unsigned workers = 1;
  Axis across;
  // The whole table, in chunks that each span at most kMaxSpan source
  // samples besides their taps, so that a block's transposed rows stay in
  // cache.
  std::vector<WeightChunk> chunks;
  size_t maxSpan = 0;  // the widest chunk's source span
  Intermediate inter;
  // Per worker: maxSpan transposed pixels of a block's rows, then maxSpan
  // pixels of one row.
  SampleBuffer scratch;
  size_t scratchPerWorker = 0;
  std::atomic<uint64_t> rowsConsumed{0};

  // False when the scaled raster has no pixels: nothing is filtered.
  bool hasPixels() const { return inter.rowLen != 0; }
  size_t blockRows() const;
  // Rows [first, first + count) of `source` as preview rows [y0, y0 + count).
  void consumeRows(unsigned worker, const Image& source, size_t first, size_t y0, size_t count);
  // Fails unless every preview row was consumed (or nothing is filtered).
  Result<void> checkComplete() const;
};

// The vertical pass's whole table: fitted height x taps weights.
struct VerticalTable {
  Axis down;
  WeightChunk weights;
};

// Weighs every output row of the pass over `inter`, on up to `threads`
// threads when the table is large.
Result<VerticalTable> makeVerticalTable(const Intermediate& inter, const Fit& fit,
                                        unsigned threads);

// Output row k (< fit.height) of the vertical pass: inter.rowLen samples at
// `out`, of the intermediate's precision.
void filterRowOf(const Intermediate& inter, const VerticalTable& table, size_t k, uint8_t* out);
void filterRowOf(const Intermediate& inter, const VerticalTable& table, size_t k, uint16_t* out);

}  // namespace ostrel::raster
