// PNG encoder for finished thumbnails.
#pragma once

#include "base/io.hpp"
#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::png {

// Writes `canvas` (Kind::Rgba8Premul) as one PNG: signature, IHDR (8-bit,
// colour type 2 when every pixel is opaque, else 6 with the colour
// un-premultiplied), IDAT chunks of 32768 data bytes from one zlib stream at
// level 6, IEND. Rows are filtered adaptively. Errors are the sink's,
// unchanged; allocation failure is an error too, and so is a canvas of
// another kind, with no pixels, wider or taller than 2^31 - 1, or whose
// pixel buffer does not match its size (nothing is written then).
// Compresses on at most `threads` threads (0 counts as 1); the bytes written
// are the same for every thread count.
Result<void> WritePng(const raster::Image& canvas, ByteSink& sink, unsigned threads);

}  // namespace ostrel::png
