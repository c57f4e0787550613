// TIFF's LZW: MSB-first codes of 9 to 12 bits, Clear 256, EndOfInformation
// 257, and the code width growing one code early.
//
// Blocks from writers older than that rule are read too: their codes run
// least significant bit first and widen only once the table needs the wider
// code. Such a block begins with Clear written that way (a 0 byte, then one
// with its low bit set), which TIFF's codes cannot begin with since their
// first code is Clear (a first byte of 0x80); so a block that begins so is
// read the old way and every other one as TIFF's LZW, as libtiff does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// Decodes one block: start() on its data and the size it decodes to, then
// next() for the following bytes as often as needed up to that size. It
// stops once the block's size is out, so whatever the stream declares it
// never yields more. A stream without EndOfInformation is fine as long as it
// fills the block; one that ends (or stops at EndOfInformation) before is
// refused: a piece fails once the stream breaks before its last byte, and
// every piece after a failure fails again.
//
// A block asked for whole in one next() is decoded straight into the
// output, its strings copied from earlier output. Asked for a piece at a
// time, none of the output is kept: the decoder copies strings out of a
// store of the table's own, which a full table fills to about 7 MB at most,
// whether or not the stream ever clears it. Either way the bytes, and the
// failures, are the same. One decoder serves one block after another and
// keeps its memory between them.
class LzwDecoder {
 public:
  LzwDecoder();
  ~LzwDecoder();
  LzwDecoder(LzwDecoder&&) noexcept;
  LzwDecoder& operator=(LzwDecoder&&) noexcept;

  // Starts on `in`, which must stay valid until the block is done, to decode
  // `size` bytes. Nothing is read yet.
  Result<void> start(std::span<const uint8_t> in, uint64_t size);

  // Writes the next out.size() bytes of the block, at most remaining().
  Result<void> next(std::span<uint8_t> out);

  // Bytes of the block not yet handed out.
  uint64_t remaining() const;

  // Bytes of the table's strings the decoder holds (none for blocks
  // decoded whole).
  size_t heldBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::tiff
