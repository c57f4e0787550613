#include "tiff/jpeg.hpp"

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <jpeglib.h>

#include "base/check.hpp"
#include "base/error.hpp"
#include "tiff/codec.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it leads here
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Bad data unless a bound of ours refused the stream.
  ErrorKind kind = ErrorKind::InvalidData;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  (*cinfo->err->format_message)(cinfo, reinterpret_cast<ErrorManager*>(cinfo->err)->message);
  jumpOut(cinfo);
}

// Level -1 is a warning: libjpeg met corrupt or truncated data and would go
// on with made-up samples. Such a block is refused instead.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) errorExit(cinfo);
}

// Called by libjpeg before each row of input or output, so it sees every
// scan before the scan's data is decoded.
struct WorkMonitor {
  jpeg_progress_mgr pub;  // first, so libjpeg's pointer to it leads here
  JpegWork* work = nullptr;  // for the whole image so far, shared by its decoders
  int scansCounted = 0;   // of the current stream
};

[[noreturn]] void refuseFromMonitor(j_common_ptr cinfo, const char* reason) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", reason);
  err->kind = ErrorKind::TooLarge;
  jumpOut(cinfo);
}

void countWork(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* m = reinterpret_cast<WorkMonitor*>(cinfo->progress);
  if (d->input_scan_number > kMaxJpegScans) refuseFromMonitor(cinfo, "too many scans");
  if (m->scansCounted < d->input_scan_number) {
    m->scansCounted = d->input_scan_number;
    // The current scan's geometry, set up when its header was read.
    const uint64_t scan = uint64_t{d->MCUs_per_row} * d->MCU_rows_in_scan * static_cast<uint64_t>(d->blocks_in_MCU);
    if (m->work->fetch_add(scan) + scan > kMaxJpegWork) refuseFromMonitor(cinfo, "too much work for the image");
  }
}

// The work of handing `bytes` bytes to libjpeg, rounded up.
uint64_t bytesWork(size_t bytes) { return (uint64_t{bytes} + kJpegWorkBytes - 1) / kJpegWorkBytes; }

// The tables JPEGTables left in a fresh decompressor, by slot; null where it
// defined none.
struct TableSlots {
  std::array<std::optional<JQUANT_TBL>, NUM_QUANT_TBLS> quant;
  std::array<std::optional<JHUFF_TBL>, NUM_HUFF_TBLS> dc;
  std::array<std::optional<JHUFF_TBL>, NUM_HUFF_TBLS> ac;
};

template <class Table, size_t N>
void keep(std::array<std::optional<Table>, N>& kept, Table* const* slots) {
  for (size_t i = 0; i < N; ++i) {
    if (slots[i] != nullptr) kept[i] = *slots[i];
  }
}

// Puts the kept tables back into their slots, which reading them allocated
// for the decompressor's lifetime: a block's own tables only overwrite them.
template <class Table, size_t N>
void restore(const std::array<std::optional<Table>, N>& kept, Table* const* slots) {
  for (size_t i = 0; i < N; ++i) {
    if (!kept[i]) continue;
    OSTREL_DCHECK(slots[i] != nullptr);
    *slots[i] = *kept[i];
  }
}

}  // namespace

struct JpegDecoder::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  WorkMonitor monitor{};
  bool created = false;
  // JPEGTables read into this decompressor, and what it defined.
  bool tablesRead = false;
  TableSlots tables;
  // Of the block started.
  uint32_t rows = 0;
  size_t rowBytes = 0;

  void destroy() {
    if (created) jpeg_destroy_decompress(&cinfo);
    created = false;
    tablesRead = false;
  }
  std::unexpected<Error> refuse(std::string reason, ErrorKind kind = ErrorKind::InvalidData) {
    destroy();
    return fail(kind, "JPEG: " + reason);
  }
};

JpegDecoder::JpegDecoder(std::span<const uint8_t> tables, JpegWork& work)
    : state_(std::make_unique<State>()), tables_(tables) {
  state_->monitor.work = &work;
}

JpegDecoder::~JpegDecoder() { state_->destroy(); }

