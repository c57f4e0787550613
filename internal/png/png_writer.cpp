#include "png/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/buffer.hpp"
#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "png/deflate_join.hpp"
#include "png/row_filter.hpp"

namespace ostrel::png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;
constexpr uint8_t kColorTypeRgb = 2;
constexpr uint8_t kColorTypeRgba = 6;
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

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bpp = 3;        // bytes per output pixel: 3 (RGB) or 4 (RGBA)
  size_t rowBytes = 0;   // width * bpp
  size_t lineBytes = 0;  // filter type byte + rowBytes
  uint32_t rowsPerPiece = 0;
  uint32_t pieceCount = 0;
};

Result<void> checkSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fail("PNG canvas has no pixels");
  if (width > kMaxDimension || height > kMaxDimension) return fail("PNG canvas is too large");
  return {};
}

Result<Layout> planLayout(const raster::RowSource& source) {
  OSTREL_TRY(checkSize(source.width(), source.height()));
  Layout l;
  l.width = source.width();
  l.height = source.height();
  l.bpp = source.opaque() ? 3 : 4;
  l.rowBytes = size_t{l.width} * l.bpp;
  l.lineBytes = l.rowBytes + 1;
  l.rowsPerPiece = static_cast<uint32_t>(
      std::clamp<size_t>(kPieceTargetBytes / l.lineBytes, 1, l.height));
  l.pieceCount = (l.height - 1) / l.rowsPerPiece + 1;
  return l;
}

// Turns a canvas row into PNG samples: RGB when the canvas is opaque
// (premultiplied colour is then straight colour), else straight RGBA.
void toPngSamples(const uint8_t* __restrict src, const Layout& l, uint8_t* __restrict dst) {
  if (l.bpp == 3) {
    for (size_t x = 0; x < l.width; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
    return;
  }
  for (size_t x = 0; x < l.width; ++x) {
    const uint32_t a = src[4 * x + 3];
    for (int c = 0; c < 3; ++c) {
      // Rounded c * 255 / a; a colour above its alpha saturates at 255.
      const uint32_t v = a == 0 ? 0 : (src[4 * x + c] * 255u + a / 2) / a;
      dst[4 * x + c] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
    }
    dst[4 * x + 3] = static_cast<uint8_t>(a);
  }
}

// A compressed piece, filled by whichever thread encodes it and read by the
// thread that writes the chunks. `bytes` is sized once, before any writing,
// to the most a piece can take; only what the compressor writes is touched.
struct Piece {
  ByteBuffer bytes;
  size_t size = 0;
  uint32_t adler = 1;
  size_t inputBytes = 0;
  bool done = false;
};

// Filters and deflates pieces; one per thread, reused across pieces, and
// asking the source for rows as that thread's worker.
class PieceEncoder {
 public:
  PieceEncoder(raster::RowSource& source, const Layout& layout, unsigned worker)
      : source_(source), layout_(layout), worker_(worker) {}
  PieceEncoder(const PieceEncoder&) = delete;
  PieceEncoder& operator=(const PieceEncoder&) = delete;
  ~PieceEncoder() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  // Allocates every buffer that encode() uses. Allocation failures are the
  // caller's: WritePng catches them once.
  Result<void> prepare() {
    const Layout& l = layout_;
    canvasRow_.resize(size_t{l.width} * 4);
    // Each row buffer has bpp zero bytes in front, the left neighbour of the
    // first pixel.
    for (auto& row : rows_) row.assign(l.bpp + l.rowBytes, 0);
    scratch_.resize(kFilterScratchRows * l.rowBytes);
    filtered_.resize(size_t{l.rowsPerPiece} * l.lineBytes);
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
    const Layout& l = layout_;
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
    toPngSamples(canvasRow_.data(), layout_, dst);
  }

  // Rows [from, end), each filtered against the row above it. That row is
  // still at hand when this encoder wrote the piece before; else it is
  // asked for again.
  void filterRows(uint32_t from, uint32_t end) {
    const Layout& l = layout_;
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
  const Layout& layout_;
  const unsigned worker_;
  libdeflate_compressor* compressor_ = nullptr;
  ByteBuffer canvasRow_, scratch_, filtered_;  // each written before it is read
  std::vector<uint8_t> rows_[2];  // the row being filtered and the one above
  size_t prior_ = 0;              // which of rows_ holds the row above
  uint32_t priorRow_ = UINT32_MAX;
};

// Cuts the zlib stream into IDAT chunks of kIdatDataBytes data bytes and
// writes each whole chunk to the sink in one call.
class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink), chunk_(8 + kIdatDataBytes + 4) {
    storeBe32(chunk_.data(), static_cast<uint32_t>(kIdatDataBytes));
    std::memcpy(chunk_.data() + 4, "IDAT", 4);
  }

  Result<void> writeHeader(const Layout& l) {
    uint8_t head[8 + 8 + 13 + 4];
    std::memcpy(head, kSignature, 8);
    uint8_t* ihdr = head + 8;
    storeBe32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    storeBe32(ihdr + 8, l.width);
    storeBe32(ihdr + 12, l.height);
    ihdr[16] = 8;  // bit depth
    ihdr[17] = l.bpp == 3 ? kColorTypeRgb : kColorTypeRgba;
    ihdr[18] = 0;  // compression: Deflate
    ihdr[19] = 0;  // filter method: adaptive
    ihdr[20] = 0;  // no interlace
    storeBe32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 4 + 13));
    return sink_.write(head);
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

