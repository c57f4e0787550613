// The thumbnail canvas one row at a time: composed on demand from the
// horizontal pass's intermediate, so that neither the scaled preview nor
// the canvas is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace ostrel::raster {

// Rows of an opaque Rgba8Premul canvas, on request.
class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // The most workers that may call row() at once, numbered from 0.
  virtual unsigned workers() const = 0;
  // Writes row y (< height()) as width() pixels, 4 bytes each, every alpha
  // 255, to dst. Threads may call it at once with distinct workers. It
  // neither fails nor allocates.
  virtual void row(unsigned worker, uint32_t y, uint8_t* dst) = 0;
};

// The canvas a thumbnail is drawn on, settled once by the caller, which
// validates it: the layers below take it as it is.
struct CanvasPlan {
  uint32_t width = 0, height = 0;  // each at least 1, their product within the canvas limit
  Rgba8 background;                // opaque
  Fit fit;                         // the preview fitted into width x height
  // The canvas pixel that the drawn raster's pixel (0, 0) lands on; the
  // raster is clipped to the canvas.
  int64_t x = 0, y = 0;
};

// The plan of a width x height canvas (as CanvasPlan requires) with the
// fitted preview centred, the odd pixel of margin on the right and at the
// bottom, over `background` made opaque.
CanvasPlan CentredPlan(uint32_t width, uint32_t height, const Fit& fit, Rgba8 background);

// The canvas of a plan with the scaled preview (or the preview itself)
// drawn over its background by blendRow's rule, a row at a time. Making it
// allocates all that row() needs: the vertical pass's weight table, a
// background row and a row of working samples per worker. The canvas is
// opaque.
class CanvasRows final : public RowSource {
 public:
  CanvasRows(CanvasRows&&) noexcept;
  CanvasRows& operator=(CanvasRows&&) noexcept;
  ~CanvasRows() override;

  // Draws the preview that `pass` has filtered, scaled to the plan's fit,
  // taking over its intermediate. Fails when the pass has not had every
  // preview row, or as HorizontalPass::finish does. `workers` (0 counts as
  // 1) is the most threads that call row() at once.
  static Result<CanvasRows> make(HorizontalPass pass, const CanvasPlan& plan, unsigned workers);
  // Draws `preview` as it is; it must outlive the rows.
  static Result<CanvasRows> make(const Image& preview, const CanvasPlan& plan, unsigned workers);

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  unsigned workers() const override { return workers_; }
  void row(unsigned worker, uint32_t y, uint8_t* dst) override;

  // Draws row sy, pixels [sx, sx + count), of the drawn raster over dst.
  class Drawer;

 private:
  CanvasRows() = default;
  // The background alone, nothing drawn yet.
  static CanvasRows blank(const CanvasPlan& plan, unsigned workers);

  uint32_t width_ = 0, height_ = 0;
  unsigned workers_ = 1;
  std::vector<uint8_t> background_;  // one canvas row
  Rect area_;                        // the canvas pixels drawn over
  int64_t x_ = 0, y_ = 0;
  std::unique_ptr<Drawer> drawer_;
};

}  // namespace ostrel::raster