Result<JpegColor> JpegDecoder::start(std::span<const uint8_t> block, const JpegBlockShape& shape) {
  State& s = *state_;
  j_decompress_ptr cinfo = &s.cinfo;
  // The one way back from libjpeg's errors. Nothing after this point and
  // below it on the stack holds an object with a destructor.
  s.err.kind = ErrorKind::InvalidData;
  if (setjmp(s.err.jump) != 0) return s.refuse(s.err.message, s.err.kind);

  if (!s.created) {
    cinfo->err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = errorExit;
    s.err.pub.emit_message = emitMessage;
    s.created = true;
    jpeg_create_decompress(cinfo);
    // Whole-image buffers (multi-scan streams) beyond this fail instead of
    // being allocated.
    cinfo->mem->max_memory_to_use = kMaxJpegStreamBytes;
    s.monitor.pub.progress_monitor = countWork;
    cinfo->progress = &s.monitor.pub;
  }

  // Tables first, then the block, whose own tables replace them. Reading
  // JPEGTables sets only the table slots it defines (a stream's SOI resets
  // everything else), so it is read once, counted as a stream of its own,
  // and those slots are put back before every later block.
  if (!tables_.empty() && !s.tablesRead) {
    OSTREL_DCHECK(tables_.size() <= kMaxJpegTablesBytes);
    const uint64_t tablesWork = kJpegStreamWork + bytesWork(tables_.size());
    if (s.monitor.work->fetch_add(tablesWork) + tablesWork > kMaxJpegWork) {
      return s.refuse("too much work for the image", ErrorKind::TooLarge);
    }
    jpeg_mem_src(cinfo, tables_.data(), tables_.size());
    if (jpeg_read_header(cinfo, FALSE) == JPEG_HEADER_OK) jpeg_abort_decompress(cinfo);
    keep(s.tables.quant, cinfo->quant_tbl_ptrs);
    keep(s.tables.dc, cinfo->dc_huff_tbl_ptrs);
    keep(s.tables.ac, cinfo->ac_huff_tbl_ptrs);
    s.tablesRead = true;
  } else if (s.tablesRead) {
    restore(s.tables.quant, cinfo->quant_tbl_ptrs);
    restore(s.tables.dc, cinfo->dc_huff_tbl_ptrs);
    restore(s.tables.ac, cinfo->ac_huff_tbl_ptrs);
  }
  if (block.empty()) return s.refuse("empty block");
  const uint64_t streamWork = kJpegStreamWork + bytesWork(block.size());
  if (s.monitor.work->fetch_add(streamWork) + streamWork > kMaxJpegWork) {
    return s.refuse("too much work for the image", ErrorKind::TooLarge);
  }
  s.monitor.scansCounted = 0;
  jpeg_mem_src(cinfo, block.data(), block.size());
  jpeg_read_header(cinfo, TRUE);

  const int components = cinfo->num_components;
  const JpegColor color = components >= 1 && components <= 4
                              ? shape.colorByComponents[static_cast<size_t>(components)]
                              : JpegColor::None;
  if (color == JpegColor::None) {
    return s.refuse(std::to_string(components) + " components do not fit the image");
  }
  if (cinfo->data_precision != 8) return s.refuse("precision is not 8 bits");
  if (cinfo->image_width != shape.width || cinfo->image_height < shape.minHeight ||
      cinfo->image_height > shape.maxHeight) {
    return s.refuse("image size does not match the block");
  }
  switch (color) {
    case JpegColor::Gray:
      cinfo->jpeg_color_space = JCS_GRAYSCALE;
      cinfo->out_color_space = JCS_GRAYSCALE;
      break;
    // Colour comes out as R, G, B and an opaque fourth byte, libjpeg-turbo's
    // RGBA, ready for the raster.
    case JpegColor::Rgb:
      cinfo->jpeg_color_space = JCS_RGB;
      cinfo->out_color_space = JCS_EXT_RGBA;
      break;
    case JpegColor::YCbCr:
      cinfo->jpeg_color_space = JCS_YCbCr;
      cinfo->out_color_space = JCS_EXT_RGBA;
      break;
    case JpegColor::Cmyk:
      cinfo->jpeg_color_space = JCS_CMYK;
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:  // Rgba: no conversion at all
      cinfo->jpeg_color_space = JCS_UNKNOWN;
      cinfo->out_color_space = JCS_UNKNOWN;
      break;
  }
  jpeg_start_decompress(cinfo);
  if (static_cast<uint32_t>(cinfo->output_components) != JpegPixelBytes(color)) {
    return s.refuse("unexpected output layout");
  }
  s.rows = shape.rows;
  s.rowBytes = size_t{shape.width} * JpegPixelBytes(color);
  return color;
}

Result<void> JpegDecoder::readRows(std::span<uint8_t> out, size_t stride) {
  return readRows(out, stride, state_->rows - state_->cinfo.output_scanline);
}

Result<void> JpegDecoder::readRows(std::span<uint8_t> out, size_t stride, uint32_t count) {
  State& s = *state_;
  j_decompress_ptr cinfo = &s.cinfo;
  // As in start().
  s.err.kind = ErrorKind::InvalidData;
  if (setjmp(s.err.jump) != 0) return s.refuse(s.err.message, s.err.kind);

  if (count > s.rows - cinfo->output_scanline || (count > 0 && (count - 1) * stride + s.rowBytes > out.size())) {
    return s.refuse("unexpected output layout");
  }
  for (uint32_t r = 0; r < count; ++r) {
    JSAMPROW row = out.data() + r * stride;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return s.refuse("no scanline");
  }
  // The rows below the block, if any, are never decoded.
  if (cinfo->output_scanline == s.rows) jpeg_abort_decompress(cinfo);
  return {};
}

namespace {

// Each block one stream; its rows are decoded whole up to the rows wanted.
class JpegStream final : public BlockStream {
 public:
  explicit JpegStream(const StreamSetup& setup)
      : layout_(setup.layout), colors_(setup.jpegColors), jpeg_(setup.jpegTables, setup.jpegWork) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) override {
    const ImageLayout& l = layout_;
    // A strip may be shorter than RowsPerStrip only at the bottom; a tile
    // is always whole.
    const JpegBlockShape shape{colors_, l.blockWidth, l.tiled ? l.blockLength : b.rows, l.blockLength, b.rows};
    OSTREL_ASSIGN_OR_RETURN(const JpegColor color, jpeg_.start(in, shape));
    return RowForm{color, size_t{l.blockWidth} * JpegPixelBytes(color)};
  }

  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t stride) override {
    OSTREL_TRY(jpeg_.readRows(out, stride, rows));
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  std::array<JpegColor, 5> colors_;
  JpegDecoder jpeg_;
};

}  // namespace

extern const CodecTraits kJpegCodec{
    .pixelRows = true,
    .blockWork = kJpegStreamWork,
    .maxWork = kMaxJpegWork,
    .tooMuchWork = "JPEG: too much work for the image",
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<JpegStream>(setup);
    },
};

}  // namespace ostrel::tiff
