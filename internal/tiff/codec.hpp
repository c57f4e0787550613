// What a compression is to the block decoder: its traits, and a stream that
// decodes one block a number of rows at a time. Each codec file declares its
// own; codec.cpp lists them, one row per compression.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {

// How the rows a stream hands out are laid out.
struct RowForm {
  // JpegColor::None: stored rows, ImageLayout::rowBytes apart, each covering
  // rowsPerStoredRow image rows; otherwise pixels of that colour,
  // JpegPixelBytes of it each, blockWidth of them a row.
  JpegColor jpeg = JpegColor::None;
  size_t rowBytes = 0;
};

// What a stream may need of the image, shared by every block it decodes.
struct StreamSetup {
  const ImageLayout& layout;
  std::span<const uint8_t> jpegTables;           // JPEGTables, possibly empty
  JpegWork& jpegWork;                            // shared by an image's decoders
  std::array<JpegColor, 5> jpegColors{};         // by component count
};

// One block decoded a few rows at a time: start(), then next() until the
// block's rows are all out. A block decoded whole is start() and one next()
// for all its rows, which lets a codec use its fastest form. A stream serves
// one block after another on one thread.
class BlockStream {
 public:
  virtual ~BlockStream() = default;
  // Starts on block `b` coded in `in`, which stays valid until the block
  // is done; no rows are written yet.
  virtual Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) = 0;
  // Decodes the block's next `rows` image rows (whole stored rows unless
  // they are the block's last) into `out`, row after row `stride` bytes
  // apart, and returns where they are: `out`, or for rows kept as stored
  // without a predictor, the data itself. Fails as decoding the block whole
  // would, and fails again once it has failed.
  virtual Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t stride) = 0;
};

struct CodecTraits {
  // When a strip too tall for a sink's bands is decoded a band at a time
  // with a buffer of one band, rather than whole first.
  enum class Bands : uint8_t {
    Always,
    // Only above Limits::maxWholeStripBytes: smaller strips are decoded
    // whole, by the codec's fastest form.
    AboveWholeLimit,
  };
  Bands bands = Bands::Always;
  // Decoding a band at a time is several times slower than whole, so a
  // strip decoded that way may decode to no more than
  // Limits::maxStreamedStripBytes.
  bool slowInBands = false;
  // Rows come out as pixels of up to four 8-bit samples (RowForm::jpeg),
  // never as stored rows; and the stream is decoded whole up to the rows
  // wanted, so a block costs its full size whatever rows it covers.
  bool pixelRows = false;
  // Rows lie in the data as stored: without a predictor they are placed
  // from the data itself, with no buffer.
  bool storedAsIs = false;
  // False when `count` bytes of data cannot possibly decode to `need`
  // bytes, whatever they hold; such a block is refused before the raster
  // is allocated. Null when the codec has no such bound.
  bool (*mayFill)(uint64_t count, uint64_t need) = nullptr;
  // Work each block costs before its first row, in the units of `maxWork`,
  // which bounds the work of all of an image's blocks together; refused
  // with `tooMuchWork` before anything is decoded. 0 when not counted.
  uint64_t blockWork = 0;
  uint64_t maxWork = 0;
  const char* tooMuchWork = nullptr;
  std::unique_ptr<BlockStream> (*make)(const StreamSetup& setup) = nullptr;
};

// The codec of a Compression value, if it is one of ours.
std::optional<Codec> CodecOf(uint32_t compression);

// The traits of `codec`.
const CodecTraits& TraitsOf(Codec codec);

}  // namespace ostrel::tiff
