#include "tiff/decoder.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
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

// Bytes `rows` rows of a block decode to: as stored, or for JPEG at up to
// four 8-bit samples a pixel.
uint64_t decodedBytes(const Layout& l, uint32_t rows) {
  if (l.codec == Codec::Jpeg) return uint64_t{rows} * l.blockWidth * 4;
  return l.rowBytes * l.storedRows(rows);
}

uint64_t rasterRowBytes(const Layout& l) {
  return uint64_t{l.width} * raster::channels(l.kind) * (raster::isSixteenBit(l.kind) ? 2 : 1);
}

// Rows of a band of a strip of one plane: kStripBandRows, or as many whole
// stored rows as kStripBandBytes holds, at least one stored row.
uint32_t stripBandRows(const Layout& l) {
  const uint64_t rowBytes = std::max(rasterRowBytes(l), decodedBytes(l, l.rowsPerStoredRow) / l.rowsPerStoredRow);
  const uint64_t rows = std::clamp<uint64_t>(kStripBandBytes / std::max<uint64_t>(rowBytes, 1), 1, kStripBandRows);
  return static_cast<uint32_t>(std::max<uint64_t>(rows / l.rowsPerStoredRow, 1) * l.rowsPerStoredRow);
}

// Strips of one plane are cut into bands when taller than a sink takes;
// tiles and planes come a row of blocks at a time.
bool stripsOfOnePlane(const Layout& l) { return !l.tiled && l.planesUsed == 1; }

// Strips whose stored rows are no longer than the raster's are decoded into
// the tail of their own rows of the raster and converted front to back in
// place: every pixel is read before any write reaches it. No block buffer,
// however large the strip.
bool decodesInPlace(const Layout& l) {
  return stripsOfOnePlane(l) && !l.subsampled() && l.codec != Codec::Jpeg &&
         (l.codec != Codec::None || l.predictor) && l.rowBytes <= rasterRowBytes(l);
}

// Whether strips are decoded a band at a time, in order, with a buffer of
// one band, rather than whole first. Deflate and LZW strips up to
// `wholeBytes` are decoded whole, by their fastest decoders (libdeflate has
// no streaming form; LZW strings are then copies of earlier output), and
// larger ones a band at a time. A stored row is never split, so bands of
// `bandRows` stream only when they hold whole stored rows.
bool streamsInBands(const Layout& l, uint32_t bandRows, uint64_t wholeBytes) {
  if (bandRows % l.rowsPerStoredRow != 0) return false;
  if (l.codec == Codec::Deflate || l.codec == Codec::Lzw) return decodedBytes(l, l.blockLength) > wholeBytes;
  return l.codec == Codec::None || l.codec == Codec::PackBits || l.codec == Codec::CcittGroup3 ||
         l.codec == Codec::CcittGroup4 || l.codec == Codec::Jpeg;
}

// False when `count` bytes cannot possibly decode to `need` bytes, whatever
// they hold: at most 64 bytes per PackBits byte, 3841 (the longest string)
// per LZW code of at least 9 bits, 1032 per Deflate byte. Such a block would
// be refused anyway; knowing it before the raster is allocated saves the
// allocation. CCITT and JPEG have no such bound.
bool mayFill(Codec codec, uint64_t count, uint64_t need) {
  switch (codec) {
    case Codec::None:
      return count >= need;
    case Codec::PackBits:
      return need <= count * 64;
    case Codec::Lzw:
      return need <= (count * 8 / 9 + 1) * 3841;
    case Codec::Deflate:
      return need <= count * 1032 + 1032;
    default:
      return true;
  }
}

// Checks every block the raster needs before anything is allocated: its data
// lies inside the file and may fill the block, the data of all blocks
// together is no larger than the file (blocks sharing bytes could otherwise
// make a small file cost without end), and the decoded samples fit the
// raster budget; and that JPEG blocks are few enough for their work bound,
// which their setup alone would exceed. Returns the size of the largest
// block that is decoded rather than read as stored, and the bytes all
// blocks decode to.
struct BlockSizes {
  uint64_t largest = 0;
  uint64_t decodedTotal = 0;
};

