/*
 * Measures an input by seeking alone: the position returned at its end is the size.
 */
#include "base/error.hpp"
#include <cstdint>

#include "base/io.hpp"
#include "thumbnailer/io_utils.hpp"

namespace ostrel::thumbnailer {

Result<int64_t> getReaderSize(SeekableInput& input) {
  // A move by zero just reports the position to restore later.
  OSTREL_ASSIGN_OR_RETURN(const int64_t current, input.seek(0, Whence::Current));
  OSTREL_ASSIGN_OR_RETURN(const int64_t size, input.seek(0, Whence::End));
  OSTREL_TRY(input.seek(current, Whence::Start));
  return size;
}

}  // namespace ostrel::thumbnailer
