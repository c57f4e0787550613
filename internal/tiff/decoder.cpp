#include "tiff/decoder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "raster/image.hpp"
#include "tiff/ccitt.hpp"
#include "tiff/codec.hpp"
#include "tiff/directory.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"
#include "tiff/limits.hpp"
#include "tiff/pixels.hpp"

namespace ostrel::tiff {
namespace {

// Bytes `rows` rows of a block decode to: as stored, or for pixel rows at
// up to four 8-bit samples a pixel.
uint64_t decodedBytes(const ImageLayout& l, const CodecTraits& codec, uint32_t rows) {
  if (codec.pixelRows) return uint64_t{rows} * l.blockWidth * 4;
  return l.rowBytes * l.storedRows(rows);
}

uint64_t rasterRowBytes(const ImageLayout& l) {
  return uint64_t{l.width} * raster::channels(l.kind) * (raster::isSixteenBit(l.kind) ? 2 : 1);
}

// Rows of a band of a strip of one plane: kStripBandRows, or as many whole
// stored rows as kStripBandBytes holds, at least one stored row.
uint32_t stripBandRows(const ImageLayout& l, const CodecTraits& codec) {
  const uint64_t rowBytes =
      std::max(rasterRowBytes(l), decodedBytes(l, codec, l.rowsPerStoredRow) / l.rowsPerStoredRow);
  const uint64_t rows = std::clamp<uint64_t>(kStripBandBytes / std::max<uint64_t>(rowBytes, 1), 1, kStripBandRows);
  return static_cast<uint32_t>(std::max<uint64_t>(rows / l.rowsPerStoredRow, 1) * l.rowsPerStoredRow);
}

// Strips of one plane are cut into bands when taller than a sink takes;
// tiles and planes come a row of blocks at a time.
bool stripsOfOnePlane(const ImageLayout& l) { return !l.tiled && l.planesUsed == 1; }

// Whether rows are read where they lie in the data, with no buffer.
bool readAsStored(const ImageLayout& l, const CodecTraits& codec) { return codec.storedAsIs && !l.predictor; }

// Strips whose stored rows are no longer than the raster's are decoded into
// the tail of their own rows of the raster and converted front to back in
// place: every pixel is read before any write reaches it. No block buffer,
// however large the strip.
bool decodesInPlace(const ImageLayout& l, const CodecTraits& codec) {
  return stripsOfOnePlane(l) && !l.subsampled() && !codec.pixelRows && !readAsStored(l, codec) &&
         l.rowBytes <= rasterRowBytes(l);
}

// Whether strips are decoded a band at a time, in order, with a buffer of
// one band, rather than whole first. A stored row is never split, so bands
// of `bandRows` stream only when they hold whole stored rows.
bool streamsInBands(const ImageLayout& l, const CodecTraits& codec, uint32_t bandRows, uint64_t wholeBytes) {
  if (bandRows % l.rowsPerStoredRow != 0) return false;
  if (codec.bands == CodecTraits::Bands::AboveWholeLimit) {
    return decodedBytes(l, codec, l.blockLength) > wholeBytes;
  }
  return true;
}

// What the blocks cost against the limits, block by block in order: the
// bytes they decode to together, and the buffer each takes.
class BlockBudget {
 public:
  BlockBudget(const ImageLayout& l, const CodecTraits& codec, const Limits& limits)
      : layout_(l),
        codec_(codec),
        limits_(limits),
        // A strip that streams needs a buffer of one band, not of its size.
        bandRows_(stripBandRows(l, codec)),
        heldByBand_(stripsOfOnePlane(l) && streamsInBands(l, codec, bandRows_, limits.maxWholeStripBytes)) {}

