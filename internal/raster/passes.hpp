// The state behind the resampler's two passes (HorizontalPass,
// ScaledRows). Internal to resample.cpp.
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
  Precision precision{};
  // The table, in chunks that each span at most kMaxSpan source samples
  // besides their taps, so that a block's transposed rows stay in cache.
  // Up to options.maxTableEntries weights it is held whole (`chunks`);
  // a larger one (a very wide preview) only as each chunk's outputs
  // (`ranges`), every chunk weighed again into the worker's piece for each
  // run of rows, so that its memory does not grow with the preview's width.
  bool wholeTable = true;
  std::vector<WeightChunk> chunks;
  struct Range {
    size_t k0 = 0, count = 0;
  };
  std::vector<Range> ranges;
  std::vector<WeightChunk> pieces;  // per worker, room for the longest chunk
  size_t lanes = 1;                 // indices a worker weighs side by side
  std::vector<int32_t> q;           // per worker: lanes * taps of scratch
  std::vector<double> w;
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
  size_t chunkCount() const { return wholeTable ? chunks.size() : ranges.size(); }
  // Chunk c of the table: held, or weighed into `worker`'s piece, which it
  // overwrites. Allocates nothing and cannot fail: prepare() weighed it once.
  const WeightChunk& chunk(unsigned worker, size_t c);
  // Rows [first, first + count) of `source` as preview rows [y0, y0 + count).
  void consumeRows(unsigned worker, const Image& source, size_t first, size_t y0, size_t count);
  // Fails unless every preview row was consumed (or nothing is filtered).
  Result<void> checkComplete() const;
};

// The vertical pass's weights. A small table is held whole; a large one (a
// very tall output, or a very deep reduction) is held a chunk of rows per
// worker, weighed again as that worker's rows move on, so that its memory
// does not grow with the output.
class VerticalTable {
 public:
  // Weighs every output row of the pass over `inter` once (so that weighing
  // again cannot fail), on up to `workers` threads, and allocates all that
  // rowsOf() needs for workers numbered below `workers`. The table is held
  // whole up to 4 x maxTableEntries weights, else maxTableEntries / 4 of
  // them a worker at a time.
  static Result<VerticalTable> make(const Intermediate& inter, const Fit& fit, unsigned workers,
                                    size_t maxTableEntries);

  const Axis& axis() const { return down_; }

  // The chunk holding output row k's weights (at slot k - chunk.k0) for
  // `worker`. Allocates nothing.
  const WeightChunk& rowsOf(unsigned worker, size_t k);

 private:
  Axis down_;
  Precision precision_{};
  bool whole_ = true;
  size_t chunkRows_ = 0;
  size_t lanes_ = 1;                 // rows a worker weighs side by side
  std::vector<WeightChunk> chunks_;  // the whole table, or one per worker
  std::vector<int32_t> q_;           // per worker: lanes_ * taps of scratch
  std::vector<double> w_;
};

struct ScaledRows::State {
  uint32_t width = 0, height = 0;
  Kind kind = Kind::Gray8;
  unsigned workers = 1;
  Intermediate inter;
  VerticalTable table;
};

}  // namespace ostrel::raster
