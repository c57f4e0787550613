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

// A Deflate strip decoded a band at a time goes through zlib's streaming
// inflate, which on long runs of short-distance matches is several times
// slower than libdeflate: 1 GiB of them took 2 s of the 2.6 s of a whole
// thumbnail. 256 MiB keeps such a strip under half a second and admits one
// strip of 8192 x 8192 colour or 16384 x 16384 gray.
inline constexpr uint64_t kMaxStreamedStripBytes = uint64_t{1} << 28;

// Pixels of an image each of whose pixels costs several times an 8-bit
// gray or colour one to decode and scale: CMYK (converted to colour),
// palette indices (scaled as 16-bit colour) and 16-bit samples. 2^26 is
// 8192 x 8192, and keeps the costliest of them under a second.
inline constexpr uint64_t kMaxCostlyPixels = uint64_t{1} << 26;

// Tiles across the image, or one strip of every plane, are decoded and held
// together until their rows are handed out (strips of one plane are cut into
// bands instead). 64 MiB admits a 4096 x 4096 CMYK page stored a plane to a
// strip, or tiles of 1024 rows across a 16384-wide colour page; 8192 x 8192
// CMYK stored so took 600 MiB and over a second, most of it faulting the
// memory in.
inline constexpr uint64_t kMaxBlockRowBytes = uint64_t{64} << 20;

// Bytes of one row of the raster: the least the decoder hands over, whatever
// the box, so what the widest preview costs however small its thumbnail.
// 16 MiB admits a gray page 16777216 pixels wide (a white Group 4 page of
// 1,910,000 x 140 is well within), a colour one of 4194304; a one-row page
// of 268435456 pixels took 258 MiB.
inline constexpr uint64_t kMaxRasterRowBytes = uint64_t{16} << 20;

// Blocks (strips or tiles, over all planes) of one image: each costs a
// codec's set-up and a hand-over whatever it holds, so millions of one-byte
// blocks cost more than their pixels (5.8 million one-row Group 4 strips
// took a second). 2^20 admits a page 16384 rows tall stored a row to a
// strip in each of 64 planes, or in 16 x 16 tiles up to 16384 x 16384.
inline constexpr uint64_t kMaxBlocks = uint64_t{1} << 20;

struct Limits {
  // Pixels of the image.
  uint64_t maxPixels = kMaxRasterPixels;
  // Bytes of the whole decoded raster, for a caller that asks for one.
  uint64_t maxRasterBytes = kMaxRasterBytes;
  // Bytes of one row of the raster.
  uint64_t maxRasterRowBytes = kMaxRasterRowBytes;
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
  // Bytes a strip may decode to when it is decoded a band at a time by a
  // codec whose band form is its slow one (Deflate above
  // maxWholeStripBytes).
  uint64_t maxStreamedStripBytes = kMaxStreamedStripBytes;
  // Pixels of a CMYK, palette or 16-bit image.
  uint64_t maxCostlyPixels = kMaxCostlyPixels;
  // Bytes a row of tiles, or of every plane's strips, decodes to.
  uint64_t maxBlockRowBytes = kMaxBlockRowBytes;
  // Strips or tiles over all planes.
  uint64_t maxBlocks = kMaxBlocks;

  bool operator==(const Limits&) const = default;
};

}  // namespace ostrel::tiff
