#include "png/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "png/deflate_join.hpp"
#include "png/row_filter.hpp"
#include "raster/stream.hpp"

namespace ostrel::png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;
constexpr uint8_t kColorTypeRgb = 2;
constexpr size_t kIdatDataBytes = 32768;

// Deflate at level 6. The zlib header we write, 78 9C, states a 32 KiB
// window and the default level.
constexpr int kLevel = 6;
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};

// The filtered image is deflated in pieces of whole rows, about this many
// bytes each, so that several threads can compress side by side and only a
// few pieces are held at once. Each piece is a Deflate stream of its own,
// made joinable (MakeJoinable), so the pieces form one stream. The split
// depends only on the image's size, so the bytes do not depend on the number
// of threads. Larger pieces lose less at the joins; 512 KiB costs about 0.5%
// of the output against one piece.
constexpr size_t kPieceTargetBytes = size_t{512} << 10;

// How the image is cut into filtered lines and compressed pieces.
struct PieceGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  static constexpr size_t bpp = 3;  // bytes per output pixel: RGB
  size_t rowBytes = 0;   // width * bpp
  size_t lineBytes = 0;  // filter type byte + rowBytes
  uint32_t rowsPerPiece = 0;
  uint32_t pieceCount = 0;
};

PieceGeometry cutIntoPieces(const raster::RowSource& source) {
  // The canvas plan bounds both sides far below PNG's limit.
  OSTREL_DCHECK(source.width() >= 1 && source.height() >= 1 && source.width() <= kMaxDimension &&
                source.height() <= kMaxDimension);
  PieceGeometry l;
  l.width = source.width();
  l.height = source.height();
  l.rowBytes = size_t{l.width} * l.bpp;
  l.lineBytes = l.rowBytes + 1;
  l.rowsPerPiece = static_cast<uint32_t>(
      std::clamp<size_t>(kPieceTargetBytes / l.lineBytes, 1, l.height));
  l.pieceCount = (l.height - 1) / l.rowsPerPiece + 1;
  OSTREL_DCHECK(l.rowsPerPiece >= 1 && uint64_t{l.pieceCount} * l.rowsPerPiece >= l.height &&
                uint64_t{l.pieceCount - 1} * l.rowsPerPiece < l.height);
  return l;
}

// Turns an opaque canvas row into PNG samples: premultiplied colour over
// alpha 255 is straight colour.
void toPngSamples(const uint8_t* __restrict src, uint32_t width, uint8_t* __restrict dst) {
  for (size_t x = 0; x < width; ++x) {
    dst[3 * x] = src[4 * x];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + 2];
  }
}

// True when every pixel of a canvas row is opaque, as a RowSource promises.
[[maybe_unused]] bool opaqueRow(const uint8_t* row, uint32_t width) {
  for (size_t x = 0; x < width; ++x) {
    if (row[4 * x + 3] != 255) return false;
  }
  return true;
}

// A compressed piece, filled by whichever thread encodes it and read by the
// thread that writes the chunks. `bytes` is sized once, before any writing,
// to the most a piece can take; only what the compressor writes is touched.
struct Piece {
  ByteBuffer bytes;
  size_t size = 0;
  uint32_t adler = 1;
  size_t inputBytes = 0;
};

// Filters and deflates pieces; one per thread, reused across pieces, and
// asking the source for rows as that thread's worker.
class PieceEncoder {
 public:
  PieceEncoder(raster::RowSource& source, const PieceGeometry& layout, unsigned worker)
      : source_(source), layout_(layout), worker_(worker) {}
  PieceEncoder(const PieceEncoder&) = delete;
  PieceEncoder& operator=(const PieceEncoder&) = delete;
  ~PieceEncoder() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  // Allocates every buffer that encode() uses. Allocation failures are the
  // caller's: WritePng catches them once.
  Result<void> prepare() {
    const PieceGeometry& l = layout_;
    canvasRow_.allocate(size_t{l.width} * 4);
    // Each row buffer has bpp zero bytes in front, the left neighbour of the
    // first pixel.
    for (auto& row : rows_) row.assign(l.bpp + l.rowBytes, 0);
    scratch_.allocate(kFilterScratchRows * l.rowBytes);
    filtered_.allocate(size_t{l.rowsPerPiece} * l.lineBytes);
    prepareToWrite(filtered_.data(), filtered_.size());
    compressor_ = libdeflate_alloc_compressor(kLevel);
    if (compressor_ == nullptr) return outOfMemory();
    return {};
  }

