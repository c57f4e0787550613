// The thumbnail canvas: filling it and drawing a raster over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::raster {

// A width x height Rgba8Premul raster with every pixel exactly `color`.
// The caller bounds the size; sizes that no raster can hold fail as
// TooLarge, and memory that runs out as OutOfMemory.
Result<Image> MakeCanvas(int64_t width, int64_t height, Rgba8 color);

// Draws `image` (any kind) over `canvas` (Rgba8Premul) with its pixel (0, 0)
// on canvas pixel (x, y), clipped to the canvas. Each source pixel is read
// as premultiplied colour at 16 bits (8-bit values v as 257 v, gray as an
// opaque R = G = B, the other kinds as loadRow16 reads them), and each
// channel, alpha included, becomes
//   min(255, round((s * 65535 + 257 d * (65535 - a)) / (65535 * 257)))
// for source value s with alpha a over canvas value d: source-over with one
// rounding back to 8 bits. Colour above its alpha saturates at 255; an
// opaque canvas stays opaque.
Result<void> DrawOver(Image& canvas, const Image& image, int64_t x, int64_t y);

// The pieces of MakeCanvas and DrawOver that the streamed canvas shares.

// MakeCanvas's checks of a size: positive, and within what a raster holds.
Result<void> checkCanvasSize(int64_t width, int64_t height);

// Canvas pixels [x0, x1) x [y0, y1).
struct Rect {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The pixels of a canvasWidth x canvasHeight canvas that a width x height
// raster covers when drawn with its pixel (0, 0) on canvas pixel (x, y).
Rect drawnArea(int64_t canvasWidth, int64_t canvasHeight, uint32_t width, uint32_t height,
               int64_t x, int64_t y);

// Sets `count` Rgba8Premul pixels from dst on to `color`.
void fillRow(Rgba8 color, size_t count, uint8_t* dst);

// Blends `count` pixels of working samples (`chans` per pixel: 1 for gray,
// 4 for premultiplied RGBA) over as many canvas pixels at dst, by
// DrawOver's rule.
void blendRow(const uint8_t* src, size_t chans, size_t count, uint8_t* dst);
void blendRow(const uint16_t* src, size_t chans, size_t count, uint8_t* dst);

// One row of DrawOver: pixels [x, x + count) of row y of `image` over the
// canvas pixels at dst. `scratch` holds count * workingChannels(image.kind)
// samples, of the first type when worksAtEightBits(image.kind).
void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint8_t* scratch,
                 uint8_t* dst);
void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint16_t* scratch,
                 uint8_t* dst);

}  // namespace ostrel::raster
