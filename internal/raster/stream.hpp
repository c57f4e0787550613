// The thumbnail canvas one row at a time: composed on demand from the
// horizontal pass's intermediate, so that neither the scaled preview nor
// the canvas is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace ostrel::raster {

// Rows of an Rgba8Premul canvas, on request.
class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // True when every pixel's alpha is 255.
  virtual bool opaque() const = 0;
  // The most workers that may call row() at once, numbered from 0.
  virtual unsigned workers() const = 0;
  // Writes row y (< height()) as width() pixels, 4 bytes each, to dst.
  // Threads may call it at once with distinct workers. It neither fails nor
  // allocates.
  virtual void row(unsigned worker, uint32_t y, uint8_t* dst) = 0;
};

// The rows of a canvas held whole.
class ImageRows final : public RowSource {
 public:
  // `canvas` is Rgba8Premul, its pixels match its size, and it outlives
  // this. Its alpha is scanned once, here.
  explicit ImageRows(const Image& canvas);

  uint32_t width() const override { return canvas_.width; }
  uint32_t height() const override { return canvas_.height; }
  bool opaque() const override { return opaque_; }
  unsigned workers() const override { return std::numeric_limits<unsigned>::max(); }
  void row(unsigned worker, uint32_t y, uint8_t* dst) override;

 private:
  const Image& canvas_;
  bool opaque_;
};

// Where a raster is drawn: the canvas's size and colour, and the canvas
// pixel that the raster's pixel (0, 0) lands on (the raster is clipped to
// the canvas).
struct Placement {
  int64_t width = 0, height = 0;  // each at least 1
  Rgba8 background;               // its alpha is taken as 255
  int64_t x = 0, y = 0;
};

// The canvas that MakeCanvas(width, height, background with alpha 255)
// becomes once DrawOver has drawn the scaled preview (or the preview
// itself) at (x, y): the same bytes, a row at a time. Making it checks the
// size as MakeCanvas does and allocates all that row() needs: the vertical
// pass's whole weight table, a background row and a row of working samples
// per worker. The canvas is opaque.
class CanvasRows final : public RowSource {
 public:
  CanvasRows(CanvasRows&&) noexcept;
  CanvasRows& operator=(CanvasRows&&) noexcept;
  ~CanvasRows() override;

  // Draws the preview that `pass` has filtered, scaled to the pass's fit,
  // taking over its intermediate. Fails when the pass has not had every
  // preview row, or as HorizontalPass::finish does. `workers` (0 counts as
  // 1) is the most threads that call row() at once.
  static Result<CanvasRows> make(HorizontalPass pass, const Placement& placement,
                                 unsigned workers);
  // Draws `preview` as it is; it must outlive the rows.
  static Result<CanvasRows> make(const Image& preview, const Placement& placement,
                                 unsigned workers);

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  bool opaque() const override { return true; }
  unsigned workers() const override { return workers_; }
  void row(unsigned worker, uint32_t y, uint8_t* dst) override;

  // Draws row sy, pixels [sx, sx + count), of the drawn raster over dst.
  class Drawer;

 private:
  CanvasRows() = default;
  // The background alone, nothing drawn yet.
  static CanvasRows blank(const Placement& placement, unsigned workers);

  uint32_t width_ = 0, height_ = 0;
  unsigned workers_ = 1;
  std::vector<uint8_t> background_;  // one canvas row
  Rect area_;                        // the canvas pixels drawn over
  int64_t x_ = 0, y_ = 0;
  std::unique_ptr<Drawer> drawer_;
};

}  // namespace ostrel::raster
