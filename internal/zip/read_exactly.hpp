// Reading exactly k bytes from a member reader.
#pragma once

#include <cstdint>
#include <span>

namespace ostrel::zip {

// Asks for the missing bytes until all of buf has arrived. Succeeds as soon
// as it has, even when the end or an error came with the last of them;
// fails when the end or an error comes first, and also when a read brings
// nothing without saying why, which would otherwise repeat forever. Bytes
// received before a failure count for nothing.
template <typename Reader>
bool ReadExactly(Reader& reader, std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    const auto got = reader.read(buf.subspan(done));
    if (got.count > buf.size() - done) return false;
    done += got.count;
    if (done == buf.size()) return true;
    if (got.end || got.error || got.count == 0) return false;
  }
  return true;
}

}  // namespace ostrel::zip
