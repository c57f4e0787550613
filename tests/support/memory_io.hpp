// Inputs and an output held in memory, for tests and fuzzers.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "file/file.hpp"
#include "thumbnailer/io_utils.hpp"

namespace ostrel::testing {

// Bytes held in memory, seekable like a regular file (seeking past the end
// is allowed, before the start is "invalid argument"). `name` stands in for
// the path in error texts.
class MemoryInput : public thumbnailer::SeekableInput {
 public:
  explicit MemoryInput(std::vector<uint8_t> bytes, std::string name = "memory")
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    OSTREL_ASSIGN_OR_RETURN(const size_t n, MemoryInput::readAt(static_cast<uint64_t>(pos_), buf));
    pos_ += static_cast<int64_t>(n);
    return n;
  }

  Result<int64_t> seek(int64_t offset, Whence whence) override {
    const int64_t base = whence == Whence::Start     ? 0
                         : whence == Whence::Current ? pos_
                                                     : static_cast<int64_t>(bytes_.size());
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
      return std::unexpected(file::opError("seek", name_, EINVAL));
    }
    pos_ = target;
    return pos_;
  }

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    if (offset >= bytes_.size()) return size_t{0};
    const size_t n = std::min(buf.size(), bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buf.data(), bytes_.data() + offset, n);
    return n;
  }

  int64_t position() const { return pos_; }

 protected:
  std::vector<uint8_t> bytes_;
  std::string name_;
  int64_t pos_ = 0;
};

// Like a pipe: reads in order, and every seek or positional read fails with
// "illegal seek".
class StreamInput final : public MemoryInput {
 public:
  using MemoryInput::MemoryInput;
  Result<int64_t> seek(int64_t, Whence) override {
    return std::unexpected(file::opError("seek", name_, ESPIPE));
  }
  Result<size_t> readAt(uint64_t, std::span<uint8_t>) override {
    return std::unexpected(file::opError("read", name_, ESPIPE));
  }
};

// A buffer's bytes as a plain vector, to compare and print.
template <typename Buffer>
std::vector<uint8_t> plainBytes(const Buffer& buffer) {
  return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

// Collects the output in memory.
class MemorySink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<uint8_t> data;
};

}  // namespace ostrel::testing
