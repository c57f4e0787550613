/*
 * Produces the rows of a thumbnail canvas on request, by laying a raster over a prepared
 * background row. Each make() lays out the background, works out which canvas pixels the raster
 * covers and, unless that area is empty, installs a drawer for either the scaled preview or the
 * untouched one. row() then copies the background and lets the drawer blend its pixels over the
 * covered part. Scratch buffers are sized once per worker when the drawer is built, so concurrent
 * calls need distinct worker numbers but no locks.
 */
#include "raster/stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/check.hpp"
#include "base/error.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/pixels.hpp"
#include "raster/resample.hpp"

namespace ostrel::raster {

CanvasPlan CentredPlan(uint32_t width, uint32_t height, const Fit& fit, Rgba8 background) {
  background.a = 255;
  // Both sides are widened to signed 64 bits before subtracting, so the difference cannot wrap.
  // Halving drops the odd pixel: a canvas 10 wide with a fit of 7 gives x = 1, leaving 2 pixels on
  // the right.
  return CanvasPlan{width, height, background, fit,
                    (int64_t{width} - static_cast<int64_t>(fit.width)) / 2,
                    (int64_t{height} - static_cast<int64_t>(fit.height)) / 2};
}

class CanvasRows::Drawer {
 public:
  virtual ~Drawer() = default;
  virtual void draw(unsigned worker, size_t sy, size_t sx, size_t count, uint8_t* dst) = 0;
};

namespace {

// The scaled preview: each row the vertical pass over the intermediate,
// made whole and then blended where it lands.
template <typename Sample>
class ScaledDrawer final : public CanvasRows::Drawer {
 public:
  ScaledDrawer(ScaledRows scaled, unsigned workers)
      : scaled_(std::move(scaled)),
        stride_(size_t{scaled_.width()} * workingChannels(scaled_.kind())),
        rows_(workers * stride_) {}

  void draw(unsigned worker, size_t sy, size_t sx, size_t count, uint8_t* dst) override {
    Sample* row = rows_.data() + worker * stride_;
    // The vertical pass writes the full scaled row even when the canvas clips it, so the scratch
    // stride is the whole width and sx is applied only when blending.
    scaled_.row(worker, sy, row);
    const size_t chans = workingChannels(scaled_.kind());
    blendRow(row + sx * chans, chans, count, dst);
  }

 private:
  // Members initialise in declaration order: stride_ reads scaled_, and rows_ is sized from
  // stride_, so this order must stay.
  ScaledRows scaled_;
  size_t stride_;
  std::vector<Sample> rows_;
};

// The preview drawn as it is.
template <typename Sample>
class PreviewDrawer final : public CanvasRows::Drawer {
 public:
  // Here a worker's scratch holds only the `count` visible pixels, the same count that row()
  // passes on every call.
  PreviewDrawer(const Image& preview, size_t count, unsigned workers)
      : preview_(preview),
        stride_(count * workingChannels(preview.kind)),
        rows_(workers * stride_) {}

  void draw(unsigned worker, size_t sy, size_t sx, size_t count, uint8_t* dst) override {
    drawRowOver(preview_, sy, sx, count, rows_.data() + worker * stride_, dst);
  }

 private:
  const Image& preview_;
  size_t stride_;
  std::vector<Sample> rows_;
};

}  // namespace

// Defaulted here because destroying the unique_ptr needs Drawer to be a complete type, and the
// header only declares it.
CanvasRows::CanvasRows(CanvasRows&&) noexcept = default;
CanvasRows& CanvasRows::operator=(CanvasRows&&) noexcept = default;
CanvasRows::~CanvasRows() = default;

Result<CanvasRows> CanvasRows::make(HorizontalPass pass, const CanvasPlan& plan, unsigned workers) {
  // Raised before use, since the drawer's scratch is multiplied by this number and 0 would leave
  // worker 0 without a buffer.
  workers = std::max(workers, 1u);
  OSTREL_ASSIGN_OR_RETURN(ScaledRows scaled, std::move(pass).finish(workers));
  // A scaled raster with pixels is the plan's fit.
  OSTREL_DCHECK(scaled.width() == 0 || (scaled.width() == plan.fit.width && scaled.height() == plan.fit.height));
  return guardAllocation([&]() -> Result<CanvasRows> {
    CanvasRows rows = blank(plan, workers);
    // Measured from the raster itself, not plan.fit, so an empty preview covers nothing, and
    // before `scaled` is moved into the drawer.
    rows.area_ = drawnArea(plan.width, plan.height, scaled.width(), scaled.height(), plan.x, plan.y);
    if (rows.area_.empty()) return rows;
    // The sample type selects the ScaledRows::row overload, so it must match the raster's working
    // precision.
    if (worksAtEightBits(scaled.kind())) {
      rows.drawer_ = std::make_unique<ScaledDrawer<uint8_t>>(std::move(scaled), workers);
    } else {
      rows.drawer_ = std::make_unique<ScaledDrawer<uint16_t>>(std::move(scaled), workers);
    }
    return rows;
  });
}

Result<CanvasRows> CanvasRows::make(const Image& preview, const CanvasPlan& plan, unsigned workers) {
  OSTREL_TRY(checkImage(preview));
  workers = std::max(workers, 1u);
  return guardAllocation([&]() -> Result<CanvasRows> {
    CanvasRows rows = blank(plan, workers);
    rows.area_ = drawnArea(plan.width, plan.height, preview.width, preview.height, plan.x, plan.y);
    if (rows.area_.empty()) return rows;
    const auto count = static_cast<size_t>(rows.area_.x1 - rows.area_.x0);
    if (worksAtEightBits(preview.kind)) {
      rows.drawer_ = std::make_unique<PreviewDrawer<uint8_t>>(preview, count, workers);
    } else {
      rows.drawer_ = std::make_unique<PreviewDrawer<uint16_t>>(preview, count, workers);
    }
    return rows;
  });
}

CanvasRows CanvasRows::blank(const CanvasPlan& plan, unsigned workers) {
  OSTREL_DCHECK(plan.width >= 1 && plan.height >= 1 && plan.background.a == 255);
  CanvasRows rows;
  rows.width_ = plan.width;
  rows.height_ = plan.height;
  rows.workers_ = workers;
  rows.x_ = plan.x;
  rows.y_ = plan.y;
  rows.background_.resize(size_t{rows.width_} * 4);
  fillRow(plan.background, rows.width_, rows.background_.data());
  return rows;
}

void CanvasRows::row(unsigned worker, uint32_t y, uint8_t* dst) {
  OSTREL_DCHECK(worker < workers_ && y < height_);
  // Laid down first because the drawer blends over what dst already holds; rows outside the area
  // are then already complete.
  std::memcpy(dst, background_.data(), background_.size());
  if (drawer_ == nullptr || y < area_.y0 || y >= area_.y1) return;
  // Canvas coordinates become raster coordinates by subtracting the origin: with x_ = -5 and
  // area_.x0 = 0, drawing starts at raster column 5.
  drawer_->draw(worker, static_cast<size_t>(y - y_), static_cast<size_t>(area_.x0 - x_),
                static_cast<size_t>(area_.x1 - area_.x0), dst + area_.x0 * 4);
}

}  // namespace ostrel::raster
