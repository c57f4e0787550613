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
  // The most threads each pass uses (0 counts as 1); a pass of fewer than
  // minParallelWork multiply-adds uses one. The output never depends on
  // either.
  unsigned threads = 1;
  // Weights in one piece of the horizontal table, which is filtered a piece
  // at a time to stay in cache and held whole. The vertical table is held
  // whole up to four times as many, else a quarter as many for each worker
  // at a time, weighed as its rows come: a tall output would otherwise need
  // gigabytes. The output never depends on it.
  size_t maxTableEntries = size_t{1} << 20;
  uint64_t minParallelWork = 0;
  // Bounds set by the caller: larger outputs, or intermediates (preview
  // height x fitted width), fail as TooLarge before anything is allocated.
  uint64_t maxOutputPixels = UINT64_MAX;
  uint64_t maxIntermediatePixels = UINT64_MAX;
};

// The horizontal pass of Resample over a preview that arrives in bands of
// rows, in any order and from several threads at once. Making it checks the
// limits and allocates all the pass needs: the intermediate raster (preview
// height x fit.width working samples, not initialised), the whole weight
// table and each worker's scratch. Consuming a band then allocates nothing.
// Once every row is in, finish() or a CanvasRows (stream.hpp) takes over
// the intermediate for the vertical pass. A pass moved from may only be
// destroyed or assigned.
class HorizontalPass {
 public:
  HorizontalPass(HorizontalPass&&) noexcept;
  HorizontalPass& operator=(HorizontalPass&&) noexcept;
  ~HorizontalPass();

  // For a preview of `kind`, width x height, scaled to `fit`: fails as
  // Resample does for the same preview, fit and options, before
  // allocating; then only when memory runs out. options.threads is the most
  // workers that consume at once, numbered from 0.
  static Result<HorizontalPass> make(Kind kind, uint32_t width, uint32_t height, const Fit& fit,
                                     const ResampleOptions& options);

  // Filters preview rows [y0, y0 + band.height) from `band`, a raster of the
  // preview's kind and width (with its palette when Paletted). Threads may
  // consume at once with distinct workers and rows that do not overlap.
  // Fails only for a band that does not belong: a worker, kind, width, row
  // range or pixel count out of line; never for want of memory. Bands whose
  // height is a multiple of blockRows() fill every lane of the filter.
  Result<void> consume(unsigned worker, uint32_t y0, const Image& band);

  size_t blockRows() const;

  // The vertical pass, on up to options.threads threads, into the raster
  // Resample returns. Fails, leaving the pass as it was, when some preview
  // rows have not been consumed or memory runs out.
  Result<Image> finish();

  struct State;

 private:
  friend class CanvasRows;
  friend Result<Image> Resample(const Image&, const Fit&, const ResampleOptions&);
  explicit HorizontalPass(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Filters `image` to fit.width x fit.height with factor fit.scale on both
// axes: a HorizontalPass over all its rows, then the vertical pass, each
// output sample the weighted sum of 6 * max(ceil(s), 1) taps divided by the
// weights' sum, rounded and clamped at the working precision (8 bits for Gray8 and 8-bit RGBA, 16 for
// the rest). Gray stays gray; other kinds become premultiplied RGBA
// (scaledKind). An output with no pixels is an empty raster, and an empty
// preview gives a 0 x 0 one.
Result<Image> Resample(const Image& image, const Fit& fit, const ResampleOptions& options = {});

// The same filter in plain per-sample loops over the unmerged weights,
// single-threaded. Resample gives exactly its bytes.
Result<Image> ResampleReference(const Image& image, const Fit& fit);

}  // namespace ostrel::raster