Result<BlockSizes> checkBlocks(const Layout& l, uint64_t fileSize, const Limits& limits) {
  if (l.codec == Codec::Jpeg && uint64_t{l.planesUsed} * l.blocksPerPlane() > kMaxJpegWork / kJpegStreamWork) {
    return fail(ErrorKind::TooLarge, "JPEG: too much work for the image");
  }
  uint64_t dataTotal = 0;
  uint64_t decodedTotal = 0;
  uint64_t largest = 0;
  const bool buffered = l.codec != Codec::None || l.predictor;
  // A strip that streams needs a buffer of one band, not of its size.
  const uint32_t bandRows = stripBandRows(l);
  const bool heldByBand = stripsOfOnePlane(l) && streamsInBands(l, bandRows, limits.maxWholeStripBytes);
  for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
    for (uint64_t n = 0; n < l.blocksPerPlane(); ++n) {
      const BlockPlace b = l.block(plane, n);
      const uint64_t offset = l.offsets.value(b.index);
      const uint64_t count = l.byteCounts.value(b.index);
      if (!inRange(offset, count, fileSize)) return fail("block data past the end");
      dataTotal += count;
      if (dataTotal > fileSize) return fail("blocks take more data than the file holds");
      const uint64_t decoded = decodedBytes(l, b.rows);
      // A JPEG stream is decoded whole up to the rows needed, and a
      // multi-scan one entirely, so its stored size counts.
      decodedTotal += l.codec == Codec::Jpeg ? decodedBytes(l, l.blockLength) : decoded;
      if (decodedTotal > limits.maxDecodedBytes) return fail(ErrorKind::TooLarge, "decoded blocks too large");
      if (!mayFill(l.codec, count, decoded)) return fail("block data ends before its last pixel");
      const uint32_t heldRows = heldByBand ? std::min(b.rows, bandRows) : b.rows;
      if (decodedBytes(l, heldRows) > limits.maxBlockBytes) return fail(ErrorKind::TooLarge, "block too large");
      if (buffered) largest = std::max(largest, decoded);
    }
  }
  return BlockSizes{largest, decodedTotal};
}

