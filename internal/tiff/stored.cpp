// Blocks kept as stored (Compression 1): their rows are the data itself.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "tiff/codec.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {
namespace {

bool storedMayFill(uint64_t count, uint64_t need) { return count >= need; }

class StoredStream final : public BlockStream {
 public:
  explicit StoredStream(const ImageLayout& layout) : layout_(layout) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) override {
    if (in.size() < layout_.rowBytes * layout_.storedRows(b.rows)) {
      return fail("block data ends before its last pixel");
    }
    at_ = in.data();
    return RowForm{JpegColor::None, layout_.rowBytes};
  }

  // Rows with a predictor to undo are copied out; the others are read
  // where they lie.
  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t) override {
    const uint8_t* rowsAt = at_;
    const size_t bytes = layout_.rowBytes * layout_.storedRows(rows);
    at_ += bytes;
    if (!layout_.predictor) return rowsAt;
    std::memcpy(out.data(), rowsAt, bytes);
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  const uint8_t* at_ = nullptr;
};

}  // namespace

extern const CodecTraits kStoredCodec{
    .storedAsIs = true,
    .mayFill = storedMayFill,
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<StoredStream>(setup.layout);
    },
};

}  // namespace ostrel::tiff
