// Preview decoding and canvas composition.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::thumbnailer {

// Decodes the preview's TIFF bytes. Every failure, running out of memory
// included, is the error "unexpected EOF": the decoder's own reason is not
// shown to users.
Result<raster::Image> decodeImageData(std::span<const uint8_t> data);

// Fails with "canvas of WxH pixels exceeds the limit of 268435456 pixels"
// (TooLarge) when width x height exceeds kMaxCanvasPixels. width, height >= 1.
Result<void> checkCanvasSize(int64_t width, int64_t height);

// The width x height canvas (Rgba8Premul, opaque): filled with `background`
// (its alpha taken as 255), the preview scaled to fit with its aspect ratio
// kept and drawn centred over it, on at most `workers` threads. Fails as
// checkCanvasSize does, before allocating anything, and otherwise only when
// memory runs out. width and height >= 1.
Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background, unsigned workers = 1);

}  // namespace ostrel::thumbnailer
