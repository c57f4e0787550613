#include "tiff/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/checked.hpp"
#include "base/limits.hpp"
#include "tiff/ccitt.hpp"
#include "tiff/deflate.hpp"
#include "tiff/directory.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"
#include "tiff/lzw.hpp"
#include "tiff/packbits.hpp"
#include "tiff/pixels.hpp"

namespace ostrel::tiff {
namespace {

// Bytes one block decodes to: the rows inside the image as stored, or for
// JPEG the rows decoded at up to four 8-bit samples a pixel.
uint64_t decodedBytes(const Layout& l, const BlockPlace& b) {
  if (l.codec == Codec::Jpeg) return uint64_t{b.rows} * l.blockWidth * 4;
  return l.rowBytes * b.rows;
}

// Checks every block the raster needs before anything is allocated: its data
// lies inside the file, the data of all blocks together is no larger than
// the file (blocks sharing bytes could otherwise make a small file cost
// without end), and the decoded samples fit the raster budget. Returns the
// size of the buffer blocks are decoded into.
Result<uint64_t> checkBlocks(const Layout& l, uint64_t fileSize) {
  uint64_t dataTotal = 0;
  uint64_t decodedTotal = 0;
  uint64_t largest = 0;
  for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
    for (uint64_t n = 0; n < l.blocksPerPlane(); ++n) {
      const BlockPlace b = l.block(plane, n);
      const uint64_t offset = l.offsets.at(b.index);
      const uint64_t count = l.byteCounts.at(b.index);
      if (!inRange(offset, count, fileSize)) return fail("block data past the end");
      dataTotal += count;
      if (dataTotal > fileSize) return fail("blocks take more data than the file holds");
      const uint64_t decoded = decodedBytes(l, b);
      // A JPEG stream is decoded whole up to the rows needed, and a
      // multi-scan one entirely, so its stored size counts.
      decodedTotal += l.codec == Codec::Jpeg ? uint64_t{l.blockWidth} * l.blockLength * 4 : decoded;
      if (decodedTotal > kMaxRasterBytes) return fail("decoded blocks too large");
      // Stored blocks without a predictor are placed straight from the file.
      if (l.codec != Codec::None || l.predictor) largest = std::max(largest, decoded);
    }
  }
  return largest;
}

void undoPredictor(const Layout& l, uint8_t* rows, size_t rowBytes, uint32_t rowCount) {
  const size_t stride = l.samplesInBlock();
  const size_t samples = size_t{l.blockWidth} * stride;
  for (uint32_t y = 0; y < rowCount; ++y) {
    uint8_t* row = rows + y * rowBytes;
    if (l.depth == 8) {
      for (size_t i = stride; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    } else if (l.bigEndian) {
      for (size_t i = stride; i < samples; ++i) {
        const unsigned v = ((row[2 * i] << 8) | row[2 * i + 1]) +
                           ((row[2 * (i - stride)] << 8) | row[2 * (i - stride) + 1]);
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      }
    } else {
      for (size_t i = stride; i < samples; ++i) {
        const unsigned v = (row[2 * i] | (row[2 * i + 1] << 8)) +
                           (row[2 * (i - stride)] | (row[2 * (i - stride) + 1] << 8));
        row[2 * i] = static_cast<uint8_t>(v);
        row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
}

class BlockDecoder {
 public:
  BlockDecoder(const Layout& layout, raster::Image& image, size_t bufferBytes)
      : layout_(layout), placer_(layout, image), buffer_(bufferBytes), jpeg_(layout.jpegTables) {}

  Result<void> decode(const BlockPlace& b, std::span<const uint8_t> in) {
    const Layout& l = layout_;
    if (l.codec == Codec::Jpeg) {
      const JpegBlockShape shape{l.jpegColors, l.blockWidth, l.tiled ? l.blockLength : b.rows, l.blockLength,
                                 b.rows};
      ASSIGN_OR_RETURN(const JpegColor color, jpeg_.decode(in, shape, buffer_));
      placer_.placeJpeg(b, buffer_.data(), color);
      return {};
    }
    const size_t rowBytes = l.rowBytes;
    const size_t need = rowBytes * b.rows;
    std::span<uint8_t> out(buffer_.data(), need);
    switch (l.codec) {
      case Codec::None:
        if (in.size() < need) return fail("block data ends before its last pixel");
        if (!l.predictor) return placer_.place(b, in.data(), rowBytes);
        std::memcpy(out.data(), in.data(), need);
        break;
      case Codec::PackBits:
        TRY(DecodePackBits(in, out));
        break;
      case Codec::Lzw:
        TRY(DecodeLzw(in, out));
        break;
      case Codec::Deflate:
        TRY(inflater_.decode(in, out));
        break;
      case Codec::CcittGroup3:
      case Codec::CcittGroup4:
        TRY(DecodeCcitt(in, l.codec == Codec::CcittGroup3 ? CcittScheme::Group3OneD : CcittScheme::Group4,
                        l.lsbFirst, l.blockWidth, b.rows, out));
        break;
      case Codec::Jpeg:
        break;
    }
    if (l.predictor) undoPredictor(l, out.data(), rowBytes, b.rows);
    return placer_.place(b, out.data(), rowBytes);
  }

 private:
  const Layout& layout_;
  Placer placer_;
  std::vector<uint8_t> buffer_;
  Inflater inflater_;
  JpegDecoder jpeg_;
};

Result<raster::Image> decode(std::span<const uint8_t> data) {
  ASSIGN_OR_RETURN(const Directory dir, ReadDirectory(data));
  ASSIGN_OR_RETURN(const Layout layout, ReadLayout(dir));
  raster::Image image;
  image.kind = layout.kind;
  image.width = layout.width;
  image.height = layout.height;
  if (layout.kind == raster::Kind::Paletted) {
    std::copy_n(layout.palette.begin(), layout.paletteSize, image.palette.begin());
    image.paletteSize = layout.paletteSize;
  }
  if (layout.empty()) return image;

  ASSIGN_OR_RETURN(const uint64_t largestBlock, checkBlocks(layout, data.size()));
  const size_t samples = size_t{layout.width} * layout.height * raster::channels(layout.kind);
  if (raster::isSixteenBit(layout.kind)) {
    image.pix16.resize(samples);
  } else {
    image.pix8.resize(samples);
  }

  BlockDecoder blocks(layout, image, static_cast<size_t>(largestBlock));
  for (uint32_t plane = 0; plane < layout.planesUsed; ++plane) {
    for (uint64_t n = 0; n < layout.blocksPerPlane(); ++n) {
      const BlockPlace b = layout.block(plane, n);
      const auto in = data.subspan(layout.offsets.at(b.index), layout.byteCounts.at(b.index));
      TRY(blocks.decode(b, in));
    }
  }
  return image;
}

}  // namespace

Result<raster::Image> Decode(std::span<const uint8_t> data) {
  try {
    return decode(data);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace ostrel::tiff
