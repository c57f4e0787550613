/*
 * Turns directory entries into one ImageLayout: how samples are stored, which raster kind they
 * become and where the strips or tiles lie. ReadLayout calls the helpers in a fixed order, since
 * later ones read fields that earlier ones set: samples, codec and planar flag come before the
 * raster kind, and the kind before the size checks and the blocks. The first malformed or
 * unsupported value ends the run with an error, and the half-filled layout is dropped. On a
 * finished layout, CheckLayoutLimits applies the same size limits again, and ImageLayout::block
 * turns a block number into its place in the image.
 */
#include "tiff/layout.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "raster/image.hpp"
#include "tiff/ccitt.hpp"
#include "tiff/codec.hpp"
#include "tiff/directory.hpp"
#include "tiff/limits.hpp"
#include "tiff/ycbcr.hpp"

namespace ostrel::tiff {
namespace {

// A variant this decoder does not read.
std::unexpected<Error> refuse(const char* what, uint64_t value) {
  return fail(ErrorKind::Unsupported, std::string(what) + " " + std::to_string(value));
}

Result<Codec> codecOf(uint32_t compression) {
  if (const std::optional<Codec> codec = CodecOf(compression)) return *codec;
  return refuse("unsupported Compression", compression);
}

// T4Options bit 0 allows two-dimensional rows. An entry of other than one
// value counts as 0, as an absent one does.
CcittScheme group3Scheme(const Directory& dir) {
  const auto& options = dir.find(Tag::T4Options);
  // The count is tested before value(0), which does no bounds check of its own.
  const bool twoD = options && options->count() == 1 && (options->value(0) & 1) != 0;
  return twoD ? CcittScheme::Group3TaggedAllowed : CcittScheme::Group3OneD;
}

// Depth, samples per pixel and sample format.
Result<void> readSamples(const Directory& dir, ImageLayout& l) {
  if (const auto& bits = dir.find(Tag::BitsPerSample)) {
    if (bits->count() == 0) return fail("BitsPerSample has no value");
    l.depth = bits->value(0);
    // The number of values gives the sample count: 8, 8, 8 means depth 8 and three samples per
    // pixel. Without the entry, both fields keep their initial values.
    l.samplesPerPixel = bits->count();
    for (uint32_t i = 1; i < bits->count(); ++i) {
      if (bits->value(i) != l.depth) return fail("samples of different depths");
    }
  }
  if (l.depth != 1 && l.depth != 8 && l.depth != 16) return refuse("unsupported sample depth", l.depth);
  if (const auto& format = dir.find(Tag::SampleFormat)) {
    // A missing or empty entry passes; otherwise each sample's format has to be 1.
    for (uint32_t i = 0; i < format->count(); ++i) {
      if (format->value(i) != 1) return refuse("unsupported SampleFormat", format->value(i));
    }
  }
  return {};
}

Result<void> readColorMap(const Directory& dir, ImageLayout& l) {
  const auto& map = dir.find(Tag::ColorMap);
  if (!map) return {};  // an empty table: every index draws as opaque black
  const uint32_t count = map->count();
  // Leaves n between 1 and 256, which bounds the palette index in the loop below.
  if (count == 0 || count % 3 != 0 || count > 3 * 256) return refuse("ColorMap with values:", count);
  const uint32_t n = count / 3;
  for (uint32_t i = 0; i < count; ++i) {
    // Entries may be stored as 32-bit values, so the range is checked before the casts to uint16_t
    // could cut one short.
    if (map->value(i) > 0xFFFF) return refuse("ColorMap value", map->value(i));
  }
  // The map stores all reds, then all greens, then all blues. With 768 values n is 256, and colour
  // 5 is made of values 5, 261 and 517.
  for (uint32_t i = 0; i < n; ++i) {
    l.palette[i] = raster::Color16{static_cast<uint16_t>(map->value(i)),
                                   static_cast<uint16_t>(map->value(n + i)),
                                   static_cast<uint16_t>(map->value(2 * n + i)), 0xFFFF};
  }
  l.paletteSize = static_cast<uint16_t>(n);
  return {};
}

// YCbCr stored as such: 8-bit, chunky in data units or planar without
// subsampling, with JFIF's conversion unless YCbCrCoefficients or
// ReferenceBlackWhite says otherwise.
Result<void> readYCbCr(const Directory& dir, ImageLayout& l) {
  if (l.depth != 8) return refuse("YCbCr with depth", l.depth);
  if (l.samplesPerPixel != 3) return refuse("YCbCr with samples:", l.samplesPerPixel);
  // Used when the subsampling entry is absent: one chroma pair for each two by two pixels.
  uint32_t across = 2, down = 2;
  if (const auto& sub = dir.find(Tag::YCbCrSubsampling)) {
    if (sub->count() < 2) return fail("YCbCrSubsampling without two values");
    across = sub->value(0);
    down = sub->value(1);
  }
  const auto valid = [](uint32_t s) { return s == 1 || s == 2 || s == 4; };
  // Fewer chroma rows than columns is refused: 4,1 and 2,2 pass, 1,2 does not.
  if (!valid(across) || !valid(down) || down > across) {
    return fail(ErrorKind::Unsupported, "YCbCrSubsampling " + std::to_string(across) + "," + std::to_string(down));
  }
  // Testing across is enough, since down is no larger.
  if (l.planar && across > 1) return fail(ErrorKind::Unsupported, "subsampled YCbCr with one plane per sample");
  l.ycbcrSamples = true;
  l.unitColumns = across;
  l.rowsPerStoredRow = down;
  l.kind = raster::Kind::Rgba8Premul;
  // Holds for planar data; readBlocks lowers it to 1 when the samples are interleaved.
  l.planesUsed = 3;

  // An entry with the wrong number of values counts as absent.
  const auto& weights = dir.find(Tag::YCbCrCoefficients);
  const auto& reference = dir.find(Tag::ReferenceBlackWhite);
  // The exact counts also keep the unchecked real(i) calls below within their entries.
  const bool hasWeights = weights && weights->count() == kDefaultLumaWeights.size();
  const bool hasReference = reference && reference->count() == kDefaultReference.size();
  if (!hasWeights && !hasReference) {
    l.ycbcr = JfifYCbCr();
    return {};
  }
  // Either entry may come alone; the other then keeps its defaults. The flags in the loop
  // conditions stop an absent entry from being dereferenced.
  std::array<float, 3> w = kDefaultLumaWeights;
  std::array<float, 6> r = kDefaultReference;
  for (size_t i = 0; hasWeights && i < w.size(); ++i) w[i] = weights->real(i);
  for (size_t i = 0; hasReference && i < r.size(); ++i) r[i] = reference->real(i);
  OSTREL_ASSIGN_OR_RETURN(l.ycbcr, CustomYCbCr(w, r));
  return {};
}

// The raster kind from PhotometricInterpretation, depth and samples.
Result<void> chooseKind(const Directory& dir, ImageLayout& l) {
  using raster::Kind;
  const bool wide = l.depth == 16;
  // The value was cast straight from the file, so it may match no case; such values fall through
  // to the refusal after the switch.
  switch (l.photometric) {
    case Photometric::WhiteIsZero:
    case Photometric::BlackIsZero:
      // 1-bit samples become Gray8 too.
      l.kind = wide ? Kind::Gray16 : Kind::Gray8;
      l.planesUsed = 1;
      return {};
    case Photometric::Palette:
      l.kind = Kind::Paletted;
      l.planesUsed = 1;
      return readColorMap(dir, l);
    case Photometric::Rgb:
      if (l.depth == 1) return fail(ErrorKind::Unsupported, "1-bit RGB");
      if (l.samplesPerPixel == 3) {
        l.kind = wide ? Kind::Rgba16Premul : Kind::Rgba8Premul;
        l.planesUsed = 3;
        return {};
      }
      if (l.samplesPerPixel == 4) {
        // The fourth sample must be declared as alpha: 1 gives a premultiplied kind, 2 a straight
        // one. A missing entry reads as 0 and is refused.
        OSTREL_ASSIGN_OR_RETURN(const uint32_t extra, dir.scalar(Tag::ExtraSamples, 0));
        if (extra == 1) {
          l.kind = wide ? Kind::Rgba16Premul : Kind::Rgba8Premul;
          l.associatedAlpha = true;
        } else if (extra == 2) {
          l.kind = wide ? Kind::Rgba16Straight : Kind::Rgba8Straight;
        } else {
          return refuse("RGB with four samples and ExtraSamples", extra);
        }
        l.planesUsed = 4;
        return {};
      }
      return refuse("RGB with samples:", l.samplesPerPixel);
    case Photometric::Separated:
      if (l.depth != 8) return refuse("CMYK with depth", l.depth);
      // More than four samples are accepted, but only four planes are used.
      if (l.samplesPerPixel < 4) return refuse("CMYK with samples:", l.samplesPerPixel);
      l.kind = Kind::Cmyk8;
      l.planesUsed = 4;
      return {};
    case Photometric::YCbCr:
      // The JPEG decoder converts to RGB itself, so the subsampling, coefficient and reference
      // entries are not consulted for it.
      if (l.codec != Codec::Jpeg) return readYCbCr(dir, l);
      l.kind = wide ? Kind::Rgba16Premul : Kind::Rgba8Premul;
      l.planesUsed = 3;
      return {};
  }
  return refuse("unsupported PhotometricInterpretation", static_cast<uint32_t>(l.photometric));
}

// Checked before anything else about the blocks, so that nothing is sized
// for a raster that will not be made.
Result<void> checkRasterSize(const ImageLayout& l, const Limits& limits) {
  // Widened first, so the product of two 32-bit sizes cannot overflow.
  const uint64_t pixels = uint64_t{l.width} * l.height;
  const uint64_t sampleBytes = raster::isSixteenBit(l.kind) ? 2 : 1;
  if (pixels > limits.maxPixels || pixels * raster::channels(l.kind) * sampleBytes > limits.maxRasterBytes) {
    return fail(ErrorKind::TooLarge, "raster too large");
  }
  // The least a decoder hands over is a row, whatever the box.
  if (uint64_t{l.width} * raster::channels(l.kind) * sampleBytes > limits.maxRasterRowBytes) {
    return fail(ErrorKind::TooLarge, "raster rows too long");
  }
  const bool costly = l.kind == raster::Kind::Cmyk8 || l.kind == raster::Kind::Paletted || sampleBytes == 2;
  if (costly && pixels > limits.maxCostlyPixels) return fail(ErrorKind::TooLarge, "costly raster too large");
  return {};
}

Result<void> checkRowBytes(const ImageLayout& l, const Limits& limits) {
  // The limit itself is already refused: with a limit of 100, 799 bits pass and 800 do not.
  // Dividing avoids rounding up a count that is not yet bounded.
  if (l.rowBits / 8 >= limits.maxStoredRowBytes) return fail(ErrorKind::TooLarge, "block rows too long");
  return {};
}

// Needs a nonzero width and height, because a strip takes its size from them and the block counts
// divide by it. It also needs planesUsed from chooseKind, which it may lower.
Result<void> readBlocks(const Directory& dir, ImageLayout& l, const Limits& limits) {
  OSTREL_ASSIGN_OR_RETURN(const uint32_t tileWidth, dir.scalar(Tag::TileWidth, 0));
  const std::optional<Values>* offsets;
  const std::optional<Values>* counts;
  // A nonzero TileWidth alone decides for tiles; the strip entries are then ignored.
  if (tileWidth != 0) {
    OSTREL_ASSIGN_OR_RETURN(const uint32_t tileLength, dir.scalar(Tag::TileLength, 0));
    if (tileLength == 0) return fail("TileWidth without TileLength");
    l.tiled = true;
    l.blockWidth = tileWidth;
    l.blockLength = tileLength;
    offsets = &dir.find(Tag::TileOffsets);
    counts = &dir.find(Tag::TileByteCounts);
  } else {
    OSTREL_ASSIGN_OR_RETURN(uint32_t rowsPerStrip, dir.scalar(Tag::RowsPerStrip, 0));
    // An absent, zero or oversized value means one strip for the whole image: with height 100,
    // 4294967295 becomes 100.
    if (rowsPerStrip == 0 || rowsPerStrip > l.height) rowsPerStrip = l.height;
    l.blockWidth = l.width;
    l.blockLength = rowsPerStrip;
    offsets = &dir.find(Tag::StripOffsets);
    counts = &dir.find(Tag::StripByteCounts);
  }
  if (!*offsets || !*counts) return fail("block offsets or byte counts missing");
  // A Values holds a pointer into the file's bytes, not the numbers, so those bytes must outlive
  // the layout.
  l.offsets = **offsets;
  l.byteCounts = **counts;
  // Rounds up without a sum that could overflow: width 1000 in tiles of 256 gives 3 + 1 = 4.
  l.blocksAcross = l.width / l.blockWidth + (l.width % l.blockWidth != 0);
  l.blocksDown = l.height / l.blockLength + (l.height % l.blockLength != 0);
  l.planesStored = l.planar ? l.samplesPerPixel : 1;
  if (!l.planar) l.planesUsed = 1;
  const auto blocks = checkedMul(l.blocksPerPlane(), l.planesStored);
  // Surplus entries are allowed. Having at least this many keeps later unchecked lookups by block
  // index in range.
  if (!blocks || l.offsets.count() < *blocks || l.byteCounts.count() < *blocks) {
    return fail("fewer block offsets or byte counts than blocks");
  }
  uint64_t samples = uint64_t{l.blockWidth} * l.samplesInBlock();
  if (l.subsampled()) {
    // Units are placed by image row, so no block but the last of a column
    // may end inside one.
    if (l.blocksDown > 1 && l.blockLength % l.rowsPerStoredRow != 0) return fail("blocks cut YCbCr data units");
    // Each unit holds its luma samples and two chroma samples, and a partial unit at the right
    // edge is stored whole. Width 10 with subsampling 4,2 gives 3 units of 10 samples, so 30
    // samples cover two image rows.
    const uint64_t units = l.blockWidth / l.unitColumns + (l.blockWidth % l.unitColumns != 0);
    samples = units * (l.unitColumns * l.rowsPerStoredRow + 2);
  }
  const auto bits = checkedMul(samples, l.depth);
  if (!bits) return fail(ErrorKind::TooLarge, "block rows too long");
  l.rowBits = *bits;
  OSTREL_TRY(checkRowBytes(l, limits));
  l.rowBytes = (*bits + 7) / 8;
  return {};
}

}  // namespace

// Relies on the kind and rowBits that ReadLayout stored, so the directory is not needed again. An
// empty layout passes whatever the limits.
Result<void> CheckLayoutLimits(const ImageLayout& l, const Limits& limits) {
  if (l.empty()) return {};
  OSTREL_TRY(checkRasterSize(l, limits));
  return checkRowBytes(l, limits);
}

BlockPlace ImageLayout::block(uint32_t plane, uint64_t n) const {
  OSTREL_DCHECK(plane < planesUsed && n < blocksPerPlane());
  BlockPlace b;
  b.plane = plane;
  // Blocks are numbered plane after plane: with 12 blocks a plane, block 5 of plane 2 has index
  // 29.
  b.index = uint64_t{plane} * blocksPerPlane() + n;
  b.x0 = static_cast<uint32_t>(n % blocksAcross) * blockWidth;
  b.y0 = static_cast<uint32_t>(n / blocksAcross) * blockLength;
  // Clips the place to the image: at width 1000, the fourth tile of 256 starts at 768 and covers
  // 232 columns.
  b.cols = std::min(blockWidth, width - b.x0);
  b.rows = std::min(blockLength, height - b.y0);
  return b;
}

Result<ImageLayout> ReadLayout(const Directory& dir, const Limits& limits) {
  ImageLayout l;
  l.bigEndian = dir.order == ByteOrder::Big;
  OSTREL_ASSIGN_OR_RETURN(l.width, dir.scalar(Tag::ImageWidth, 0));
  OSTREL_ASSIGN_OR_RETURN(l.height, dir.scalar(Tag::ImageLength, 0));
  OSTREL_TRY(readSamples(dir, l));
  OSTREL_ASSIGN_OR_RETURN(const uint32_t compression, dir.scalar(Tag::Compression, 1));
  OSTREL_ASSIGN_OR_RETURN(l.codec, codecOf(compression));
  OSTREL_ASSIGN_OR_RETURN(const uint32_t photometric, dir.scalar(Tag::PhotometricInterpretation, 0));
  l.photometric = static_cast<Photometric>(photometric);
  OSTREL_ASSIGN_OR_RETURN(const uint32_t planar, dir.scalar(Tag::PlanarConfiguration, 1));
  // With a single sample both arrangements are the same, so the image is treated as interleaved.
  l.planar = planar == 2 && l.samplesPerPixel > 1;
  OSTREL_TRY(chooseKind(dir, l));

  if ((l.codec == Codec::CcittGroup3 || l.codec == Codec::CcittGroup4) &&
      (l.depth != 1 || l.samplesPerPixel != 1)) {
    return fail(ErrorKind::Unsupported, "CCITT data with more than one bit per pixel");
  }
  if (l.codec == Codec::Jpeg && l.planar) return fail(ErrorKind::Unsupported, "JPEG with one plane per sample");
  OSTREL_ASSIGN_OR_RETURN(const uint32_t predictor, dir.scalar(Tag::Predictor, 1));
  // A predictor value other than 2 has no effect, nor has 2 with 1-bit samples or JPEG data.
  l.predictor = predictor == 2 && l.depth != 1 && l.codec != Codec::Jpeg;
  // libtiff differences subsampled YCbCr in pieces that do not follow the
  // data units, and refuses many sizes: no writer's rule to follow.
  if (l.predictor && l.subsampled()) return fail(ErrorKind::Unsupported, "predictor with subsampled YCbCr");
  OSTREL_ASSIGN_OR_RETURN(const uint32_t fillOrder, dir.scalar(Tag::FillOrder, 1));
  l.lsbFirst = fillOrder == 2;
  if (l.codec == Codec::CcittGroup3) l.ccitt = group3Scheme(dir);

  // Returns before the block counts are computed, so an image without pixels needs no offsets or
  // byte counts and never reaches their divisions.
  if (l.empty()) return l;
  OSTREL_TRY(checkRasterSize(l, limits));
  OSTREL_TRY(readBlocks(dir, l, limits));
  return l;
}

}  // namespace ostrel::tiff
