// Helpers for the TIFF decoder tests: fixture files made by libtiff and
// tiffcp at test time, and libtiff's own decoding as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "raster/image.hpp"
#include "support/files.hpp"
#include "support/jpeg_stream.hpp"

namespace ostrel::tiff::test {

using testing::decodeJpeg;
using testing::encodeJpeg;
using testing::JpegParams;
using testing::JpegStreams;
using testing::readFile;

// A scratch folder for this test program, made once and removed at exit.
inline const std::string& scratchDir() {
  struct Dir {
    std::string path;
    Dir() : path(::testing::TempDir() + "ostrel_tiff_XXXXXX") {
      // mkdtemp replaces the six X's inside the string's own buffer, so `path` holds the real
      // folder name afterwards. Without the folder no fixture can be written, so a failure ends
      // the whole program.
      if (mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~Dir() {
      std::error_code ignored;
      // The error_code overload reports file system errors through `ignored` instead of throwing,
      // since an exception leaving a destructor would terminate the program.
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

// The folder is made on the first call. Equal names give equal paths, so cases that need separate
// files must use different names.
inline std::string scratchPath(const std::string& name) { return scratchDir() + "/" + name; }

// Runs tiffcp with `options` from `in` to `out`; true on success.
inline bool tiffcp(const std::string& options, const std::string& in, const std::string& out) {
  // The quotes keep a path with spaces as one argument, so paths must hold no single quote
  // themselves. `options` stays unquoted so that the shell splits it into separate arguments.
  const std::string command = "'" OSTREL_TIFFCP "' " + options + " '" + in + "' '" + out + "' 2>/dev/null";
  // A status of 0 means the shell ran and tiffcp exited with 0. A failed launch, a signal or any
  // other exit code gives false.
  return std::system(command.c_str()) == 0;
}

// An uncompressed image that libtiff writes as a base for tiffcp's
// conversions.
struct TestImage {
  std::string name;
  // 37 x 23 fills neither whole bytes at 1 bit nor whole 16 x 16 tiles, so the defaults already
  // exercise row padding and cut edge tiles.
  uint32_t width = 37;
  uint32_t height = 23;
  // sampleValue and writeBase handle 1 and 8 by name and treat every other value as 16 bits.
  uint16_t depth = 8;
  // Counts all samples of a pixel, those described by `extra` included.
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::vector<uint16_t> extra;  // ExtraSamples values
  bool noisy = false;           // hard-to-compress content
  bool planar = false;          // one plane per sample
};

// GoogleTest prints a failing case's parameter by its name.
inline void PrintTo(const TestImage& image, std::ostream* os) { *os << image.name; }

// Deterministic sample values: smooth gradients, with noise when asked.
inline uint32_t sampleValue(const TestImage& image, uint32_t x, uint32_t y, uint32_t s) {
  // Unsigned arithmetic wraps the same way everywhere, so a position gives the same value on every
  // run. The + 1 keeps the first sample at the origin from hashing to 0.
  uint32_t h = x * 73856093u ^ y * 19349663u ^ (s + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Smooth images keep only 0 to 7 of the hash as a small ripple on the gradient.
  const uint32_t noise = image.noisy ? h : (h & 7);
  switch (image.depth) {
    case 1:
      // Bit 2 of the noise flips the pattern bit. `h & 7` keeps that bit, so the result here is
      // the same with or without `noisy`.
      return ((x / 3 + y / 2 + s) ^ (noise >> 2)) & 1;
    case 8:
      // The mask makes the gradient wrap: x 10, y 2, s 1 and noise 3 give 50 + 18 + 60 + 3 = 131,
      // while a sum of 260 becomes 4.
      return (x * 5 + y * 9 + s * 60 + noise) & 0xFF;
    default:
      return (x * 1500 + y * 2100 + s * 9000 + noise * 31) & 0xFFFF;
  }
}

// Returns void because the ASSERT macros leave the function with a plain return. The caller runs
// on after such a failure unless it checks for one.
inline void writeBase(const std::string& path, const TestImage& image) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.depth);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, image.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Puts all rows in one strip, or in one strip per plane when planar.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.height);
  if (!image.extra.empty()) {
    // TIFFSetField is variadic and converts nothing, so the count needs the cast. libtiff checks
    // it against SamplesPerPixel, which must therefore be set earlier.
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(image.extra.size()), image.extra.data());
  }
  std::vector<uint16_t> map[3];
  if (image.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t{1} << image.depth;
    for (int c = 0; c < 3; ++c) {
      // Each channel takes its 16 bits from a different place in one product, so swapped channels
      // show up. Entry 1 is 0x79B1, 0xBBCD, 0x8DDE; entry 0 is black.
      for (size_t i = 0; i < n; ++i) map[c].push_back(static_cast<uint16_t>(i * 2654435761u >> (c * 5)));
    }
    // libtiff reads 1 << BitsPerSample entries from each array, so the depth must already be set.
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // Interleaved: one pass of all samples; planar: one pass per sample.
  const uint32_t perRow = image.planar ? 1 : image.samples;
  // Rounds up to whole bytes: 37 one-bit samples take (37 + 7) / 8 = 5 bytes.
  const size_t rowBytes = (size_t{image.width} * perRow * image.depth + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t plane = 0; plane < (image.planar ? image.samples : 1u); ++plane) {
    for (uint32_t y = 0; y < image.height; ++y) {
      // The 1-bit case only ORs bits in, so bits of the row before would otherwise remain.
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < image.width; ++x) {
        for (uint32_t k = 0; k < perRow; ++k) {
          const uint32_t v = sampleValue(image, x, y, image.planar ? plane : k);
          const size_t i = size_t{x} * perRow + k;
          if (image.depth == 1) {
            // The leftmost sample goes to the highest bit: sample 10 lands in byte 1, shifted left
            // by 5.
            row[i / 8] |= static_cast<uint8_t>(v << (7 - i % 8));
          } else if (image.depth == 8) {
            row[i] = static_cast<uint8_t>(v);
          } else {
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(&row[2 * i], &w, 2);  // libtiff swaps native samples itself
          }
        }
      }
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(plane)), 1);
    }
  }
  // Closing writes the directory, so the file can be read only after this.
  TIFFClose(t);
}

// libtiff's decoding of a file, taken to the raster kind by the mapping
// rules written out plainly: the oracle for the decompression and layout.
// JPEG-compressed YCbCr comes out of libjpeg as RGB.
inline ::testing::AssertionResult libtiffDecode(const std::string& path, raster::Image& image) {
  // Pass a fresh image: the palette is written for palette files only, and a colour table left
  // from earlier use would make sameImage fail.
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return ::testing::AssertionFailure() << "libtiff cannot open " << path;
  uint32_t width = 0, height = 0;
  uint16_t depth = 1, samples = 1, photometric = 0, planar = 1, compression = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &depth);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  // `extra` points to memory owned by the open file. Without the tag the count stays 0, which is
  // why it is tested before `extra[0]` is read.
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool jpeg = compression == COMPRESSION_JPEG;
  // Must come before the block sizes are asked for and before any read, because it changes the
  // decoded layout from subsampled units to full RGB pixels.
  if (jpeg && photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  using raster::Kind;
  const bool wide = depth == 16;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      image.kind = wide ? Kind::Gray16 : Kind::Gray8;
      break;
    case PHOTOMETRIC_PALETTE: {
      image.kind = Kind::Paletted;
      uint16_t *r, *g, *b;
      if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) {
        const size_t n = std::min<size_t>(size_t{1} << depth, 256);
        for (size_t i = 0; i < n; ++i) image.palette[i] = raster::Color16{r[i], g[i], b[i], 0xFFFF};
        image.paletteSize = static_cast<uint16_t>(n);
      }
      break;
    }
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
      // Only four samples with unassociated alpha count as straight. Three samples get full alpha
      // below, where premultiplied and straight colour are the same.
      if (samples == 4 && extraCount > 0 && extra[0] == EXTRASAMPLE_UNASSALPHA) {
        image.kind = wide ? Kind::Rgba16Straight : Kind::Rgba8Straight;
      } else {
        image.kind = wide ? Kind::Rgba16Premul : Kind::Rgba8Premul;
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      image.kind = Kind::Cmyk8;
      break;
    default:
      TIFFClose(t);
      return ::testing::AssertionFailure() << "no kind for photometric " << photometric;
  }
  image.width = width;
  image.height = height;
  const size_t channels = raster::channels(image.kind);
  if (raster::isSixteenBit(image.kind)) {
    image.pix16.assign(size_t{width} * height * channels, 0);
  } else {
    image.pix8.assign(size_t{width} * height * channels, 0);
  }

