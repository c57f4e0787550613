#include "tiff/packbits.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "tiff/codec.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"
namespace ostrel::tiff {

Result<void> PackBitsDecoder::next(std::span<uint8_t> out) {
  uint8_t* q = out.data();
  uint8_t* const qEnd = q + out.size();
  const uint8_t* p = p_;
  const auto room = [&] { return static_cast<size_t>(qEnd - q); };
  // The run the last piece cut, first.
  size_t take = 0;
  if (literal_ > 0) {
    take = std::min(literal_, room());
    std::memcpy(q, p, take);
    q += take;
    p += take;
    literal_ -= take;
  }
  if (repeat_ > 0) {
    take = std::min(repeat_, room());
    std::memset(q, fill_, take);
    q += take;
    repeat_ -= take;
  }

  while (q < qEnd) {
    if (p == end_) return fail("PackBits data ends before the block is full");
    const int n = static_cast<int8_t>(*p++);
    if (n >= 0) {
      // A literal run cut short by the end of the data still gives its bytes;
      // the loop then reports the block as short unless it is full.
      const size_t want = std::min<size_t>(static_cast<size_t>(n) + 1, static_cast<size_t>(end_ - p));
      take = std::min(want, room());
      std::memcpy(q, p, take);
      q += take;
      p += take;
      literal_ = want - take;
    } else if (n != -128) {  // -128 is a no-op
      if (p == end_) return fail("PackBits data ends before the block is full");
      fill_ = *p++;
      const size_t want = static_cast<size_t>(1 - n);
      take = std::min(want, room());
      std::memset(q, fill_, take);
      q += take;
      repeat_ = want - take;
    }
  }
  p_ = p;
  return {};
}

namespace {

// At most 64 bytes for each byte of data.
bool packBitsMayFill(uint64_t count, uint64_t need) { return need <= count * 64; }

class PackBitsStream final : public BlockStream {
 public:
  explicit PackBitsStream(const ImageLayout& layout) : layout_(layout) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace&) override {
    decoder_ = PackBitsDecoder(in);
    return RowForm{JpegColor::None, layout_.rowBytes};
  }

  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t) override {
    OSTREL_TRY(decoder_.next(out.first(layout_.rowBytes * layout_.storedRows(rows))));
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  PackBitsDecoder decoder_{{}};
};

}  // namespace

extern const CodecTraits kPackBitsCodec{
    .mayFill = packBitsMayFill,
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<PackBitsStream>(setup.layout);
    },
};

}  // namespace ostrel::tiff
