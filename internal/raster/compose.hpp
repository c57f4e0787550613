// The thumbnail canvas's rows: filling one and drawing a raster's row over
// it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::raster {

// Canvas pixels [x0, x1) x [y0, y1).
struct Rect {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The pixels of a canvasWidth x canvasHeight canvas that a width x height
// raster covers when drawn with its pixel (0, 0) on canvas pixel (x, y).
Rect drawnArea(uint32_t canvasWidth, uint32_t canvasHeight, uint32_t width, uint32_t height,
               int64_t x, int64_t y);

// Sets `count` Rgba8Premul pixels from dst on to `color`.
void fillRow(Rgba8 color, size_t count, uint8_t* dst);

// Blends `count` pixels of working samples (`chans` per pixel: 1 for gray,
// 4 for premultiplied RGBA) over as many Rgba8Premul canvas pixels at dst.
// Each source pixel is read as premultiplied colour at 16 bits (8-bit
// values v as 257 v, gray as an opaque R = G = B), and each channel, alpha
// included, becomes
//   min(255, round((s * 65535 + 257 d * (65535 - a)) / (65535 * 257)))
// for source value s with alpha a over canvas value d: source-over with one
// rounding back to 8 bits. Colour above its alpha saturates at 255; an
// opaque canvas stays opaque.
void blendRow(const uint8_t* src, size_t chans, size_t count, uint8_t* dst);
void blendRow(const uint16_t* src, size_t chans, size_t count, uint8_t* dst);

// Pixels [x, x + count) of row y of `image` (any kind, read as loadRow8 or
// loadRow16 reads it) blended over the canvas pixels at dst. `scratch` holds count * workingChannels(image.kind)
// samples, of the first type when worksAtEightBits(image.kind).
void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint8_t* scratch,
                 uint8_t* dst);
void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint16_t* scratch,
                 uint8_t* dst);

}  // namespace ostrel::raster
