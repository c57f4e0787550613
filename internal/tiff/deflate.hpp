// Deflate blocks (Compression 8 and 32946): zlib streams, decoded by
// libdeflate with zlib as the fallback.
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

  // Decodes one zlib stream into `out`, stopping once it is full (the rest of
  // the stream, checksum included, is not read). Refused when the stream is
  // invalid or ends before `out` is full.
  Result<void> decode(std::span<const uint8_t> in, std::span<uint8_t> out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace ostrel::tiff