  const bool tiled = TIFFIsTiled(t);
  uint32_t blockWidth = width, blockLength = 0;
  if (tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &blockLength);
  } else {
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &blockLength);
    // An absent RowsPerStrip defaults to 2^32 - 1. Unclamped, the sum for `down` would wrap and
    // give no strips at all.
    if (blockLength > height) blockLength = height;
  }
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  // Samples per pixel in a decoded block: JPEG YCbCr arrives as RGB.
  const uint32_t inBlock = separate ? 1 : samples;
  // JPEG blocks are read as 8-bit samples whatever BitsPerSample says.
  const uint32_t sampleDepth = jpeg ? 8 : depth;
  const tmsize_t blockSize = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  std::vector<uint8_t> buffer(static_cast<size_t>(blockSize));
  // Rounds up so that partial blocks count: 37 x 23 in 16 x 16 tiles is 3 across and 2 down.
  const uint32_t across = (width + blockWidth - 1) / blockWidth;
  const uint32_t down = (height + blockLength - 1) / blockLength;
  const uint32_t planes = separate ? samples : 1;
  // Uses the block's width, not the visible part, because edge tiles are stored with their
  // padding.
  const size_t rowBytes = (size_t{blockWidth} * inBlock * sampleDepth + 7) / 8;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t by = 0; by < down; ++by) {
      for (uint32_t bx = 0; bx < across; ++bx) {
        // libtiff numbers blocks row by row, then plane by plane. With 3 across and 2 down, plane
        // 1, by 0, bx 2 is (1 * 2 + 0) * 3 + 2 = 8.
        const uint32_t index = (plane * down + by) * across + bx;
        const tmsize_t got = tiled ? TIFFReadEncodedTile(t, index, buffer.data(), blockSize)
                                   : TIFFReadEncodedStrip(t, index, buffer.data(), blockSize);
        if (got < 0) {
          TIFFClose(t);
          return ::testing::AssertionFailure() << "libtiff cannot decode block " << index;
        }
        for (uint32_t y = by * blockLength; y < std::min(height, (by + 1) * blockLength); ++y) {
          // The limits drop tile padding: the third tile covers x 32 to 47, but a width of 37
          // stops at 36.
          for (uint32_t x = bx * blockWidth; x < std::min(width, (bx + 1) * blockWidth); ++x) {
            const uint8_t* row = buffer.data() + size_t{y - by * blockLength} * rowBytes;
            // Reads sample `s` of the current pixel from the current block. With separate planes a
            // block holds one sample per pixel, so only 0 is valid.
            auto sample = [&](uint32_t s) -> uint32_t {
              const size_t i = size_t{x - bx * blockWidth} * inBlock + s;
              if (sampleDepth == 1) return (row[i / 8] >> (7 - i % 8)) & 1;
              if (sampleDepth == 8) return row[i];
              uint16_t v;
              // libtiff has already put 16-bit samples in native byte order, so a plain copy is
              // enough.
              std::memcpy(&v, row + 2 * i, 2);
              return v;
            };
            const size_t at = (size_t{y} * width + x) * channels;
            // Gray and palette rasters take the first sample only.
            if (separate && channels == 1 && plane != 0) continue;
            const bool wiz = photometric == PHOTOMETRIC_MINISWHITE && !jpeg;
            switch (image.kind) {
              case Kind::Gray8: {
                // A 1-bit sample is spread to 0 or 255 before the inversion, so a set bit in a
                // white-is-zero image ends as 0.
                uint32_t v = depth == 1 && !jpeg ? (sample(0) ? 255 : 0) : sample(0);
                image.pix8[at] = static_cast<uint8_t>(wiz ? 255 - v : v);
                break;
              }
              case Kind::Gray16:
                image.pix16[at] = static_cast<uint16_t>(wiz ? 65535 - sample(0) : sample(0));
                break;
              case Kind::Paletted:
                // Caps a wide index at 255, since the cast alone would turn 256 into 0.
                image.pix8[at] = static_cast<uint8_t>(std::min<uint32_t>(sample(0), 255));
                break;
              default: {
                const uint32_t full = wide ? 0xFFFF : 0xFF;
                for (uint32_t c = 0; c < 4; ++c) {
                  uint32_t v;
                  if (separate) {
                    // Plane p fills channel p. With three samples no plane carries alpha, so the
                    // pass for plane 0 writes channel 3 as well, at full value.
                    if (c != plane && !(c == 3 && samples == 3 && plane == 0)) continue;
                    v = c < samples ? sample(0) : full;
                  } else {
                    // A missing fourth sample becomes full alpha, and samples past the fourth are
                    // ignored.
                    v = c < samples ? sample(c) : full;
                  }
                  if (wide) {
                    image.pix16[at + c] = static_cast<uint16_t>(v);
                  } else {
                    image.pix8[at + c] = static_cast<uint8_t>(v);
                  }
                }
                break;
              }
            }
          }
        }
      }
    }
  }
  TIFFClose(t);
  return ::testing::AssertionSuccess();
}