  // Adds block `b`: its decoded bytes are checked before `between` runs,
  // its buffer after.
  template <class Between>
  Result<void> add(const BlockPlace& b, Between&& between) {
    const ImageLayout& l = layout_;
    const uint64_t decoded = decodedBytes(l, codec_, b.rows);
    // A stream decoded whole up to the rows needed (and a multi-scan one
    // entirely) costs its stored size.
    decodedTotal_ += codec_.pixelRows ? decodedBytes(l, codec_, l.blockLength) : decoded;
    if (decodedTotal_ > limits_.maxDecodedBytes) return fail(ErrorKind::TooLarge, "decoded blocks too large");
    OSTREL_TRY(between(decoded));
    if (heldByBand_ && codec_.slowInBands && decoded > limits_.maxStreamedStripBytes) {
      return fail(ErrorKind::TooLarge, "strip too large to decode in bands");
    }
    const uint32_t heldRows = heldByBand_ ? std::min(b.rows, bandRows_) : b.rows;
    if (decodedBytes(l, codec_, heldRows) > limits_.maxBlockBytes) {
      return fail(ErrorKind::TooLarge, "block too large");
    }
    if (!readAsStored(l, codec_)) largest_ = std::max(largest_, decoded);
    return {};
  }

  // The largest block that is decoded rather than read as stored, and the
  // bytes all blocks decode to.
  uint64_t largest() const { return largest_; }
  uint64_t decodedTotal() const { return decodedTotal_; }

 private:
  const ImageLayout& layout_;
  const CodecTraits& codec_;
  const Limits& limits_;
  uint32_t bandRows_;
  bool heldByBand_;
  uint64_t decodedTotal_ = 0;
  uint64_t largest_ = 0;
};

Result<void> checkBlockWork(const ImageLayout& l, const CodecTraits& codec) {
  if (codec.blockWork != 0 && uint64_t{l.planesUsed} * l.blocksPerPlane() > codec.maxWork / codec.blockWork) {
    return fail(ErrorKind::TooLarge, codec.tooMuchWork);
  }
  return {};
}

// Blocks are few enough, and a row of tiles, or one strip of every plane,
// which is decoded and held whole until its rows are handed out, small
// enough.
Result<void> checkBlockShape(const ImageLayout& l, const CodecTraits& codec, const Limits& limits) {
  if (uint64_t{l.planesUsed} * l.blocksPerPlane() > limits.maxBlocks) {
    return fail(ErrorKind::TooLarge, "too many blocks");
  }
  if (stripsOfOnePlane(l)) return {};
  uint64_t held = decodedBytes(l, codec, std::min(l.blockLength, l.height));
  if (__builtin_mul_overflow(held, uint64_t{l.blocksAcross} * l.planesUsed, &held) ||
      held > limits.maxBlockRowBytes) {
    return fail(ErrorKind::TooLarge, "row of blocks too large");
  }
  return {};
}

// Checks every block the raster needs before anything is allocated: its data
// lies inside the file and may fill the block, the data of all blocks
// together is no larger than the file (blocks sharing bytes could otherwise
// make a small file cost without end), and the decoded samples fit the
// budget; and that blocks are few enough for a codec's work bound, which
// their setup alone would exceed.
struct BlockSizes {
  uint64_t largest = 0;
  uint64_t decodedTotal = 0;
};

Result<BlockSizes> checkBlocks(const ImageLayout& l, const CodecTraits& codec, uint64_t fileSize,
                               const Limits& limits) {
  OSTREL_TRY(checkBlockWork(l, codec));
  OSTREL_TRY(checkBlockShape(l, codec, limits));
  uint64_t dataTotal = 0;
  BlockBudget budget(l, codec, limits);
  for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
    for (uint64_t n = 0; n < l.blocksPerPlane(); ++n) {
      const BlockPlace b = l.block(plane, n);
      const uint64_t offset = l.offsets.value(b.index);
      const uint64_t count = l.byteCounts.value(b.index);
      if (!inRange(offset, count, fileSize)) return fail("block data past the end");
      dataTotal += count;
      if (dataTotal > fileSize) return fail("blocks take more data than the file holds");
      OSTREL_TRY(budget.add(b, [&](uint64_t decoded) -> Result<void> {
        if (codec.mayFill != nullptr && !codec.mayFill(count, decoded)) {
          return fail("block data ends before its last pixel");
        }
        return {};
      }));
    }
  }
  return BlockSizes{budget.largest(), budget.decodedTotal()};
}

// The same checks under other limits for blocks that passed the others:
// only the budget can fail, as it would in checkBlocks. No block's data is
// read.
Result<BlockSizes> checkBudget(const ImageLayout& l, const CodecTraits& codec, const Limits& limits) {
  OSTREL_TRY(checkBlockShape(l, codec, limits));
  BlockBudget budget(l, codec, limits);
  for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
    for (uint64_t n = 0; n < l.blocksPerPlane(); ++n) {
      OSTREL_TRY(budget.add(l.block(plane, n), [](uint64_t) -> Result<void> { return {}; }));
    }
  }
  return BlockSizes{budget.largest(), budget.decodedTotal()};
}

