#include "thumbnailer/io_utils.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::thumbnailer {

Result<size_t> MemoryInput::read(std::span<uint8_t> buf) {
  ASSIGN_OR_RETURN(size_t n, MemoryInput::readAt(static_cast<uint64_t>(pos_), buf));
  pos_ += static_cast<int64_t>(n);
  return n;
}

Result<int64_t> MemoryInput::seek(int64_t offset, Whence whence) {
  int64_t base = whence == Whence::Start ? 0
                 : whence == Whence::Current ? pos_
                                             : static_cast<int64_t>(bytes_.size());
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return std::unexpected(file::opError("seek", name_, EINVAL));
  }
  pos_ = target;
  return pos_;
}

Result<size_t> MemoryInput::readAt(uint64_t offset, std::span<uint8_t> buf) {
  if (offset >= bytes_.size()) return size_t{0};
  size_t n = std::min(buf.size(), bytes_.size() - static_cast<size_t>(offset));
  std::memcpy(buf.data(), bytes_.data() + offset, n);
  return n;
}

Result<int64_t> StreamInput::seek(int64_t, Whence) {
  return std::unexpected(file::opError("seek", name_, ESPIPE));
}

Result<size_t> StreamInput::readAt(uint64_t, std::span<uint8_t>) {
  return std::unexpected(file::opError("read", name_, ESPIPE));
}

Result<int64_t> getReaderSize(SeekableInput& input) {
  ASSIGN_OR_RETURN(int64_t current, input.seek(0, Whence::Current));
  ASSIGN_OR_RETURN(int64_t size, input.seek(0, Whence::End));
  TRY(input.seek(current, Whence::Start));
  return size;
}

}  // namespace ostrel::thumbnailer