// Runs the pieces on up to `threads` threads, the calling one included, and
// writes them in order. At most kSlotsPerThread pieces per thread are held.
class PieceScheduler {
 public:
  PieceScheduler(raster::RowSource& source, const Layout& layout, unsigned threads)
      : source_(source),
        layout_(layout),
        threads_(std::max(1u, std::min({threads, layout.pieceCount, source.workers()}))) {}
  PieceScheduler(const PieceScheduler&) = delete;
  PieceScheduler& operator=(const PieceScheduler&) = delete;

  ~PieceScheduler() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    workers_.join();
  }

  // Allocates every thread's encoder and every piece slot.
  Result<void> prepare() {
    encoders_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i) {
      encoders_.push_back(std::make_unique<PieceEncoder>(source_, layout_, i));
      OSTREL_TRY(encoders_.back()->prepare());
    }
    pieces_.resize(size_t{threads_} * kSlotsPerThread);
    for (Piece& piece : pieces_) piece.bytes.resize(encoders_.front()->pieceCapacity());
    return {};
  }

  // Starts the worker threads, which encode from then on.
  void start() {
    for (unsigned i = 1; i < threads_; ++i) {
      // Fewer threads only make the run slower, never different.
      if (!workers_.start([this, i] { work(*encoders_[i]); })) break;
    }
  }

  // Returns the Adler-32 of all pieces' input.
  Result<uint32_t> run(ChunkWriter& writer) {
    PieceEncoder& encoder = *encoders_.front();
    uint32_t adler = 1;
    std::unique_lock lock(mutex_);
    while (nextToWrite_ < layout_.pieceCount) {
      if (failure_) return std::unexpected(*failure_);
      Piece& piece = slot(nextToWrite_);
      if (piece.done) {
        lock.unlock();
        auto written = writer.append(piece.bytes.data(), piece.size);
        adler = static_cast<uint32_t>(
            adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.inputBytes)));
        lock.lock();
        if (!written) return std::unexpected(std::move(written).error());
        piece.done = false;
        ++nextToWrite_;
        ready_.notify_all();
      } else if (claimable()) {
        const uint32_t index = nextToClaim_++;
        lock.unlock();
        auto encoded = encoder.encode(index, slot(index));
        lock.lock();
        if (!encoded) return std::unexpected(std::move(encoded).error());
        slot(index).done = true;
      } else {
        ready_.wait(lock);
      }
    }
    return adler;
  }

 private:
  static constexpr size_t kSlotsPerThread = 2;

  Piece& slot(uint32_t index) { return pieces_[index % pieces_.size()]; }

  // A piece can be started once the one that last used its slot is written.
  bool claimable() const {
    return nextToClaim_ < layout_.pieceCount && nextToClaim_ - nextToWrite_ < pieces_.size();
  }

  void work(PieceEncoder& encoder) {
    // Encoding allocates nothing, but the message of a failed piece may.
    try {
      std::unique_lock lock(mutex_);
      for (;;) {
        ready_.wait(lock, [this] {
          return stop_ || failure_ || claimable() || nextToClaim_ >= layout_.pieceCount;
        });
        if (stop_ || failure_ || nextToClaim_ >= layout_.pieceCount) return;
        const uint32_t index = nextToClaim_++;
        lock.unlock();
        auto encoded = encoder.encode(index, slot(index));
        lock.lock();
        if (!encoded) {
          failure_ = std::move(encoded).error();
          ready_.notify_all();
          return;
        }
        slot(index).done = true;
        ready_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex_);
      failure_ = outOfMemory().error();
      ready_.notify_all();
    }
  }

  raster::RowSource& source_;
  const Layout& layout_;
  const unsigned threads_;
  std::vector<std::unique_ptr<PieceEncoder>> encoders_;  // one per thread
  std::vector<Piece> pieces_;
  ThreadGroup workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  uint32_t nextToClaim_ = 0;
  uint32_t nextToWrite_ = 0;
  bool stop_ = false;
  std::optional<Error> failure_;
};

Result<void> writePng(raster::RowSource& source, ByteSink& sink, unsigned threads) {
  OSTREL_ASSIGN_OR_RETURN(const Layout layout, planLayout(source));
  ChunkWriter writer(sink);
  PieceScheduler scheduler(source, layout, threads);
  OSTREL_TRY(scheduler.prepare());
  // Everything is allocated: from here on only the sink can fail.
  scheduler.start();
  OSTREL_TRY(writer.writeHeader(layout));
  OSTREL_TRY(writer.append(kZlibHeader, sizeof kZlibHeader));
  OSTREL_ASSIGN_OR_RETURN(const uint32_t adler, scheduler.run(writer));
  uint8_t trailer[4];
  storeBe32(trailer, adler);
  OSTREL_TRY(writer.append(trailer, sizeof trailer));
  return writer.finish();
}

}  // namespace

Result<void> WritePng(raster::RowSource& source, ByteSink& sink, unsigned threads) {
  return guardAllocation([&] { return writePng(source, sink, std::max(threads, 1u)); });
}

Result<void> WritePng(const raster::Image& canvas, ByteSink& sink, unsigned threads) {
  if (canvas.kind != raster::Kind::Rgba8Premul) {
    return fail("PNG canvas is not 8-bit premultiplied RGBA");
  }
  OSTREL_TRY(checkSize(canvas.width, canvas.height));
  if (!canvas.pixelsMatchSize()) return fail("PNG canvas pixels do not match its size");
  raster::ImageRows rows(canvas);
  return WritePng(rows, sink, threads);
}

}  // namespace ostrel::png
