// The thumbnail canvas: filling it and drawing a raster over it.
#pragma once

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

}  // namespace ostrel::raster