// Settles how a Group 3 file whose T4Options allow tagged rows is read.
Result<void> settleGroup3(std::span<const uint8_t> data, ImageLayout& l) {
  if (l.ccitt != CcittScheme::Group3TaggedAllowed) return {};
  OSTREL_ASSIGN_OR_RETURN(l.ccitt, SettleGroup3(
                                       l.blocksPerPlane(),
                                       [&](uint64_t n) {
                                         const BlockPlace b = l.block(0, n);
                                         return CcittBlock{data.subspan(l.offsets.value(b.index),
                                                                        l.byteCounts.value(b.index)),
                                                           b.rows};
                                       },
                                       l.lsbFirst, l.blockWidth));
  return {};
}

// Horizontal differencing undone on one row of `pixels` pixels of S 8-bit
// samples. The running sums stay in registers: going through memory, each
// sample would wait for the store of the one S places before it.
template <size_t S>
void undoRow8(uint8_t* row, size_t pixels) {
  uint8_t sum[S];
  for (size_t c = 0; c < S; ++c) sum[c] = row[c];
  for (size_t i = 1; i < pixels; ++i) {
    uint8_t* p = row + i * S;
    for (size_t c = 0; c < S; ++c) {
      sum[c] = static_cast<uint8_t>(sum[c] + p[c]);
      p[c] = sum[c];
    }
  }
}

// The same for 16-bit samples stored in the file's byte order.
template <size_t S, bool Big>
void undoRow16(uint8_t* row, size_t pixels) {
  uint16_t sum[S];
  for (size_t c = 0; c < S; ++c) sum[c] = load16<Big>(row + 2 * c);
  for (size_t i = 1; i < pixels; ++i) {
    uint8_t* p = row + 2 * i * S;
    for (size_t c = 0; c < S; ++c) {
      sum[c] = static_cast<uint16_t>(sum[c] + load16<Big>(p + 2 * c));
      store16<Big>(p + 2 * c, sum[c]);
    }
  }
}

// Any other number of samples a pixel.
void undoRowAny(uint8_t* row, size_t samples, size_t stride, uint32_t depth, bool big) {
  for (size_t i = stride; i < samples; ++i) {
    if (depth == 8) {
      row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    } else {
      uint8_t* p = row + 2 * i;
      const uint8_t* q = row + 2 * (i - stride);
      store16(p, static_cast<uint16_t>(load16(p, big) + load16(q, big)), big);
    }
  }
}

template <size_t S>
void undoRow(uint8_t* row, size_t pixels, uint32_t depth, bool big) {
  if (depth == 8) {
    undoRow8<S>(row, pixels);
  } else if (big) {
    undoRow16<S, true>(row, pixels);
  } else {
    undoRow16<S, false>(row, pixels);
  }
}

