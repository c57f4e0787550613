#include "raster/stream.hpp"

#include <algorithm>
#include <cstring>

#include "raster/passes.hpp"
#include "raster/pixels.hpp"

namespace ostrel::raster {
namespace {

bool isOpaque(const Image& canvas) {
  const uint8_t* p = canvas.pix8.data();
  const size_t rowSamples = canvas.samplesPerRow();
  for (uint32_t y = 0; y < canvas.height; ++y, p += rowSamples) {
    uint8_t all = 0xFF;
    for (size_t i = 3; i < rowSamples; i += 4) all &= p[i];
    if (all != 0xFF) return false;
  }
  return true;
}

}  // namespace

ImageRows::ImageRows(const Image& canvas) : canvas_(canvas), opaque_(isOpaque(canvas)) {}

void ImageRows::row(unsigned, uint32_t y, uint8_t* dst) {
  const size_t bytes = canvas_.samplesPerRow();
  std::memcpy(dst, canvas_.pix8.data() + y * bytes, bytes);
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
  ScaledDrawer(Intermediate inter, VerticalTable table, unsigned workers)
      : inter_(std::move(inter)), table_(std::move(table)), rows_(workers * inter_.rowLen) {}

  void draw(unsigned worker, size_t sy, size_t sx, size_t count, uint8_t* dst) override {
    Sample* row = rows_.data() + worker * inter_.rowLen;
    filterRowOf(inter_, table_, worker, sy, row);
    blendRow(row + sx * inter_.chans, inter_.chans, count, dst);
  }

 private:
  Intermediate inter_;
  VerticalTable table_;
  std::vector<Sample> rows_;
};

// The preview drawn as it is, a row as DrawOver draws it.
template <typename Sample>
class PreviewDrawer final : public CanvasRows::Drawer {
 public:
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

Result<std::unique_ptr<CanvasRows::Drawer>> scaledDrawer(HorizontalPass::State& pass,
                                                         unsigned workers) {
  OSTREL_ASSIGN_OR_RETURN(VerticalTable table,
                          VerticalTable::make(pass.inter, pass.fit, workers, pass.options.maxTableEntries));
  if (pass.inter.eightBit) {
    return std::make_unique<ScaledDrawer<uint8_t>>(std::move(pass.inter), std::move(table),
                                                   workers);
  }
  return std::make_unique<ScaledDrawer<uint16_t>>(std::move(pass.inter), std::move(table),
                                                  workers);
}

}  // namespace

CanvasRows::CanvasRows(CanvasRows&&) noexcept = default;
CanvasRows& CanvasRows::operator=(CanvasRows&&) noexcept = default;
CanvasRows::~CanvasRows() = default;

Result<CanvasRows> CanvasRows::make(HorizontalPass pass, const Placement& placement,
                                    unsigned workers) {
  OSTREL_TRY(checkCanvasSize(placement.width, placement.height));
  HorizontalPass::State& s = *pass.state_;
  OSTREL_TRY(s.checkComplete());
  workers = std::max(workers, 1u);
  return guardAllocation([&]() -> Result<CanvasRows> {
    CanvasRows rows = blank(placement, workers);
    // The scaled raster is fit-sized when the preview had pixels.
    if (!s.hasPixels()) return rows;
    rows.area_ = drawnArea(placement.width, placement.height, static_cast<uint32_t>(s.fit.width),
                           static_cast<uint32_t>(s.fit.height), placement.x, placement.y);
    if (rows.area_.empty()) return rows;
    OSTREL_ASSIGN_OR_RETURN(rows.drawer_, scaledDrawer(s, workers));
    return rows;
  });
}

Result<CanvasRows> CanvasRows::make(const Image& preview, const Placement& placement,
                                    unsigned workers) {
  OSTREL_TRY(checkCanvasSize(placement.width, placement.height));
  OSTREL_TRY(checkImage(preview));
  workers = std::max(workers, 1u);
  return guardAllocation([&]() -> Result<CanvasRows> {
    CanvasRows rows = blank(placement, workers);
    rows.area_ = drawnArea(placement.width, placement.height, preview.width, preview.height,
                           placement.x, placement.y);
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

CanvasRows CanvasRows::blank(const Placement& placement, unsigned workers) {
  CanvasRows rows;
  rows.width_ = static_cast<uint32_t>(placement.width);
  rows.height_ = static_cast<uint32_t>(placement.height);
  rows.workers_ = workers;
  rows.x_ = placement.x;
  rows.y_ = placement.y;
  Rgba8 background = placement.background;
  background.a = 255;
  rows.background_.resize(size_t{rows.width_} * 4);
  fillRow(background, rows.width_, rows.background_.data());
  return rows;
}

void CanvasRows::row(unsigned worker, uint32_t y, uint8_t* dst) {
  std::memcpy(dst, background_.data(), background_.size());
  if (drawer_ == nullptr || y < area_.y0 || y >= area_.y1) return;
  drawer_->draw(worker, static_cast<size_t>(y - y_), static_cast<size_t>(area_.x0 - x_),
                static_cast<size_t>(area_.x1 - area_.x0), dst + area_.x0 * 4);
}

}  // namespace ostrel::raster
