/*
 * Builds a whole canvas in memory, blends an image over it and passes finished canvases to the PNG
 * writer. WholeCanvas chains the steps: MakeCanvas lays down the background, Resample scales the
 * preview unless the fit leaves it unchanged, and DrawOver blends the result in place. WritePng
 * checks a canvas before wrapping it in ImageRows, whose row copies without checks of its own.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "png/png_writer.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/pixels.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"

namespace ostrel::oracle {

using raster::Image;
using raster::Kind;
using raster::Rgba8;

Result<Image> MakeCanvas(int64_t width, int64_t height, Rgba8 color) {
  if (width < 1 || height < 1) return fail("canvas size must be positive");
  // Both sides are bounded first, so width * 4 stays below 2^34 and cannot wrap; the product with
  // height can still reach about 2^66, which checkedMul has to catch.
  if (width > UINT32_MAX || height > UINT32_MAX ||
      !checkedMul(static_cast<uint64_t>(width) * 4, static_cast<uint64_t>(height))) {
    return fail(ErrorKind::TooLarge, "canvas size out of range");
  }
  return guardAllocation([&]() -> Result<Image> {
    Image canvas;
    canvas.kind = Kind::Rgba8Premul;
    canvas.width = static_cast<uint32_t>(width);
    canvas.height = static_cast<uint32_t>(height);
    std::vector<uint8_t> row(canvas.samplesPerRow());
    raster::fillRow(color, canvas.width, row.data());
    canvas.pix8.reserve(row.size() * canvas.height);
    for (size_t y = 0; y < canvas.height; ++y) canvas.pix8.insert(canvas.pix8.end(), row.begin(), row.end());
    return canvas;
  });
}

namespace {

// Every row of `image` that lands on the canvas, through one row of scratch
// at the working precision.
template <typename Sample>
void drawRows(Image& canvas, const Image& image, int64_t x, int64_t y, const raster::Rect& area) {
  const size_t count = static_cast<size_t>(area.x1 - area.x0);
  std::vector<Sample> row(count * raster::workingChannels(image.kind));
  for (int64_t cy = area.y0; cy < area.y1; ++cy) {
    // Canvas positions become image positions by subtracting the offset: with x = -30 the area
    // starts at canvas column 0, which is image column 30. The clipped area keeps both differences
    // from going negative.
    raster::drawRowOver(image, static_cast<size_t>(cy - y), static_cast<size_t>(area.x0 - x), count,
                        row.data(), canvas.pix8.data() + (cy * canvas.width + area.x0) * 4);
  }
}

// A row's alphas folded together, a loop the compiler vectorises.
bool opaque(const Image& canvas) {
  const uint8_t* p = canvas.pix8.data();
  const size_t rowSamples = canvas.samplesPerRow();
  for (uint32_t y = 0; y < canvas.height; ++y, p += rowSamples) {
    // A single alpha below 255 clears a bit that no later AND can set again, so one test per row
    // is enough.
    uint8_t all = 0xFF;
    for (size_t i = 3; i < rowSamples; i += 4) all &= p[i];
    if (all != 0xFF) return false;
  }
  return true;
}

}  // namespace

Result<void> DrawOver(Image& canvas, const Image& image, int64_t x, int64_t y) {
  if (canvas.kind != Kind::Rgba8Premul) return fail("canvas must be 8-bit premultiplied RGBA");
  OSTREL_TRY(raster::checkImage(canvas));
  OSTREL_TRY(raster::checkImage(image));
  const raster::Rect area = raster::drawnArea(canvas.width, canvas.height, image.width, image.height, x, y);
  // An image that misses the canvas altogether is a success that leaves the canvas as it was.
  // drawRows relies on this return for a positive column count.
  if (area.empty()) return {};
  return guardAllocation([&]() -> Result<void> {
    if (raster::worksAtEightBits(image.kind)) {
      drawRows<uint8_t>(canvas, image, x, y, area);
    } else {
      drawRows<uint16_t>(canvas, image, x, y, area);
    }
    return {};
  });
}

Result<Image> WholeCanvas(const Image& preview, const raster::CanvasPlan& plan) {
  OSTREL_ASSIGN_OR_RETURN(Image canvas, MakeCanvas(plan.width, plan.height, plan.background));
  if (plan.fit.unchanged) {
    OSTREL_TRY(DrawOver(canvas, preview, plan.x, plan.y));
    return canvas;
  }
  OSTREL_ASSIGN_OR_RETURN(const Image scaled, Resample(preview, plan.fit));
  OSTREL_TRY(DrawOver(canvas, scaled, plan.x, plan.y));
  return canvas;
}

// The worker number is ignored because the canvas is only read; dst needs room for width * 4 bytes
// and y must be below the height.
void ImageRows::row(unsigned, uint32_t y, uint8_t* dst) {
  const size_t bytes = canvas_.samplesPerRow();
  std::copy_n(canvas_.pix8.data() + y * bytes, bytes, dst);
}

Result<void> WritePng(const Image& canvas, ByteSink& sink, unsigned threads,
                      std::span<const png::TextChunk> text) {
  if (canvas.kind != Kind::Rgba8Premul) return fail("PNG canvas is not 8-bit premultiplied RGBA");
  if (canvas.empty()) return fail("PNG canvas has no pixels");
  if (canvas.width > 0x7FFFFFFF || canvas.height > 0x7FFFFFFF) return fail("PNG canvas is too large");
  if (!canvas.pixelsMatchSize()) return fail("PNG canvas pixels do not match its size");
  // Comes after the size check because opaque walks pix8 by width and height alone.
  if (!opaque(canvas)) return fail("PNG canvas is not opaque");
  ImageRows rows(canvas);
  return png::WritePng(rows, sink, threads, text);
}

}  // namespace ostrel::oracle