// Predictor 2, row by row of the block, across the block's whole width.
void undoPredictor(const ImageLayout& l, uint8_t* rows, size_t rowBytes, uint32_t rowCount) {
  const size_t stride = l.samplesInBlock();
  const size_t pixels = l.blockWidth;
  for (uint32_t y = 0; y < rowCount; ++y) {
    uint8_t* row = rows + y * rowBytes;
    switch (stride) {
      case 1:
        undoRow<1>(row, pixels, l.depth, l.bigEndian);
        break;
      case 2:
        undoRow<2>(row, pixels, l.depth, l.bigEndian);
        break;
      case 3:
        undoRow<3>(row, pixels, l.depth, l.bigEndian);
        break;
      case 4:
        undoRow<4>(row, pixels, l.depth, l.bigEndian);
        break;
      default:
        undoRowAny(row, pixels * stride, stride, l.depth, l.bigEndian);
        break;
    }
  }
}

// Where the rows of a block go: all into one target, or, for a strip cut
// into bands, each band into a target of its own taken from the sink and
// handed back once placed.
struct BlockRows {
  BandSink& sink;
  unsigned worker;
  uint32_t step;                          // rows a part; a whole block when no fewer than its rows
  const BandSink::Target* whole = nullptr;  // the target of a block not cut
};

class BlockDecoder {
 public:
  // The buffer is left uninitialised: every byte placed from it is decoded
  // first.
  BlockDecoder(const ImageLayout& layout, const CodecTraits& codec, const StreamSetup& setup, uint64_t wholeStripBytes,
               size_t bufferBytes)
      : layout_(layout),
        codec_(codec),
        wholeStripBytes_(wholeStripBytes),
        placer_(layout),
        buffer_(new uint8_t[bufferBytes]),
        bufferBytes_(bufferBytes),
        inPlace_(decodesInPlace(layout, codec)),
        stream_(codec.make(setup)) {
    // Faulting a large block buffer (a one-strip page) in page by page costs
    // more than decoding into it.
    prepareToWrite(buffer_.get(), bufferBytes);
  }

  // Decodes block `b` from `in`. A block not cut is decoded whole into
  // `to.whole` (straight into the raster where it can be); a cut one a part
  // at a time when its codec streams, each part placed and handed to the
  // sink before the next is decoded, and otherwise whole first.
  Result<void> decode(const BlockPlace& b, std::span<const uint8_t> in, const BlockRows& to) {
    const ImageLayout& l = layout_;
    const bool cut = to.step < b.rows;
    OSTREL_DCHECK(cut == (to.whole == nullptr));
    OSTREL_DCHECK(to.step > 0);
    OSTREL_ASSIGN_OR_RETURN(const RowForm form, stream_->start(in, b));
    rowsLeft_ = b.rows;
    const std::span<uint8_t> buffer(buffer_.get(), bufferBytes_);
    const size_t stride = form.rowBytes;
    // Rows of the block decoded at once, or null when parts are decoded as
    // they are placed.
    const uint8_t* rows = nullptr;
    if (!cut) {
      placer_.setTarget(*to.whole->image, to.whole->top);
      std::span<uint8_t> out = buffer;
      if (form.jpeg != JpegColor::None) {
        if (const auto direct = placer_.jpegDirectTarget(b, form.jpeg); !direct.empty()) {
          rowsLeft_ = 0;
          OSTREL_TRY(stream_->next(b.rows, direct, to.whole->image->samplesPerRow()));
          return {};
        }
      } else if (inPlace_) {
        out = tailOfRows(b, *to.whole);
      }
      OSTREL_ASSIGN_OR_RETURN(rows, nextRows(b.rows, out, stride));
      return placeRows(b, rows, form);
    }
    if (!streamsInBands(l, codec_, to.step, wholeStripBytes_)) {
      OSTREL_ASSIGN_OR_RETURN(rows, nextRows(b.rows, buffer, stride));
    }
    for (uint32_t done = 0; done < b.rows; done += to.step) {
      BlockPlace part = b;
      part.y0 = b.y0 + done;
      part.rows = std::min(to.step, b.rows - done);
      const BandSink::Target target = to.sink.target(to.worker, part.y0, part.rows);
      placer_.setTarget(*target.image, target.top);
      // A part that starts `done` rows into the strip starts inside stored
      // row done / rowsPerStoredRow; the placer finds its row there.
      if (rows != nullptr) {
        OSTREL_TRY(placeRows(part, rows + done / l.rowsPerStoredRow * stride, form));
      } else {
        OSTREL_ASSIGN_OR_RETURN(const uint8_t* partRows, nextRows(part.rows, buffer, stride));
        OSTREL_TRY(placeRows(part, partRows, form));
      }
      handOut(to.sink, to.worker, part.y0, part.rows);
    }
    return {};
  }

