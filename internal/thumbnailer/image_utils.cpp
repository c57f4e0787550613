#include "thumbnailer/image_utils.hpp"

#include <new>

#include "raster/resample.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::thumbnailer {

Result<raster::Image> decodeImageData(std::span<const uint8_t> data) {
  // The decoder's own reason is for tests; users only ever see this one.
  if (data.empty()) return fail("unexpected EOF");
  try {
    auto image = tiff::Decode(data);
    if (!image) return fail("unexpected EOF");
    return std::move(*image);
  } catch (const std::bad_alloc&) {
    return fail("unexpected EOF");
  }
}

Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background) {
  background.a = 255;
  ASSIGN_OR_RETURN(raster::Image canvas, raster::MakeCanvas(width, height, background));
  const raster::Fit fit = raster::FitInto(preview.width, preview.height,
                                          static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  // Centred with the odd pixel of margin on the right and at the bottom.
  const int64_t x = (width - static_cast<int64_t>(fit.width)) / 2;
  const int64_t y = (height - static_cast<int64_t>(fit.height)) / 2;
  if (fit.unchanged) {
    TRY(raster::DrawOver(canvas, preview, x, y));
  } else {
    ASSIGN_OR_RETURN(const raster::Image scaled, raster::Resample(preview, fit));
    TRY(raster::DrawOver(canvas, scaled, x, y));
  }
  return canvas;
}

}  // namespace ostrel::thumbnailer
