// Lanczos-3 resampling of a preview to its fitted size.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct ResampleOptions {
  // The most threads each pass uses (0 counts as 1); a pass of fewer than
  // minParallelWork multiply-adds uses one. The output never depends on
  // either.
  unsigned threads = 1;
  // Weights held at once per pass; larger passes build their table in
  // pieces. The output never depends on it.
  size_t maxTableEntries = size_t{1} << 20;
  uint64_t minParallelWork = 0;
  // Bounds set by the caller: larger outputs, or intermediates (preview
  // height x fitted width), fail as TooLarge before anything is allocated.
  uint64_t maxOutputPixels = UINT64_MAX;
  uint64_t maxIntermediatePixels = UINT64_MAX;
};

// Filters `image` to fit.width x fit.height with factor fit.scale on both
// axes: horizontal pass, then vertical, each output sample the weighted sum
// of 6 * max(ceil(s), 1) taps divided by the weights' sum, rounded and
// clamped at the working precision (8 bits for Gray8 and 8-bit RGBA, 16 for
// the rest). Gray stays gray; other kinds become premultiplied RGBA
// (scaledKind). An output with no pixels is an empty raster, and an empty
// preview gives a 0 x 0 one.
Result<Image> Resample(const Image& image, const Fit& fit, const ResampleOptions& options = {});

// The same filter in plain per-sample loops over the unmerged weights,
// single-threaded. Resample gives exactly its bytes.
Result<Image> ResampleReference(const Image& image, const Fit& fit);

}  // namespace ostrel::raster