  // Hands rows [y0, y0 + rows) to the sink: each worker's bands come in
  // image order, inside the image.
  void handOut(BandSink& sink, unsigned worker, uint32_t y0, uint32_t rows) {
    OSTREL_DCHECK(y0 >= nextRow_ && rows > 0 && uint64_t{y0} + rows <= layout_.height);
    nextRow_ = y0 + rows;
    sink.filled(worker, y0, rows);
  }

 private:
  // Where a block decoded in place goes: the tail of its own rows of the
  // target.
  std::span<uint8_t> tailOfRows(const BlockPlace& b, const BandSink::Target& target) const {
    const size_t targetRow = rasterRowBytes(layout_);
    raster::Image& image = *target.image;
    uint8_t* samples =
        raster::isSixteenBit(layout_.kind) ? reinterpret_cast<uint8_t*>(image.pix16.data()) : image.pix8.data();
    const size_t rowBytes = layout_.rowBytes;
    return {samples + size_t{b.y0 - target.top} * targetRow + b.rows * (targetRow - rowBytes), b.rows * rowBytes};
  }

  // The stream's next `count` rows, the predictor undone.
  Result<const uint8_t*> nextRows(uint32_t count, std::span<uint8_t> out, size_t stride) {
    // A stream is never asked for rows past its block's.
    OSTREL_DCHECK(count > 0 && count <= rowsLeft_);
    rowsLeft_ -= count;
    OSTREL_ASSIGN_OR_RETURN(const uint8_t* rows, stream_->next(count, out, stride));
    if (layout_.predictor) undoPredictor(layout_, out.data(), stride, count);
    return rows;
  }

  Result<void> placeRows(const BlockPlace& part, const uint8_t* rows, const RowForm& form) {
    if (form.jpeg != JpegColor::None) {
      placer_.placeJpeg(part, rows, form.jpeg);
      return {};
    }
    return placer_.place(part, rows, form.rowBytes);
  }

  const ImageLayout& layout_;
  const CodecTraits& codec_;
  uint64_t wholeStripBytes_;
  Placer placer_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferBytes_;
  bool inPlace_;
  std::unique_ptr<BlockStream> stream_;
  uint32_t rowsLeft_ = 0;  // rows of the current block not yet asked of the stream
  uint32_t nextRow_ = 0;   // the first image row not yet handed to the sink
};

// The sink of a whole-raster decode: every band lies in the raster itself.
class RasterSink final : public BandSink {
 public:
  explicit RasterSink(raster::Image& image) : image_(image) {}
  uint32_t maxRows() const override { return UINT32_MAX; }
  Target target(unsigned, uint32_t, uint32_t) override { return {&image_, 0}; }
  void filled(unsigned, uint32_t, uint32_t) override {}

 private:
  raster::Image& image_;
};

}  // namespace

// What a decode may spend: its block buffer and the largest Deflate or LZW
// strip decoded whole.
struct DecodeBudget {
  uint64_t bufferBytes = 0;  // the largest block that is decoded, as decoded
  uint64_t wholeStripBytes = 0;  // Limits::maxWholeStripBytes
};

