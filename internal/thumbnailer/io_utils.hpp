// The document input and the thumbnail output as the pipeline sees them.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::thumbnailer {

// A byte stream with a read position: read() reads from it and moves it,
// readAt() reads at an absolute position and leaves it alone.
class SeekableInput : public Reader, public ReaderAt {
 public:
  // Moves the read position; returns it, counted from the start.
  virtual Result<int64_t> seek(int64_t offset, Whence whence) = 0;
};

// The input's total size in bytes; the read position is left where it was.
// Fails with the error of the first seek that fails.
Result<int64_t> getReaderSize(SeekableInput& input);

}  // namespace ostrel::thumbnailer
