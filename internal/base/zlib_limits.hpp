// What zlib takes in one call. Kept here, below every layer that calls zlib,
// so that none of them spells the cap out on its own.
#pragma once

#include <cstddef>
#include <limits>

namespace ostrel {

// Most bytes of input or output one zlib call takes: its counts (avail_in,
// avail_out, crc32's length) are uInt, which zlib defines as unsigned int.
// Larger spans are refused or served in pieces.
inline constexpr size_t kMaxZlibSpan = std::numeric_limits<unsigned int>::max();

}  // namespace ostrel
