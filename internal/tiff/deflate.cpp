#include "tiff/deflate.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

#include "base/error.hpp"
#include "base/zlib_limits.hpp"
#include "tiff/codec.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {

struct Inflater::Stream {
  z_stream z{};
  bool ready = false;
  libdeflate_decompressor* fast = nullptr;
  bool fastTried = false;
  std::optional<Error> error;  // of the block being handed out in pieces
  ~Stream() {
    if (ready) inflateEnd(&z);
    if (fast != nullptr) libdeflate_free_decompressor(fast);
  }

  // Starts zlib on a new stream.
  Result<void> restart(std::span<const uint8_t> in) {
    if (!ready) {
      if (inflateInit(&z) != Z_OK) return outOfMemory();
      ready = true;
    } else if (inflateReset(&z) != Z_OK) {
      return fail("cannot reset zlib");
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    return {};
  }

  // Inflates the next out.size() bytes of the stream zlib is on.
  Result<void> fill(std::span<uint8_t> out) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    while (z.avail_out > 0) {
      const uInt inBefore = z.avail_in;
      const uInt outBefore = z.avail_out;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;  // Z_BUF_ERROR: input used up
      if (rc != Z_OK) {
        // Z_NEED_DICT included: no preset dictionary can be supplied.
        return fail(std::string("Deflate data invalid: ") + (z.msg != nullptr ? z.msg : "zlib error"));
      }
      if (z.avail_in == inBefore && z.avail_out == outBefore) break;
    }
    if (z.avail_out > 0) return fail("Deflate data ends before the block is full");
    return {};
  }
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {}
Inflater::~Inflater() = default;

Result<void> Inflater::decode(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() > kMaxZlibSpan || out.size() > kMaxZlibSpan) return fail(ErrorKind::TooLarge, "Deflate block too large");
  // libdeflate decodes a whole stream several times faster than zlib. It
  // settles the common case, a stream that ends exactly where its block
  // does; a stream that ends early is short either way. For anything else
  // (more data than the block, or an error that may lie past the block's
  // end, checksum included) zlib decides, reading only as far as the block
  // needs.
  Stream& s = *stream_;
  if (!s.fastTried) {
    s.fast = libdeflate_alloc_decompressor();
    s.fastTried = true;
  }
  if (s.fast != nullptr) {
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(s.fast, in.data(), in.size(), out.data(), out.size(), &used, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (produced < out.size()) return fail("Deflate data ends before the block is full");
      return {};
    }
  }
  OSTREL_TRY(s.restart(in));
  return s.fill(out);
}

Result<void> Inflater::start(std::span<const uint8_t> in) {
  Stream& s = *stream_;
  s.error.reset();
  if (in.size() > kMaxZlibSpan) {
    s.error = Error{"Deflate block too large", ErrorKind::TooLarge};
  } else if (auto started = s.restart(in); !started) {
    s.error = started.error();
  }
  if (s.error) return std::unexpected(*s.error);
  return {};
}

Result<void> Inflater::next(std::span<uint8_t> out) {
  Stream& s = *stream_;
  if (s.error) return std::unexpected(*s.error);
  if (out.size() > kMaxZlibSpan) return fail(ErrorKind::TooLarge, "Deflate piece too large");
  if (auto filled = s.fill(out); !filled) {
    s.error = filled.error();
    return filled;
  }
  return {};
}

namespace {

// At most 1032 bytes for each byte of data, and one block's worth more.
bool deflateMayFill(uint64_t count, uint64_t need) { return need <= count * 1032 + 1032; }

// A block asked for whole goes to decode() (libdeflate first); one handed
// out a piece at a time is inflated by zlib as it goes.
class DeflateStream final : public BlockStream {
 public:
  explicit DeflateStream(const ImageLayout& layout) : layout_(layout) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) override {
    in_ = in;
    left_ = layout_.rowBytes * layout_.storedRows(b.rows);
    begun_ = false;
    return RowForm{JpegColor::None, layout_.rowBytes};
  }

  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t) override {
    const uint64_t bytes = layout_.rowBytes * layout_.storedRows(rows);
    if (!begun_) {
      begun_ = true;
      if (bytes == left_) {
        left_ = 0;
        OSTREL_TRY(inflater_.decode(in_, out.first(static_cast<size_t>(bytes))));
        return out.data();
      }
      OSTREL_TRY(inflater_.start(in_));
    }
    left_ -= bytes;
    OSTREL_TRY(inflater_.next(out.first(static_cast<size_t>(bytes))));
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  Inflater inflater_;
  std::span<const uint8_t> in_;
  uint64_t left_ = 0;
  bool begun_ = false;
};

}  // namespace

extern const CodecTraits kDeflateCodec{
    .bands = CodecTraits::Bands::AboveWholeLimit,
    .slowInBands = true,
    .mayFill = deflateMayFill,
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<DeflateStream>(setup.layout);
    },
};

}  // namespace ostrel::tiff
