// Preview decoding and canvas composition.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"

namespace ostrel::thumbnailer {

// Decodes the preview's TIFF bytes. Every failure is the error
// "unexpected EOF"; the decoder's own reason is not shown to users.
Result<raster::Image> decodeImageData(std::span<const uint8_t> data);

// The width x height canvas (Rgba8Premul, opaque): filled with `background`
// (its alpha taken as 255), the preview scaled to fit with its aspect ratio
// kept and drawn centred over it. Fails only when memory runs out or the
// canvas exceeds its limit (CheckCanvasSize). width and height >= 1.
Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background);

}  // namespace ostrel::thumbnailer
