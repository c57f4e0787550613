// Preview decoding and canvas composition.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "raster/image.hpp"
#include "raster/stream.hpp"

namespace ostrel::thumbnailer {

// Decodes the preview's TIFF bytes whole, on up to `workers` threads. Every
// failure, running out of memory included, is the error "unexpected EOF":
// the decoder's own reason is not shown to users.
Result<raster::Image> decodeImageData(std::span<const uint8_t> data, unsigned workers = 1);

// Widest and tallest canvas: every row is composed, filtered and written
// whole, so this bounds the memory of a row whatever the box's shape. KDE
// asks for at most 4096 a side, 8192 at twice the pixel density.
inline constexpr uint32_t kMaxCanvasSide = 16384;

// The one place the requested box becomes a canvas: the plan of a width x
// height canvas (width, height >= 1) with the preview fitted into it as
// `fit` (FitInto's for that box) and centred, over `background` made
// opaque. Fails (TooLarge) with "canvas of WxH pixels exceeds the limit of
// 268435456 pixels" when width x height exceeds kMaxCanvasPixels, else with
// "canvas of WxH pixels exceeds the limit of 16384 pixels a side" when a
// side exceeds kMaxCanvasSide; the layers below take a plan as valid.
Result<raster::CanvasPlan> planCanvas(int64_t width, int64_t height, const raster::Fit& fit,
                                      raster::Rgba8 background);

// The width x height canvas (Rgba8Premul, opaque): filled with `background`
// (its alpha taken as 255), the preview scaled to fit with its aspect ratio
// kept and drawn centred over it: the rows composeCanvas makes, collected,
// on at most `workers` threads. Fails as planCanvas does, before allocating
// anything, and otherwise only when memory runs out. width and height >= 1.
Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background, unsigned workers = 1);

// The canvas of the preview held in `data`, as rows composed on demand: the
// same pixels decodeImageData and resizeImage give, without the full-size
// preview, scaled image or canvas. A preview that is scaled is decoded in
// bands straight into the resampler's first pass; one drawn unchanged is
// decoded whole. Each stage (the decoding, then the rows with their PNG
// encoding) takes ThreadsForWork(its work, workers, minThreadWork)
// threads, the rows' count handed on as rows.workers(). Everything the
// rows need is made before this returns, so reading them cannot fail.
struct ComposedCanvas {
  std::unique_ptr<raster::Image> preview;  // what the rows draw unchanged, or null
  raster::CanvasRows rows;
};

// Fails as decodeImageData, then planCanvas, then resizeImage do, in
// that order of precedence: a preview that does not decode is "unexpected
// EOF" even where the canvas limit or memory would fail first.
Result<ComposedCanvas> composeCanvas(std::span<const uint8_t> data, int64_t width, int64_t height,
                                     raster::Rgba8 background, unsigned workers,
                                     uint64_t minThreadWork = kMinThreadWork);

}  // namespace ostrel::thumbnailer
