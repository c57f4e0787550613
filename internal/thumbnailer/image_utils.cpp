#include "thumbnailer/image_utils.hpp"

#include <string>

#include "base/limits.hpp"
#include "raster/compose.hpp"
#include "raster/resample.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::thumbnailer {

Result<raster::Image> decodeImageData(std::span<const uint8_t> data) {
  // The decoder's own reason is for tests; users only ever see this one.
  if (data.empty()) return fail("unexpected EOF");
  auto image = tiff::Decode(data);
  if (!image) return fail("unexpected EOF");
  return std::move(*image);
}

Result<void> checkCanvasSize(int64_t width, int64_t height) {
  // width * height > limit, without forming the product.
  if (width > static_cast<int64_t>(kMaxCanvasPixels) / height) {
    return fail(ErrorKind::TooLarge, "canvas of " + std::to_string(width) + "x" +
                                         std::to_string(height) + " pixels exceeds the limit of " +
                                         std::to_string(kMaxCanvasPixels) + " pixels");
  }
  return {};
}

Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background, unsigned workers) {
  OSTREL_TRY(checkCanvasSize(width, height));
  background.a = 255;
  OSTREL_ASSIGN_OR_RETURN(raster::Image canvas, raster::MakeCanvas(width, height, background));
  const raster::Fit fit = raster::FitInto(preview.width, preview.height,
                                          static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  // Centred with the odd pixel of margin on the right and at the bottom.
  const int64_t x = (width - static_cast<int64_t>(fit.width)) / 2;
  const int64_t y = (height - static_cast<int64_t>(fit.height)) / 2;
  if (fit.unchanged) {
    OSTREL_TRY(raster::DrawOver(canvas, preview, x, y));
    return canvas;
  }
  raster::ResampleOptions options;
  options.threads = workers;
  options.minParallelWork = raster::kMinParallelWork;
  options.maxOutputPixels = kMaxCanvasPixels;
  // The intermediate holds the preview's rows at the scaled width.
  options.maxIntermediatePixels = kMaxRasterPixels + kMaxCanvasPixels;
  OSTREL_ASSIGN_OR_RETURN(const raster::Image scaled, raster::Resample(preview, fit, options));
  OSTREL_TRY(raster::DrawOver(canvas, scaled, x, y));
  return canvas;
}

}  // namespace ostrel::thumbnailer
