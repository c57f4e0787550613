// What one image may cost the decoder; the caller sets it.
#pragma once

#include <cstdint>

#include "base/limits.hpp"

namespace ostrel::tiff {

struct Limits {
  // Pixels of the image.
  uint64_t maxPixels = kMaxRasterPixels;
  // Bytes of the whole decoded raster, for a caller that asks for one.
  uint64_t maxRasterBytes = kMaxRasterBytes;
  // Bytes all blocks decode to together, as stored (JPEG at four bytes a
  // pixel), and bytes of one stored row: what decoding costs in time and in
  // block buffers.
  uint64_t maxDecodedBytes = kMaxRasterBytes;
  // Bytes one block decodes to, as stored (JPEG at four bytes a pixel): the
  // size of a block buffer.
  uint64_t maxBlockBytes = kMaxRasterBytes;
};

}  // namespace ostrel::tiff
