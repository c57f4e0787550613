// Joining complete raw Deflate streams into one.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace ostrel::png {

// Spare bytes makeJoinable may append after a stream: an empty stored block
// whose 3-bit header can spill into a byte of its own, then LEN and NLEN.
inline constexpr size_t kJoinSpareBytes = 5;

// Turns complete raw Deflate streams into ones that another stream may
// follow, so that streams compressed separately concatenate into one.
// Block boundaries can only be found by decoding, so each stream is
// inflated once, block by block.
class DeflateJoiner {
 public:
  DeflateJoiner() = default;
  DeflateJoiner(const DeflateJoiner&) = delete;
  DeflateJoiner& operator=(const DeflateJoiner&) = delete;
  ~DeflateJoiner();

  // Allocates all that makeJoinable needs, zlib's window included, unless
  // done already: after it, makeJoinable allocates nothing.
  Result<void> prepare();

  // `data` holds a complete raw Deflate stream of `size` bytes followed by
  // kJoinSpareBytes writable bytes. Clears the final-block flag of its last
  // block and, unless the stream ends on a byte boundary, appends an empty
  // stored block that pads it to one. Returns the new size, or an error when
  // the bytes are not one complete stream. Prepares first when needed, so it
  // may throw std::bad_alloc.
  Result<size_t> makeJoinable(uint8_t* data, size_t size);

 private:
  z_stream walker_{};
  bool ready_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace ostrel::png