  // The most bytes a piece compresses to, the spare for joining included.
  size_t pieceCapacity() const {
    return libdeflate_deflate_compress_bound(compressor_, filtered_.size()) + kJoinSpareBytes;
  }

  // `piece` has pieceCapacity() bytes. Allocates nothing.
  Result<void> encode(uint32_t index, Piece& piece) {
    const PieceGeometry& l = layout_;
    OSTREL_DCHECK(index < l.pieceCount && piece.bytes.size() >= pieceCapacity());
    const uint32_t first = index * l.rowsPerPiece;
    const uint32_t end = std::min(l.height, first + l.rowsPerPiece);
    filterRows(first, end);

    const size_t inputBytes = size_t{end - first} * l.lineBytes;
    piece.adler = libdeflate_adler32(1, filtered_.data(), inputBytes);
    piece.inputBytes = inputBytes;
    const size_t bound = libdeflate_deflate_compress_bound(compressor_, inputBytes);
    piece.size = libdeflate_deflate_compress(compressor_, filtered_.data(), inputBytes,
                                             piece.bytes.data(), bound);
    if (piece.size == 0) return fail("deflate failed");
    if (index + 1 < l.pieceCount) {
      OSTREL_ASSIGN_OR_RETURN(piece.size, MakeJoinable(piece.bytes.data(), piece.size));
    }
    return {};
  }

 private:
  uint8_t* rowAt(size_t i) { return rows_[i].data() + layout_.bpp; }

  void loadRow(uint32_t y, uint8_t* dst) {
    source_.row(worker_, y, canvasRow_.data());
    OSTREL_DCHECK(opaqueRow(canvasRow_.data(), layout_.width));
    toPngSamples(canvasRow_.data(), layout_.width, dst);
  }

  // Rows [from, end), each filtered against the row above it. That row is
  // still at hand when this encoder wrote the piece before; else it is
  // asked for again.
  void filterRows(uint32_t from, uint32_t end) {
    const PieceGeometry& l = layout_;
    if (from == 0) {
      std::fill(rowAt(prior_), rowAt(prior_) + l.rowBytes, 0);
    } else if (priorRow_ != from - 1) {
      loadRow(from - 1, rowAt(prior_));
    }
    uint8_t* out = filtered_.data();
    for (uint32_t y = from; y < end; ++y, out += l.lineBytes) {
      loadRow(y, rowAt(1 - prior_));
      filterRow(rowAt(1 - prior_), rowAt(prior_), l.rowBytes, l.bpp, scratch_.data(), out);
      prior_ = 1 - prior_;
    }
    priorRow_ = end - 1;
  }

  raster::RowSource& source_;
  const PieceGeometry& layout_;
  const unsigned worker_;
  libdeflate_compressor* compressor_ = nullptr;
  ByteBuffer canvasRow_, scratch_, filtered_;  // each written before it is read
  std::vector<uint8_t> rows_[2];  // the row being filtered and the one above
  size_t prior_ = 0;              // which of rows_ holds the row above
  uint32_t priorRow_ = UINT32_MAX;
};

// The tEXt chunks of `text`, one after another, made before anything is
// written so that running out of memory leaves the sink untouched.
std::vector<uint8_t> textChunks(std::span<const TextChunk> text) {
  size_t total = 0;
  for (const TextChunk& chunk : text) total += 12 + chunk.keyword.size() + 1 + chunk.text.size();
  std::vector<uint8_t> bytes(total);
  uint8_t* at = bytes.data();
  for (const TextChunk& chunk : text) {
    OSTREL_DCHECK(!chunk.keyword.empty() && chunk.keyword.size() <= 79);
    const size_t length = chunk.keyword.size() + 1 + chunk.text.size();
    OSTREL_DCHECK(length <= INT32_MAX);
    uint8_t* start = at;
    storeBe32(at, static_cast<uint32_t>(length));
    std::memcpy(at + 4, "tEXt", 4);
    at = std::copy(chunk.keyword.begin(), chunk.keyword.end(), at + 8);
    *at++ = 0;  // ends the keyword
    at = std::copy(chunk.text.begin(), chunk.text.end(), at);
    storeBe32(at, libdeflate_crc32(0, start + 4, 4 + length));
    at += 4;
  }
  return bytes;
}