struct Decoder::State {
  std::span<const uint8_t> data;
  ImageLayout layout;
  const CodecTraits* codec = nullptr;
  std::span<const uint8_t> jpegTables;
  Limits limits;  // those given to Open
  DecodeBudget budget;
  uint64_t decodedTotal = 0;  // what all blocks decode to
  raster::Image shape;

  // Band n holds block row n: every plane's blocks across the image.
  uint64_t bandCount() const { return layout.empty() ? 0 : layout.blocksDown; }

  Result<void> decodeBand(BlockDecoder& blocks, BandSink& sink, unsigned worker, uint64_t n) const {
    const ImageLayout& l = layout;
    OSTREL_DCHECK(n < bandCount());
    const uint32_t y0 = static_cast<uint32_t>(n * l.blockLength);
    const uint32_t rows = std::min(l.blockLength, l.height - y0);
    const uint32_t step = sink.maxRows();
    OSTREL_DCHECK(step > 0);
    // A strip of one plane taller than the sink's bands comes in parts.
    if (stripsOfOnePlane(l) && rows > step) {
      const BlockPlace b = l.block(0, n);
      return blocks.decode(b, blockData(b), BlockRows{sink, worker, step});
    }
    const BandSink::Target target = sink.target(worker, y0, rows);
    const BlockRows to{sink, worker, UINT32_MAX, &target};
    for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
      for (uint64_t across = 0; across < l.blocksAcross; ++across) {
        const BlockPlace b = l.block(plane, n * l.blocksAcross + across);
        OSTREL_TRY(blocks.decode(b, blockData(b), to));
      }
    }
    blocks.handOut(sink, worker, y0, rows);
    return {};
  }

  std::span<const uint8_t> blockData(const BlockPlace& b) const {
    return data.subspan(layout.offsets.value(b.index), layout.byteCounts.value(b.index));
  }

  Result<void> decode(BandSink& sink, unsigned workers, const DecodeBudget& spend) const;
};

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

const raster::Image& Decoder::shape() const { return state_->shape; }

unsigned Decoder::threadsFor(unsigned workers) const {
  return static_cast<unsigned>(std::clamp<uint64_t>(workers, 1, std::max<uint64_t>(state_->bandCount(), 1)));
}

uint64_t Decoder::work() const { return state_->decodedTotal; }

uint32_t Decoder::bandRows() const {
  const ImageLayout& l = state_->layout;
  if (l.empty()) return 0;
  const uint32_t rows = std::min(l.blockLength, l.height);
  return stripsOfOnePlane(l) ? std::min(rows, stripBandRows(l, *state_->codec)) : rows;
}

Result<Decoder> Decoder::Open(std::span<const uint8_t> data, const Limits& limits) {
  return guardAllocation([&]() -> Result<Decoder> {
    auto state = std::make_unique<State>();
    state->data = data;
    state->limits = limits;
    OSTREL_ASSIGN_OR_RETURN(const Directory dir, ReadDirectory(data));
    OSTREL_ASSIGN_OR_RETURN(state->layout, ReadLayout(dir, limits));
    const ImageLayout& layout = state->layout;
    state->codec = &TraitsOf(layout.codec);
    raster::Image& shape = state->shape;
    shape.kind = layout.kind;
    shape.width = layout.width;
    shape.height = layout.height;
    if (layout.kind == raster::Kind::Paletted) {
      std::copy_n(layout.palette.begin(), layout.paletteSize, shape.palette.begin());
      shape.paletteSize = layout.paletteSize;
    }
    if (!layout.empty()) {
      OSTREL_DCHECK(layout.blocksAcross > 0 && layout.blocksDown > 0 && layout.planesUsed > 0);
      const auto& tables = dir.find(Tag::JPEGTables);
      if (layout.codec == Codec::Jpeg && tables && tables->bytes().size() > kMaxJpegTablesBytes) {
        return fail(ErrorKind::TooLarge, "JPEG: tables too large");
      }
      OSTREL_ASSIGN_OR_RETURN(const BlockSizes sizes, checkBlocks(layout, *state->codec, data.size(), limits));
      state->budget = DecodeBudget{sizes.largest, limits.maxWholeStripBytes};
      state->decodedTotal = sizes.decodedTotal;
      OSTREL_TRY(settleGroup3(data, state->layout));
      if (tables) state->jpegTables = tables->bytes();
    }
    return Decoder(std::move(state));
  });
}

