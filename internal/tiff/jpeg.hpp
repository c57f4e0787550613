// JPEG blocks (Compression 7): each block is a JPEG stream, abbreviated when
// the tables sit in JPEGTables.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// How a stream's components are read. The colour space comes from the
// image's PhotometricInterpretation, never from the stream's component ids
// or markers.
// Decoded pixels are gray (one byte), R, G, B, 255 for the colour spaces of
// three components, or the four components as stored.
enum class JpegColor : uint8_t {
  None,   // refused
  Gray,   // 1 component, as stored
  Rgb,    // 3 components, as stored
  YCbCr,  // 3 components, converted to RGB by the JFIF equations
  Cmyk,   // 4 components, as stored
  Rgba,   // 4 components (RGB and alpha), as stored
};

// Bytes per decoded pixel for a colour: 1 or 4.
constexpr uint32_t JpegPixelBytes(JpegColor color) { return color == JpegColor::Gray ? 1 : 4; }

// What a block's stream must be: its colour by component count (index 1 to
// 4), its width exactly, its height within [minHeight, maxHeight]; and how
// many rows from its top to decode (at most minHeight).
struct JpegBlockShape {
  std::array<JpegColor, 5> colorByComponents{};
  uint32_t width = 0;
  uint32_t minHeight = 0;
  uint32_t maxHeight = 0;
  uint32_t rows = 0;
};

// Largest number of scans a block's stream may have. Each scan of a
// progressive stream walks the whole image, so without a bound a small
// stream could cost time out of all proportion to its size. Encoders write
// about ten (libjpeg's progressive script) and rarely more than twenty.
inline constexpr int kMaxJpegScans = 32;

// Most work the JPEG blocks of one image may take, counted in 8x8 blocks
// decoded: every scan of every stream counts the blocks it covers, and each
// stream also counts kJpegStreamWork for its setup (building its tables and
// buffers costs about as much as that many blocks). Without such a bound,
// a file of a million tiny streams, or of streams with many scans, would
// cost seconds however small it is. Any baseline image the raster bounds
// admit fits well within it, and so do 16 scans of the largest progressive
// stream.
inline constexpr uint64_t kMaxJpegWork = uint64_t{1} << 23;
inline constexpr uint64_t kJpegStreamWork = 64;

// Every byte handed to libjpeg counts too, one unit for each kJpegWorkBytes
// of a block's stream or of JPEGTables: libjpeg walks a stream a marker at a
// time, so data that is nothing but markers costs as much as the blocks
// decoded from the same number of bytes. High-quality data takes about this
// much a block, so real data counts about as much as the blocks it codes,
// and a 50 MiB record of it fits the bound beside the largest image.
inline constexpr uint64_t kJpegWorkBytes = 32;

// Largest JPEGTables value: the largest marker segment. What an encoder
// writes there, at most four quantisation and eight Huffman tables, takes
// under 3 KB; the value is loaded once for each decoder, not for each block.
inline constexpr uint64_t kMaxJpegTablesBytes = uint64_t{1} << 16;

// Most memory libjpeg may take for one stream: a multi-scan stream keeps
// every coefficient of its image, 128 bytes per 8x8 block. Enough for a
// progressive colour picture of some 20 megapixels; first touching more
// costs more time than the decoding it serves.
inline constexpr long kMaxJpegStreamBytes = long{64} << 20;

// The work counted for one image's JPEG blocks, by every decoder at work on
// them.
using JpegWork = std::atomic<uint64_t>;

// Decodes JPEG blocks with one decompressor; the decoders of one image share
// one JpegWork, which kMaxJpegWork bounds. A block is decoded in two steps, so that the
// caller learns its colour before choosing where its rows go: start(), then
// readRows(). Any libjpeg error, any corrupt-data warning and work past the
// bound refuse the block and destroy the decompressor; the destructor
// destroys it otherwise. JPEGTables is read once a decompressor, and the
// tables it defines are put back before each block, exactly as reading it
// again would leave them.
class JpegDecoder {
 public:
  // `tables` (JPEGTables, possibly empty, at most kMaxJpegTablesBytes) and
  // `work` must outlive the decoder.
  JpegDecoder(std::span<const uint8_t> tables, JpegWork& work);
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the header of one block, checks it against `shape` and starts
  // decoding. Returns the colour its pixels decode to, JpegPixelBytes of it
  // a pixel.
  Result<JpegColor> start(std::span<const uint8_t> block, const JpegBlockShape& shape);
  // Decodes the next `count` of the shape.rows rows of the block just
  // started into `out`, `stride` bytes apart, each shape.width pixels long:
  // a block may be read in several calls. Only after start() has succeeded
  // and while rows remain.
  Result<void> readRows(std::span<uint8_t> out, size_t stride, uint32_t count);
  // The same for all the rows left.
  Result<void> readRows(std::span<uint8_t> out, size_t stride);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::span<const uint8_t> tables_;
};

}  // namespace ostrel::tiff
