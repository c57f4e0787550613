// Positional reads from the archive's source.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "base/reader_at.hpp"

namespace ostrel::zip {

// Fills buf from `offset`. Fails when the source ends first, fails a read or
// answers with more bytes than were asked for.
Result<void> readFullAt(ReaderAt& source, uint64_t offset, std::span<uint8_t> buf);

}  // namespace ostrel::zip
