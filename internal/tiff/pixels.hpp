// Turns decoded block samples into raster pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "base/error.hpp"
#include "raster/image.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {

// How the JPEG streams of each component count (index 1 to 4) are read for
// an image of `layout`; the others are refused. Colour read for a gray or
// palette image is converted by Placer::placeJpeg.
std::array<JpegColor, 5> JpegColorsFor(const ImageLayout& layout);

struct RowArgs;

// The nearest palette entries of the 24-bit colours met so far. Memory
// follows the colours an image shows, not the 16 million it could: an
// open-addressed table that doubles as colours appear, and, once there are
// so many that the search for each new one costs far more than filling it,
// a table over every colour whose pages are touched as colours appear.
class ColorMemo {
 public:
  // The entry remembered for `color` (0xRRGGBB), or -1 when it is not known.
  int find(uint32_t color) const;
  // Remembers `entry` for `color`, which is not known yet. Throws
  // std::bad_alloc when a table cannot grow, keeping what it knew.
  void add(uint32_t color, uint8_t entry);

 private:
  void grow();
  void goFlat();

  // Slot i holds colour | kUsed (0 when free) and its entry in entries_[i].
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> entries_;
  size_t count_ = 0;
  unsigned shift_ = 32;                // 32 - log2(slots_.size())
  ByteBuffer flat_;                    // by colour; read only where known
  std::vector<uint64_t> flatKnown_;    // bit set over flat_
};

class Placer {
 public:
  // Converts one row of stored samples to raster pixels; false only for a
  // 16-bit palette index beyond 255 when the colour table is full.
  using RowConverter = bool (*)(const RowArgs& args, uint8_t* dst, const uint8_t* row);

  // `layout` outlives the placer.
  explicit Placer(const ImageLayout& layout);

  // Where pixels go from now on: `target` has the layout's kind and width,
  // and its pixel row r holds image row top + r for every row placed.
  void setTarget(raster::Image& target, uint32_t top) {
    target_ = &target;
    top_ = top;
  }

  // Places the rows of one block decoded as stored (rowBytes apart, the
  // layout's samples and depth, 16-bit samples in the file's byte order).
  // `block` may be rows cut from a block, `rows` then starting at the stored
  // row that holds its first row.
  // The rows may lie in the raster itself, in the tail of the block's own
  // rows when they are shorter than the raster's: pixels are converted front
  // to back, each read before it is written over.
  // Refused only for a 16-bit palette index beyond 255 when the colour table
  // is full, so no index is left that draws as opaque black.
  Result<void> place(const BlockPlace& block, const uint8_t* rows, size_t rowBytes);

  // The target from the first pixel of a JPEG block decoded as `color` on,
  // when its rows may be decoded straight into it, one target row
  // (samplesPerRow() bytes) apart: its pixels are the raster's already
  // and its rows lie wholly inside the image. Empty when they must go
  // through placeJpeg.
  std::span<uint8_t> jpegDirectTarget(const BlockPlace& block, JpegColor color);

  // Places the rows of one decoded JPEG block: JpegPixelBytes(color) bytes
  // a pixel, blockWidth pixels a row.
  void placeJpeg(const BlockPlace& block, const uint8_t* rows, JpegColor color);

 private:
  void placeYCbCr(const BlockPlace& block, const uint8_t* rows, size_t rowBytes);
  uint8_t nearestEntry(uint16_t r, uint16_t g, uint16_t b);
  uint8_t nearestToColor(uint8_t r, uint8_t g, uint8_t b);

  const ImageLayout& layout_;
  // Converts one row of the layout's samples, picked once for the image.
  RowConverter converter_;
  raster::Image* target_ = nullptr;
  uint32_t top_ = 0;
  // 1-bit samples: the bytes a set and a clear bit give, and each input
  // byte's eight output bytes.
  uint8_t bitOn_ = 0xFF;
  uint8_t bitOff_ = 0;
  std::array<uint64_t, 256> bitsToBytes_{};
  // Palette lookups for JPEG pixels, filled as colours appear.
  std::vector<uint8_t> grayNearest_;  // by gray level, 256 entries
  ColorMemo colorNearest_;
};

}  // namespace ostrel::tiff