Result<void> Decoder::decode(BandSink& sink, unsigned workers) const {
  return state_->decode(sink, workers, state_->budget);
}

Result<void> Decoder::State::decode(BandSink& sink, unsigned workers, const DecodeBudget& spend) const {
  const uint64_t bands = bandCount();
  if (bands == 0) return {};
  JpegWork jpegWork{0};
  const unsigned threads =
      static_cast<unsigned>(std::clamp<uint64_t>(workers, 1, std::max<uint64_t>(bands, 1)));
  OSTREL_DCHECK(threads >= 1 && threads <= bands);
  // Strips cut into bands go through the block buffer; whole blocks need it
  // only where they are not decoded in place.
  const ImageLayout& l = layout;
  const bool cut = stripsOfOnePlane(l) && std::min(l.blockLength, l.height) > sink.maxRows();
  size_t bufferBytes = cut || !decodesInPlace(l, *codec) ? static_cast<size_t>(spend.bufferBytes) : 0;
  // Strips that stream need a band of rows: blocks too short to be cut
  // take no more than that.
  if (cut && streamsInBands(l, *codec, sink.maxRows(), spend.wholeStripBytes)) {
    bufferBytes = static_cast<size_t>(decodedBytes(l, *codec, sink.maxRows()));
  }
  StreamSetup setup{layout, jpegTables, jpegWork};
  setup.jpegColors = JpegColorsFor(layout);
  // Each range stops at its first failing band, and before any band after
  // one that failed elsewhere; parallelFor reports the range first in image
  // order, so the reason is the one a single thread would give.
  std::atomic<uint64_t> firstFailed{UINT64_MAX};
  return parallelFor(bands, threads, [&](size_t part, size_t begin, size_t end) -> Result<void> {
    OSTREL_DCHECK(begin < end && end <= bands);
    BlockDecoder blocks(layout, *codec, setup, spend.wholeStripBytes, bufferBytes);
    for (size_t n = begin; n < end && n < firstFailed.load(); ++n) {
      if (auto band = decodeBand(blocks, sink, static_cast<unsigned>(part), n); !band) {
        uint64_t seen = firstFailed.load();
        while (n < seen && !firstFailed.compare_exchange_weak(seen, n)) {
        }
        return band;
      }
    }
    return {};
  });
}

Result<raster::Image> Decoder::decodeImage(const Limits& limits, unsigned workers) const {
  const State& s = *state_;
  DecodeBudget spend = s.budget;
  if (!s.layout.empty() && !(limits == s.limits)) {
    // Only the checks that depend on limits can say otherwise than they
    // did at Open; they run in Open's order, and no block's data is read.
    OSTREL_TRY(CheckLayoutLimits(s.layout, limits));
    OSTREL_ASSIGN_OR_RETURN(const BlockSizes sizes, checkBudget(s.layout, *s.codec, limits));
    spend = DecodeBudget{sizes.largest, limits.maxWholeStripBytes};
  }
  return guardAllocation([&]() -> Result<raster::Image> {
    raster::Image image = s.shape;
    if (image.empty()) return image;
    image.allocatePixels();
    RasterSink sink(image);
    OSTREL_TRY(s.decode(sink, workers, spend));
    return image;
  });
}

Result<raster::Image> Decode(std::span<const uint8_t> data, const Limits& limits, unsigned workers) {
  OSTREL_ASSIGN_OR_RETURN(const Decoder decoder, Decoder::Open(data, limits));
  return decoder.decodeImage(limits, workers);
}

}  // namespace ostrel::tiff