// A YCbCr image that libtiff writes block by block as stored: noisy 8-bit
// samples in data units of across x down luma samples then Cb and Cr,
// padded to whole units; or three planes when `planar` (units 1 x 1).
struct YCbCrFixture {
  std::string name;
  uint32_t width = 37;
  uint32_t height = 23;
  uint16_t across = 2;
  uint16_t down = 2;
  uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;          // 16 x 16 tiles, else strips of 8 rows
  // The subsampling defaults are 2 x 2, so a planar case must set `across` and `down` to 1 itself.
  bool planar = false;
  bool bigEndian = false;
  bool conversionTags = false;  // YCbCrCoefficients and ReferenceBlackWhite of BT.709 studio range
};

inline void PrintTo(const YCbCrFixture& f, std::ostream* os) { *os << f.name; }

inline void writeYCbCr(const std::string& path, const YCbCrFixture& f) {
  // In libtiff's modes "b" and "l" choose big-endian or little-endian output; "b" does not mean
  // binary.
  TIFF* t = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, f.across, f.down);
  if (f.conversionTags) {
    float weights[3] = {0.2126f, 0.7152f, 0.0722f};
    // Black and white pairs for Y, Cb and Cr in turn.
    float reference[6] = {16, 235, 128, 240, 128, 240};
    TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, weights);
    TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
  }
  const uint32_t blockWidth = f.tiled ? 16 : f.width;
  // Tile sides must be multiples of 16. Strips of 8 rows hold whole data units for a `down` of 1,
  // 2 or 4.
  const uint32_t blockLength = f.tiled ? 16 : 8;
  if (f.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, blockWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, blockLength);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, blockLength);
  }
  // These count blocks in the image, unlike `f.across` and `f.down`, which give the luma samples
  // in a unit.
  const uint32_t across = (f.width + blockWidth - 1) / blockWidth;
  const uint32_t down = (f.height + blockLength - 1) / blockLength;
  // Serves only to pass `noisy` and the default depth of 8 to sampleValue, which reads no other
  // field.
  TestImage noise;
  noise.noisy = true;
  uint32_t index = 0;
  for (uint32_t plane = 0; plane < (f.planar ? 3u : 1u); ++plane) {
    for (uint32_t by = 0; by < down; ++by) {
      for (uint32_t bx = 0; bx < across; ++bx, ++index) {
        // Strips hold their rows only, tiles their whole length.
        const uint32_t rows = f.tiled ? blockLength : std::min(blockLength, f.height - by * blockLength);
        std::vector<uint8_t> block;
        // The last strip of the default image has 7 rows, so 4 units down by 19 across at 6 bytes
        // each make 456 bytes.
        for (uint32_t uy = 0; uy < (rows + f.down - 1) / f.down; ++uy) {
          for (uint32_t ux = 0; ux < (blockWidth + f.across - 1) / f.across; ++ux) {
            const uint32_t samples = f.planar ? 1 : f.across * f.down + 2;
            for (uint32_t k = 0; k < samples; ++k) {
              // The steps of 64 exceed the units along a tile's side or down a strip, so no two
              // blocks draw their noise from the same coordinates.
              block.push_back(static_cast<uint8_t>(sampleValue(noise, bx * 64 + ux, by * 64 + uy, plane * 16 + k)));
            }
          }
        }
        const tmsize_t written = f.tiled ? TIFFWriteEncodedTile(t, index, block.data(), static_cast<tmsize_t>(block.size()))
                                         : TIFFWriteEncodedStrip(t, index, block.data(), static_cast<tmsize_t>(block.size()));
        ASSERT_EQ(written, static_cast<tmsize_t>(block.size()));
      }
    }
  }
  TIFFClose(t);
}

