// Joining complete raw Deflate streams into one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.hpp"

namespace ostrel::png {

// Spare bytes MakeJoinable may append after a stream: an empty stored block
// whose 3-bit header can spill into a byte of its own, then LEN and NLEN.
inline constexpr size_t kJoinSpareBytes = 5;

// Turns a complete raw Deflate stream into one that another stream may
// follow, so that streams compressed separately concatenate into one.
// `data` holds the stream's `size` bytes followed by kJoinSpareBytes
// writable bytes. Clears the final-block flag of its last block and, unless
// the stream ends on a byte boundary, appends an empty stored block that
// pads it to one. Returns the new size, or an error when the bytes are not
// one complete stream. Block boundaries can only be found by decoding: the
// blocks' codes are read, but nothing is inflated, so the cost follows the
// compressed size. Allocates nothing.
Result<size_t> MakeJoinable(uint8_t* data, size_t size);

}  // namespace ostrel::png
