// Deflate blocks (Compression 8 and 32946): zlib streams, decoded by
// libdeflate with zlib as the fallback, or by zlib a piece at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

// One zlib inflater reused for every block of an image.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes one zlib stream into `out`, stopping once it is full; what zlib
  // can still read without writing more (the end of a Deflate block, the
  // next one's header, the checksum) counts too. Refused when the stream is
  // invalid or ends before `out` is full.
  Result<void> decode(std::span<const uint8_t> in, std::span<uint8_t> out);

  // The same decoding handed out a piece at a time, for blocks too large to
  // buffer whole: start() on a block's data (which must stay valid until the
  // block is done), then next() for the following out.size() bytes. The
  // pieces are the bytes decode() writes into a buffer of the same total
  // size, and they fail exactly when decode() would, with its error: a
  // piece fails once the stream breaks before its last byte or right after
  // it, and every piece after a failure fails again.
  Result<void> start(std::span<const uint8_t> in);
  Result<void> next(std::span<uint8_t> out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace ostrel::tiff
