// PNG encoder for finished thumbnails.
#pragma once

#include "base/byte_sink.hpp"
#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::png {

// Writes `canvas` (Kind::Rgba8Premul) as one PNG: signature, IHDR (8-bit,
// colour type 2 when every pixel is opaque, else 6), IDAT chunks of 32768
// data bytes from one zlib stream at level 6, IEND. Errors are the sink's,
// unchanged; allocation failure is an error too.
Result<void> WritePng(const raster::Image& canvas, ByteSink& sink);

// As above, compressing on at most `threads` threads (0: one per hardware
// thread). The bytes written are the same for every thread count.
Result<void> WritePng(const raster::Image& canvas, ByteSink& sink, unsigned threads);

}  // namespace ostrel::png