// A Group 3 file whose T4Options allow tagged rows is read as
// one-dimensional rows when every block reads so, as files whose T4Options
// say nothing are, and otherwise every block as tagged rows: a short block
// of tagged rows may read as one-dimensional ones by chance.
Result<void> settleGroup3(std::span<const uint8_t> data, Layout& l) {
  if (l.ccitt != CcittScheme::Group3TwoD) return {};
  l.ccitt = CcittScheme::Group3OneD;
  for (uint64_t n = 0; n < l.blocksPerPlane(); ++n) {
    const BlockPlace b = l.block(0, n);
    const auto in = data.subspan(l.offsets.value(b.index), l.byteCounts.value(b.index));
    OSTREL_ASSIGN_OR_RETURN(const bool oneD, CcittReadsAsOneD(in, l.lsbFirst, l.blockWidth, b.rows));
    if (!oneD) {
      l.ccitt = CcittScheme::Group3Tagged;
      break;
    }
  }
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
void undoPredictor(const Layout& l, uint8_t* rows, size_t rowBytes, uint32_t rowCount) {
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

class BlockDecoder {
 public:
  // The buffer is left uninitialised: every byte placed from it is decoded
  // first. `jpegTables` (JPEGTables, possibly empty) serves JPEG blocks.
  BlockDecoder(const Layout& layout, uint64_t wholeStripBytes, size_t bufferBytes,
               std::span<const uint8_t> jpegTables, JpegWork& work)
      : layout_(layout),
        wholeStripBytes_(wholeStripBytes),
        placer_(layout),
        buffer_(new uint8_t[bufferBytes]),
        bufferBytes_(bufferBytes),
        inPlace_(decodesInPlace(layout)),
        jpegColors_(placer_.jpegColors()),
        jpeg_(jpegTables, work) {
    // Faulting a large block buffer (a one-strip page) in page by page costs
    // more than decoding into it.
    prepareToWrite(buffer_.get(), bufferBytes);
  }

  // Decodes strip `b` (one plane) from `in` a band of at most
  // sink.maxRows() rows at a time, each band handed to the sink once
  // placed. Codecs that stream need a buffer of one band, not of the strip.
  Result<void> decodeInBands(const BlockPlace& b, std::span<const uint8_t> in, BandSink& sink, unsigned worker) {
    const Layout& l = layout_;
    const uint32_t step = sink.maxRows();
    // placeRows(part, done) places the strip's rows [done, done + part.rows).
    auto each = [&](auto&& placeRows) -> Result<void> {
      for (uint32_t done = 0; done < b.rows; done += step) {
        BlockPlace part = b;
        part.y0 = b.y0 + done;
        part.rows = std::min(step, b.rows - done);
        const BandSink::Target target = sink.target(worker, part.y0, part.rows);
        placer_.setTarget(*target.image, target.top);
        OSTREL_TRY(placeRows(part, done));
        sink.filled(worker, part.y0, part.rows);
      }
      return {};
    };
    if (l.codec == Codec::Jpeg) {
      const JpegBlockShape shape{jpegColors_, l.blockWidth, b.rows, l.blockLength, b.rows};
      OSTREL_ASSIGN_OR_RETURN(const JpegColor color, jpeg_.start(in, shape));
      const size_t rowBytes = size_t{l.blockWidth} * JpegPixelBytes(color);
      return each([&](const BlockPlace& part, uint32_t) -> Result<void> {
        OSTREL_TRY(jpeg_.readRows({buffer_.get(), bufferBytes_}, rowBytes, part.rows));
        placer_.placeJpeg(part, buffer_.get(), color);
        return {};
      });
    }
    const size_t rowBytes = l.rowBytes;
    const size_t need = rowBytes * l.storedRows(b.rows);
    if (l.codec == Codec::None && in.size() < need) {
      return fail("block data ends before its last pixel");
    }
    // The piece that starts `done` rows into the strip starts inside stored
    // row done / rowsPerStoredRow; the placer finds its row there.
    if (l.codec == Codec::None && !l.predictor) {
      return each([&](const BlockPlace& part, uint32_t done) {
        return placer_.place(part, in.data() + done / l.rowsPerStoredRow * rowBytes, rowBytes);
      });
    }
    if (!streamsInBands(l, step, wholeStripBytes_)) {
      OSTREL_TRY(decodeStored(b, in, {buffer_.get(), need}));
      return each([&](const BlockPlace& part, uint32_t done) {
        return placer_.place(part, buffer_.get() + done / l.rowsPerStoredRow * rowBytes, rowBytes);
      });
    }
    size_t used = 0;  // stored bytes taken, for Codec::None
    PackBitsDecoder packBits(in);
    std::optional<CcittRows> ccitt;
    if (l.codec == Codec::Lzw) OSTREL_TRY(lzw_.start(in, need));
    if (l.codec == Codec::Deflate) OSTREL_TRY(inflater_.start(in));
    if (l.codec == Codec::CcittGroup3 || l.codec == Codec::CcittGroup4) {
      OSTREL_ASSIGN_OR_RETURN(CcittRows rows, CcittRows::Start(in, l.ccitt, l.lsbFirst, l.blockWidth, b.rows));
      ccitt.emplace(std::move(rows));
    }
    return each([&](const BlockPlace& part, uint32_t) -> Result<void> {
      const std::span<uint8_t> out(buffer_.get(), rowBytes * l.storedRows(part.rows));
      switch (l.codec) {
        case Codec::None:
          std::memcpy(out.data(), in.data() + used, out.size());
          used += out.size();
          break;
        case Codec::Lzw:
          OSTREL_TRY(lzw_.next(out));
          break;
        case Codec::Deflate:
          OSTREL_TRY(inflater_.next(out));
          break;
        case Codec::PackBits:
          OSTREL_TRY(packBits.next(out));
          break;
        default:  // CCITT
          OSTREL_TRY(ccitt->read(part.rows, out));
          break;
      }
      if (l.predictor) undoPredictor(l, out.data(), rowBytes, part.rows);
      return placer_.place(part, out.data(), rowBytes);
    });
  }

  // Decodes block `b` from `in` into `target`, whose pixel row 0 is image
  // row `top`.
  Result<void> decode(const BlockPlace& b, std::span<const uint8_t> in, raster::Image& target, uint32_t top) {
    const Layout& l = layout_;
    placer_.setTarget(target, top);
    if (l.codec == Codec::Jpeg) {
      const JpegBlockShape shape{jpegColors_, l.blockWidth, l.tiled ? l.blockLength : b.rows, l.blockLength,
                                 b.rows};
      OSTREL_ASSIGN_OR_RETURN(const JpegColor color, jpeg_.start(in, shape));
      if (const auto direct = placer_.jpegDirectTarget(b, color); !direct.empty()) {
        return jpeg_.readRows(direct, target.samplesPerRow());
      }
      OSTREL_TRY(jpeg_.readRows({buffer_.get(), bufferBytes_}, size_t{l.blockWidth} * JpegPixelBytes(color)));
      placer_.placeJpeg(b, buffer_.get(), color);
      return {};
    }
    const size_t rowBytes = l.rowBytes;
    const size_t need = rowBytes * l.storedRows(b.rows);
    uint8_t* at = buffer_.get();
    if (inPlace_) {
      const size_t targetRow = rasterRowBytes(l);
      uint8_t* samples = raster::isSixteenBit(l.kind) ? reinterpret_cast<uint8_t*>(target.pix16.data())
                                                      : target.pix8.data();
      at = samples + size_t{b.y0 - top} * targetRow + b.rows * (targetRow - rowBytes);
    }
    if (l.codec == Codec::None && !l.predictor) {
      if (in.size() < need) return fail("block data ends before its last pixel");
      return placer_.place(b, in.data(), rowBytes);
    }
    std::span<uint8_t> out(at, need);
    OSTREL_TRY(decodeStored(b, in, out));
    return placer_.place(b, out.data(), rowBytes);
  }

 private:
  // Decodes the stored rows of a block other than JPEG into `out`, the
  // predictor undone.
  Result<void> decodeStored(const BlockPlace& b, std::span<const uint8_t> in, std::span<uint8_t> out) {
    const Layout& l = layout_;
    switch (l.codec) {
      case Codec::None:
        if (in.size() < out.size()) return fail("block data ends before its last pixel");
        std::memcpy(out.data(), in.data(), out.size());
        break;
      case Codec::PackBits:
        OSTREL_TRY(DecodePackBits(in, out));
        break;
      case Codec::Lzw:
        OSTREL_TRY(DecodeLzw(in, out));
        break;
      case Codec::Deflate:
        OSTREL_TRY(inflater_.decode(in, out));
        break;
      case Codec::CcittGroup3:
      case Codec::CcittGroup4:
        OSTREL_TRY(DecodeCcitt(in, l.ccitt, l.lsbFirst, l.blockWidth, b.rows, out));
        break;
      case Codec::Jpeg:
        break;
    }
    if (l.predictor) undoPredictor(l, out.data(), l.rowBytes, b.rows);
    return {};
  }

  const Layout& layout_;
  uint64_t wholeStripBytes_;
  Placer placer_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferBytes_;
  bool inPlace_;
  Inflater inflater_;
  LzwDecoder lzw_;
  std::array<JpegColor, 5> jpegColors_;
  JpegDecoder jpeg_;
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

struct Decoder::State {
  std::span<const uint8_t> data;
  Layout layout;
  std::span<const uint8_t> jpegTables;
  uint64_t bufferBytes = 0;  // the largest block that is decoded, as decoded
  uint64_t wholeStripBytes = 0;  // Limits::maxWholeStripBytes
  uint64_t decodedTotal = 0;  // what all blocks decode to
  raster::Image shape;

  // Band n holds block row n: every plane's blocks across the image.
  uint64_t bandCount() const { return layout.empty() ? 0 : layout.blocksDown; }

  Result<void> decodeBand(BlockDecoder& blocks, BandSink& sink, unsigned worker, uint64_t n) const {
    const Layout& l = layout;
    const uint32_t y0 = static_cast<uint32_t>(n * l.blockLength);
    const uint32_t rows = std::min(l.blockLength, l.height - y0);
    // A strip of one plane taller than the sink's bands comes in pieces.
    if (stripsOfOnePlane(l) && rows > sink.maxRows()) {
      const BlockPlace b = l.block(0, n);
      const auto in = data.subspan(l.offsets.value(b.index), l.byteCounts.value(b.index));
      return blocks.decodeInBands(b, in, sink, worker);
    }
    const BandSink::Target target = sink.target(worker, y0, rows);
    for (uint32_t plane = 0; plane < l.planesUsed; ++plane) {
      for (uint64_t across = 0; across < l.blocksAcross; ++across) {
        const BlockPlace b = l.block(plane, n * l.blocksAcross + across);
        const auto in = data.subspan(l.offsets.value(b.index), l.byteCounts.value(b.index));
        OSTREL_TRY(blocks.decode(b, in, *target.image, target.top));
      }
    }
    sink.filled(worker, y0, rows);
    return {};
  }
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
  const Layout& l = state_->layout;
  if (l.empty()) return 0;
  const uint32_t rows = std::min(l.blockLength, l.height);
  return stripsOfOnePlane(l) ? std::min(rows, stripBandRows(l)) : rows;
}

Result<Decoder> Decoder::Open(std::span<const uint8_t> data, const Limits& limits) {
  return guardAllocation([&]() -> Result<Decoder> {
    auto state = std::make_unique<State>();
    state->data = data;
    OSTREL_ASSIGN_OR_RETURN(const Directory dir, ReadDirectory(data));
    OSTREL_ASSIGN_OR_RETURN(state->layout, ReadLayout(dir, limits));
    const Layout& layout = state->layout;
    raster::Image& shape = state->shape;
    shape.kind = layout.kind;
    shape.width = layout.width;
    shape.height = layout.height;
    if (layout.kind == raster::Kind::Paletted) {
      std::copy_n(layout.palette.begin(), layout.paletteSize, shape.palette.begin());
      shape.paletteSize = layout.paletteSize;
    }
    if (!layout.empty()) {
      OSTREL_ASSIGN_OR_RETURN(const BlockSizes sizes, checkBlocks(layout, data.size(), limits));
      state->bufferBytes = sizes.largest;
      state->decodedTotal = sizes.decodedTotal;
      state->wholeStripBytes = limits.maxWholeStripBytes;
      OSTREL_TRY(settleGroup3(data, state->layout));
      if (const auto& tables = dir.find(Tag::JPEGTables)) state->jpegTables = tables->bytes();
    }
    return Decoder(std::move(state));
  });
}

Result<void> Decoder::decode(BandSink& sink, unsigned workers) const {
  const State& s = *state_;
  const uint64_t bands = s.bandCount();
  if (bands == 0) return {};
  JpegWork jpegWork{0};
  const unsigned threads = threadsFor(workers);
  // Strips cut into bands go through the block buffer; whole blocks need it
  // only where they are not decoded in place.
  const Layout& l = s.layout;
  const bool cut = stripsOfOnePlane(l) && std::min(l.blockLength, l.height) > sink.maxRows();
  const bool inPlace = l.codec != Codec::Jpeg && decodesInPlace(l);
  size_t bufferBytes = cut || !inPlace ? static_cast<size_t>(s.bufferBytes) : 0;
  // Strips that stream need a band of rows: blocks too short to be cut
  // take no more than that.
  if (cut && streamsInBands(l, sink.maxRows(), s.wholeStripBytes)) {
    bufferBytes = static_cast<size_t>(decodedBytes(l, sink.maxRows()));
  }
  // Each range stops at its first failing band; parallelFor reports the
  // range first in image order, so the reason is the one a single thread
  // would give.
  return parallelFor(bands, threads, [&](size_t part, size_t begin, size_t end) -> Result<void> {
    BlockDecoder blocks(s.layout, s.wholeStripBytes, bufferBytes, s.jpegTables, jpegWork);
    for (size_t n = begin; n < end; ++n) OSTREL_TRY(s.decodeBand(blocks, sink, static_cast<unsigned>(part), n));
    return {};
  });
}

Result<raster::Image> Decode(std::span<const uint8_t> data, const Limits& limits, unsigned workers) {
  OSTREL_ASSIGN_OR_RETURN(const Decoder decoder, Decoder::Open(data, limits));
  return guardAllocation([&]() -> Result<raster::Image> {
    raster::Image image = decoder.shape();
    if (image.empty()) return image;
    image.allocatePixels();
    RasterSink sink(image);
    OSTREL_TRY(decoder.decode(sink, workers));
    return image;
  });
}

}  // namespace ostrel::tiff