// Cuts the zlib stream into IDAT chunks of kIdatDataBytes data bytes and
// writes each whole chunk to the sink in one call.
class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink), chunk_(8 + kIdatDataBytes + 4) {
    storeBe32(chunk_.data(), static_cast<uint32_t>(kIdatDataBytes));
    std::memcpy(chunk_.data() + 4, "IDAT", 4);
  }

  Result<void> writeHeader(const PieceGeometry& l, std::span<const uint8_t> text) {
    uint8_t head[8 + 8 + 13 + 4];
    std::memcpy(head, kSignature, 8);
    uint8_t* ihdr = head + 8;
    storeBe32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    storeBe32(ihdr + 8, l.width);
    storeBe32(ihdr + 12, l.height);
    ihdr[16] = 8;  // bit depth
    ihdr[17] = kColorTypeRgb;
    ihdr[18] = 0;  // compression: Deflate
    ihdr[19] = 0;  // filter method: adaptive
    ihdr[20] = 0;  // no interlace
    storeBe32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 4 + 13));
    OSTREL_TRY(sink_.write(head));
    if (text.empty()) return {};
    return sink_.write(text);
  }

  Result<void> append(const uint8_t* data, size_t size) {
    while (size > 0) {
      const size_t n = std::min(size, kIdatDataBytes - fill_);
      std::memcpy(chunk_.data() + 8 + fill_, data, n);
      fill_ += n;
      data += n;
      size -= n;
      if (fill_ == kIdatDataBytes) OSTREL_TRY(flushChunk());
    }
    return {};
  }

  Result<void> finish() {
    if (fill_ > 0) OSTREL_TRY(flushChunk());
    static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return sink_.write(kIend);
  }

 private:
  Result<void> flushChunk() {
    storeBe32(chunk_.data(), static_cast<uint32_t>(fill_));
    const uint32_t crc = libdeflate_crc32(0, chunk_.data() + 4, 4 + fill_);
    storeBe32(chunk_.data() + 8 + fill_, crc);
    const size_t total = 8 + fill_ + 4;
    fill_ = 0;
    return sink_.write(std::span<const uint8_t>(chunk_.data(), total));
  }

  ByteSink& sink_;
  std::vector<uint8_t> chunk_;
  size_t fill_ = 0;
};

// Pieces held at once per thread: one being encoded, one encoded and
// waiting for its turn to be written.
constexpr size_t kSlotsPerThread = 2;

Result<void> writePng(raster::RowSource& source, ByteSink& sink, unsigned threads,
                      std::span<const TextChunk> text) {
  const PieceGeometry layout = cutIntoPieces(source);
  threads = std::max(1u, std::min({threads, layout.pieceCount, source.workers()}));
  std::vector<std::unique_ptr<PieceEncoder>> encoders;  // one per thread
  encoders.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    encoders.push_back(std::make_unique<PieceEncoder>(source, layout, i));
    OSTREL_TRY(encoders.back()->prepare());
  }
  std::vector<Piece> pieces(size_t{threads} * kSlotsPerThread);
  for (Piece& piece : pieces) piece.bytes.allocate(encoders.front()->pieceCapacity());
  const std::vector<uint8_t> textBytes = textChunks(text);
  ChunkWriter writer(sink);
  uint32_t adler = 1;
  // Everything is allocated: once the header is written only the sink can
  // fail.
  OSTREL_TRY(parallelInOrder(
      layout.pieceCount, threads, pieces.size(),
      [&](unsigned worker, size_t index) {
        return encoders[worker]->encode(static_cast<uint32_t>(index), pieces[index % pieces.size()]);
      },
      [&](size_t index) -> Result<void> {
        if (index == 0) {
          OSTREL_TRY(writer.writeHeader(layout, textBytes));
          OSTREL_TRY(writer.append(kZlibHeader, sizeof kZlibHeader));
        }
        const Piece& piece = pieces[index % pieces.size()];
        OSTREL_TRY(writer.append(piece.bytes.data(), piece.size));
        adler = static_cast<uint32_t>(
            adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.inputBytes)));
        return {};
      }));
  uint8_t trailer[4];
  storeBe32(trailer, adler);
  OSTREL_TRY(writer.append(trailer, sizeof trailer));
  return writer.finish();
}

}  // namespace

Result<void> WritePng(raster::RowSource& source, ByteSink& sink, unsigned threads,
                      std::span<const TextChunk> text) {
  return guardAllocation([&] { return writePng(source, sink, std::max(threads, 1u), text); });
}

}  // namespace ostrel::png
