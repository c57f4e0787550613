// PackBits run-length decoding (Compression 32773).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// Decodes one block's data in pieces: each call yields the next bytes of the
// block, so that a tall strip can be handed out a band at a time. A run
// reaching past the end of a piece goes on in the next one.
class PackBitsDecoder {
 public:
  explicit PackBitsDecoder(std::span<const uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}

  // Fills `out` with the next bytes. Refused when the data ends first.
  Result<void> next(std::span<uint8_t> out);

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  // What is left of a run cut by the end of the last piece: literal bytes
  // at p_, or copies of fill_.
  size_t literal_ = 0;
  size_t repeat_ = 0;
  uint8_t fill_ = 0;
};

// Decodes one block into `out`, stopping once it is full; a run reaching
// past the end of `out` is cut there. Refused when the data ends first.
inline Result<void> DecodePackBits(std::span<const uint8_t> in, std::span<uint8_t> out) {
  return PackBitsDecoder(in).next(out);
}

}  // namespace ostrel::tiff
