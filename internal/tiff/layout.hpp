// What the first directory describes: the raster kind, how samples are
// stored and where the blocks lie.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "tiff/ccitt.hpp"
#include "tiff/directory.hpp"
#include "tiff/limits.hpp"
#include "tiff/ycbcr.hpp"

namespace ostrel::tiff {

enum class Codec : uint8_t { None, CcittGroup3, CcittGroup4, Lzw, Jpeg, Deflate, PackBits };

enum class Photometric : uint32_t {
  WhiteIsZero = 0,
  BlackIsZero = 1,
  Rgb = 2,
  Palette = 3,
  Separated = 5,
  YCbCr = 6,
};

// One block as placed in the raster.
struct BlockPlace {
  uint32_t plane = 0;     // sample plane (0 unless planar)
  uint32_t x0 = 0, y0 = 0;
  uint32_t cols = 0;      // columns inside the image, <= ImageLayout::blockWidth
  uint32_t rows = 0;      // rows inside the image, <= ImageLayout::blockLength
  uint64_t index = 0;     // position in the offsets and byte-counts lists
};

struct ImageLayout {
  raster::Kind kind = raster::Kind::Gray8;
  uint32_t width = 0;
  uint32_t height = 0;
  Photometric photometric = Photometric::WhiteIsZero;
  uint32_t depth = 1;              // bits per sample: 1, 8 or 16
  uint32_t samplesPerPixel = 1;
  bool bigEndian = false;          // byte order of 16-bit samples
  bool planar = false;             // one plane per sample (several samples only)
  Codec codec = Codec::None;
  bool lsbFirst = false;           // FillOrder 2, CCITT only
  // How CCITT rows are coded: Group 4, or Group 3 as T4Options bit 0 says
  // (Group3TaggedAllowed; the decoder settles it for the whole file when it
  // opens).
  CcittScheme ccitt = CcittScheme::Group4;
  bool predictor = false;          // horizontal differencing to undo
  bool associatedAlpha = false;    // RGB with four samples
  // Palette: the colour table and its size (0 to 256).
  std::array<raster::Color16, 256> palette{};
  uint16_t paletteSize = 0;
  // YCbCr stored as such (not JPEG), converted to RGB by `ycbcr`. Chunky
  // samples come in data units of unitColumns x rowsPerStoredRow luma
  // samples followed by one Cb and one Cr, which serve all those pixels;
  // blocks are padded to whole units.
  bool ycbcrSamples = false;
  uint32_t unitColumns = 1;
  YCbCrToRgb ycbcr;

  // Blocks: strips are width x rowsPerStrip, tiles tileWidth x tileLength.
  bool tiled = false;
  uint32_t blockWidth = 0;
  uint32_t blockLength = 0;
  uint32_t blocksAcross = 0;
  uint32_t blocksDown = 0;
  uint32_t planesStored = 1;       // planes in the file
  uint32_t planesUsed = 1;         // planes the raster takes samples from
  Values offsets;
  Values byteCounts;

  // Bits and bytes of one stored block row (rows start on byte
  // boundaries); below Limits::maxStoredRowBytes. A stored row covers rowsPerStoredRow image
  // rows: a row of data units for subsampled YCbCr, else one. Every block
  // but the last of a column starts on a whole stored row.
  uint32_t rowsPerStoredRow = 1;
  uint64_t rowBits = 0;
  uint64_t rowBytes = 0;

  bool empty() const { return width == 0 || height == 0; }
  // Samples of one pixel inside a block: all of them, or one when planar.
  uint32_t samplesInBlock() const { return planar ? 1 : samplesPerPixel; }
  uint64_t blocksPerPlane() const { return uint64_t{blocksAcross} * blocksDown; }
  bool subsampled() const { return unitColumns > 1 || rowsPerStoredRow > 1; }
  // Stored rows that hold `rows` image rows from the top of a block.
  uint64_t storedRows(uint32_t rows) const { return rows / rowsPerStoredRow + (rows % rowsPerStoredRow != 0); }
  // The n-th block of `plane` (n < blocksPerPlane()).
  BlockPlace block(uint32_t plane, uint64_t n) const;
};

// Reads the tags into a layout, refusing any combination outside the
// supported set and rasters beyond the limits' pixels or raster bytes. For
// an empty image (width or height 0) the block fields are left unset.
Result<ImageLayout> ReadLayout(const Directory& dir, const Limits& limits);

// What ReadLayout would say of the same directory under `limits`, for a
// layout it read under other limits: the checks that depend on limits, in
// its order.
Result<void> CheckLayoutLimits(const ImageLayout& layout, const Limits& limits);

}  // namespace ostrel::tiff
