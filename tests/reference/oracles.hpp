// Oracles: whole-image implementations of what the program does a row or a
// band at a time, for tests and benchmarks to compare against. Each holds
// its input and output whole and checks its arguments itself.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "base/io.hpp"
#include "png/png_writer.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"

namespace ostrel::oracle {

// `image` filtered to fit.width x fit.height by the program's passes
// (HorizontalPass fed on options.threads threads, then ScaledRows): the
// scaled raster whole, of scaledKind(image.kind). An output with no pixels
// is an empty raster (fit.width x 0, say), and an empty preview gives a
// 0 x 0 one. Fails for pixels that do not match the size.
Result<raster::Image> Resample(const raster::Image& image, const raster::Fit& fit,
                               const raster::ResampleOptions& options = {});

// The scaled raster whole, of every row of a pass that has had every
// preview row, asked for on `threads` threads.
Result<raster::Image> ScaledImage(raster::HorizontalPass pass, unsigned threads);

// The same filter in plain per-sample loops over the unmerged weights,
// single-threaded, every tap read through the clamp, int64 sums. Resample
// gives exactly its bytes.
Result<raster::Image> ResampleReference(const raster::Image& image, const raster::Fit& fit);

// A width x height Rgba8Premul raster with every pixel exactly `color`.
// Sizes below 1 fail, sizes that no raster can hold fail as TooLarge.
Result<raster::Image> MakeCanvas(int64_t width, int64_t height, raster::Rgba8 color);

// Draws `image` (any kind) over `canvas` (Rgba8Premul) with its pixel (0, 0)
// on canvas pixel (x, y), clipped to the canvas, by blendRow's rule.
Result<void> DrawOver(raster::Image& canvas, const raster::Image& image, int64_t x, int64_t y);

// MakeCanvas of the plan's size and background, then the preview drawn at
// the plan's place: as it is when the fit is unchanged, else Resample's.
Result<raster::Image> WholeCanvas(const raster::Image& preview, const raster::CanvasPlan& plan);

// The rows of a canvas held whole (Rgba8Premul, opaque, its pixels
// matching its size), which must outlive this.
class ImageRows final : public raster::RowSource {
 public:
  explicit ImageRows(const raster::Image& canvas) : canvas_(canvas) {}
  uint32_t width() const override { return canvas_.width; }
  uint32_t height() const override { return canvas_.height; }
  unsigned workers() const override { return UINT32_MAX; }
  void row(unsigned worker, uint32_t y, uint8_t* dst) override;

 private:
  const raster::Image& canvas_;
};

// The program's PNG writer over a canvas held whole. Refuses, writing
// nothing, a canvas that is not Rgba8Premul, whose pixels do not match its
// size, with no pixels or a side over 2^31 - 1, or that is not opaque.
Result<void> WritePng(const raster::Image& canvas, ByteSink& sink, unsigned threads,
                      std::span<const png::TextChunk> text = {});

}  // namespace ostrel::oracle