// libtiff's RGBA reading of a file, as an opaque 8-bit RGBA raster.
inline ::testing::AssertionResult libtiffRgba(const std::string& path, raster::Image& image) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return ::testing::AssertionFailure() << "libtiff cannot open " << path;
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> abgr(size_t{width} * height);
  // Top-left orientation puts the first row first, as the raster expects; libtiff's plain RGBA
  // call starts at the bottom. The final 0 tells libtiff not to stop at the first error.
  const int ok = TIFFReadRGBAImageOriented(t, width, height, abgr.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  if (!ok) return ::testing::AssertionFailure() << "libtiff cannot read " << path << " as RGBA";
  image.kind = raster::Kind::Rgba8Premul;
  image.width = width;
  image.height = height;
  image.pix8.clear();
  for (uint32_t p : abgr) {
    // The macros pick channels out of the packed integer by shifting, so the result does not
    // depend on the machine's byte order.
    image.pix8.insert(image.pix8.end(), {static_cast<uint8_t>(TIFFGetR(p)), static_cast<uint8_t>(TIFFGetG(p)),
                                         static_cast<uint8_t>(TIFFGetB(p)), static_cast<uint8_t>(TIFFGetA(p))});
  }
  return ::testing::AssertionSuccess();
}

// Checks run from general to particular and stop at the first difference. Once the kinds agree,
// either image's kind tells which sample vector to read.
inline ::testing::AssertionResult sameImage(const raster::Image& got, const raster::Image& want) {
  if (got.kind != want.kind) {
    return ::testing::AssertionFailure() << "kind " << int(got.kind) << " want " << int(want.kind);
  }
  if (got.width != want.width || got.height != want.height) {
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << " want "
                                         << want.width << "x" << want.height;
  }
  // Compares the whole `palette`, not just its first `paletteSize` entries, and does so for every
  // kind.
  if (got.paletteSize != want.paletteSize || got.palette != want.palette) {
    return ::testing::AssertionFailure() << "colour tables differ";
  }
  const size_t n = raster::isSixteenBit(got.kind) ? got.pix16.size() : got.pix8.size();
  const size_t m = raster::isSixteenBit(want.kind) ? want.pix16.size() : want.pix8.size();
  // The loop indexes both vectors with one counter, so their lengths must agree first.
  if (n != m) return ::testing::AssertionFailure() << "sample counts differ";
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = raster::isSixteenBit(got.kind) ? got.pix16[i] : got.pix8[i];
    const uint32_t b = raster::isSixteenBit(want.kind) ? want.pix16[i] : want.pix8[i];
    if (a != b) {
      // Turns the sample index into a position: with 4 channels and width 37, sample 150 belongs
      // to pixel 37, which is x 0, y 1.
      const size_t pixel = i / raster::channels(got.kind);
      return ::testing::AssertionFailure() << "sample " << i << " (x " << pixel % got.width << ", y "
                                           << pixel / got.width << ") is " << a << ", want " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ostrel::tiff::test
