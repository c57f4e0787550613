// What one image may cost the decoder; the caller sets it.
#pragma once

#include <cstdint>

#include "base/limits.hpp"

namespace ostrel::tiff {

// Deflate and LZW strips up to this size are decoded whole when they are
// handed out in bands, by the fastest decoders (libdeflate, LZW strings
// copied from earlier output); a buffer this large, with what the program
// itself takes, stays within 16 MiB beyond the record and the intermediate
// raster.
inline constexpr uint64_t kMaxWholeStripBytes = uint64_t{8} << 20;

struct Limits {
  // Pixels of the image.
  uint64_t maxPixels = kMaxRasterPixels;
  // Bytes of the whole decoded raster, for a caller that asks for one.
  uint64_t maxRasterBytes = kMaxRasterBytes;
  // Bytes all blocks decode to together, as stored (JPEG at four bytes a
  // pixel): what decoding costs in time.
  uint64_t maxDecodedBytes = kMaxRasterBytes;
  // Bytes of one stored row of a block: what the smallest block buffer
  // costs.
  uint64_t maxStoredRowBytes = kMaxRasterBytes;
  // Bytes one block decodes to, as stored (JPEG at four bytes a pixel): the
  // size of a block buffer.
  uint64_t maxBlockBytes = kMaxRasterBytes;
  // Bytes of a Deflate or LZW strip that is decoded whole, with the fastest
  // decoders, when it is handed out in bands; a larger one is decoded a band
  // at a time, which keeps no more than a band of its output.
  uint64_t maxWholeStripBytes = kMaxWholeStripBytes;

  bool operator==(const Limits&) const = default;
};

}  // namespace ostrel::tiff
