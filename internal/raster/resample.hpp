// Lanczos-3 resampling of a preview to its fitted size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::raster {

// Size of a preview scaled to fit a box with its aspect ratio kept.
struct Fit {
  uint64_t width = 0;      // w'
  uint64_t height = 0;     // h'
  double scale = 0;        // s: preview pixels per scaled pixel, on both axes
  bool unchanged = false;  // no filtering: draw the preview itself, Dx x Dy
};

// Pins the preview to the box width when its ratio Dx / Dy is strictly
// greater than the box's (NaN is not), else to the box height, and derives
// the other dimension. boxWidth and boxHeight are at least 1.
Fit FitInto(uint64_t previewWidth, uint64_t previewHeight, uint64_t boxWidth, uint64_t boxHeight);

// Below this many multiply-adds a pass gains nothing from more threads.
inline constexpr uint64_t kMinParallelWork = uint64_t{1} << 21;

// Rough nanoseconds, on one core, of each pass scaling a preview of `kind`
// and `height` rows to `fit` (the vectorised filters do about eight
// multiply-adds a nanosecond), for deciding how many threads each is worth.
struct ScaleWork {
  uint64_t horizontal = 0;
  uint64_t vertical = 0;
};
ScaleWork ScalingWork(Kind kind, uint32_t height, const Fit& fit);

struct ResampleOptions {
  // The most workers that consume bands at once (0 counts as 1), numbered
  // from 0; weight tables are built on as many threads. The output never
  // depends on it.
  unsigned threads = 1;
  // Weights in one piece of the horizontal table, which is filtered a piece
  // at a time to stay in cache, and the most it holds whole: a larger one (a
  // very wide preview, about 6 weights a preview column) is weighed again a
  // piece at a time, by each worker for each band it filters. The vertical
  // table is held whole up to four times as many, else a quarter as many
  // for each worker at a time, weighed as its rows come: a tall output would
  // otherwise need gigabytes. The output never depends on it.
  size_t maxTableEntries = size_t{1} << 20;
  // Set by the caller: a larger intermediate (preview height x fitted
  // width) fails as TooLarge before anything is allocated.
  uint64_t maxIntermediatePixels = UINT64_MAX;
};

// True when the horizontal table of a preview `width` pixels wide scaled to
// `fit` is larger than options.maxTableEntries, so that each worker of the
// pass weighs it again for every band it filters: more workers would only
// weigh it more often.
bool WeighsTableAgain(uint32_t width, const Fit& fit, const ResampleOptions& options);

class ScaledRows;

// The horizontal pass of the Lanczos-3 filter over a preview that arrives
// in bands of rows, in any order and from several threads at once: each
// output sample is the weighted sum of 6 * max(ceil(s), 1) taps divided by
// the weights' sum, rounded and clamped at the working precision (8 bits
// for Gray8 and 8-bit RGBA, 16 for the rest), first across, then down.
// Making it checks the limits and allocates all the pass needs: the
// intermediate raster (preview height x fit.width working samples, not
// initialised), the weight table (whole, or a piece per worker) and each
// worker's scratch.
// Consuming a band then allocates nothing. Once every row is in,
// finish() hands the intermediate to the vertical pass. A pass moved from
// may only be destroyed or assigned.
class HorizontalPass {
 public:
  HorizontalPass(HorizontalPass&&) noexcept;
  HorizontalPass& operator=(HorizontalPass&&) noexcept;
  ~HorizontalPass();

  // For a preview of `kind`, width x height, scaled to `fit` (FitInto's,
  // so within 32 bits): fails before allocating when the intermediate
  // passes options.maxIntermediatePixels, then only when memory runs out.
  static Result<HorizontalPass> make(Kind kind, uint32_t width, uint32_t height, const Fit& fit,
                                     const ResampleOptions& options);

  // Filters preview rows [y0, y0 + band.height) from `band`, a raster of the
  // preview's kind and width (with its palette when Paletted). Threads may
  // consume at once with distinct workers and rows that do not overlap.
  // Fails only for a band that does not belong: a worker, kind, width, row
  // range or pixel count out of line; never for want of memory. Bands whose
  // height is a multiple of blockRows() fill every lane of the filter.
  Result<void> consume(unsigned worker, uint32_t y0, const Image& band);

  // The same for rows [y0, y0 + rows) of `preview`, the whole preview held
  // as one raster, without copying them into a band.
  Result<void> consumeRows(unsigned worker, const Image& preview, uint32_t y0, uint32_t rows);

  size_t blockRows() const;

  // The vertical pass over the intermediate, which it takes over, for up to
  // `workers` threads (0 counts as 1) asking for rows at once; the weight
  // table is built here, on as many threads. Fails when some preview rows
  // have not been consumed, or when memory runs out.
  Result<ScaledRows> finish(unsigned workers) &&;

  struct State;

 private:
  explicit HorizontalPass(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The scaled preview a row at a time: fit.width x fit.height pixels of
// scaledKind(kind) (one side may be 0), or 0 x 0 for an empty preview.
// Gray stays gray; other kinds become premultiplied RGBA.
class ScaledRows {
 public:
  ScaledRows(ScaledRows&&) noexcept;
  ScaledRows& operator=(ScaledRows&&) noexcept;
  ~ScaledRows();

  uint32_t width() const;
  uint32_t height() const;
  Kind kind() const;
  // The most workers that may call row() at once, numbered from 0.
  unsigned workers() const;

  // Writes row k (< height()) as width() * workingChannels(kind()) working
  // samples, 8-bit when worksAtEightBits(kind()), to out. Threads may call
  // it at once with distinct workers. It neither fails nor allocates.
  void row(unsigned worker, size_t k, uint8_t* out);
  void row(unsigned worker, size_t k, uint16_t* out);

  struct State;
  explicit ScaledRows(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::raster
