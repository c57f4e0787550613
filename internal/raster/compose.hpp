// The thumbnail canvas: filling it and drawing a raster over it.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::raster {

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

// Fails with "canvas of WxH pixels exceeds the limit of 268435456 pixels"
// when width x height exceeds kMaxCanvasPixels. width and height >= 1.
Result<void> CheckCanvasSize(int64_t width, int64_t height);

// A width x height Rgba8Premul raster with every pixel exactly `color`.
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

}  // namespace ostrel::raster
