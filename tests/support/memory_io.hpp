// Inputs and an output held in memory, for tests and fuzzers.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "file/file.hpp"
#include "thumbnailer/io_utils.hpp"

namespace ostrel::testing {

// Copies what `bytes` holds of buf.size() bytes at `offset` into buf.
inline size_t copyBytesAt(std::span<const uint8_t> bytes, uint64_t offset, std::span<uint8_t> buf) {
  if (offset >= bytes.size()) return 0;
  const size_t n = std::min<uint64_t>(buf.size(), bytes.size() - offset);
  std::memcpy(buf.data(), bytes.data() + offset, n);
  return n;
}

// Bytes the caller keeps alive, read at positions where they lie: for a
// fuzzer's input, which need not be copied to be read.
class BytesAt final : public ReaderAt {
 public:
  explicit BytesAt(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    return copyBytesAt(bytes_, offset, buf);
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Bytes held in memory, seekable like a regular file (seeking past the end
// is allowed, before the start is "invalid argument"). `name` stands in for
// the path in error texts. Positional reads are counted, and the furthest
// byte they asked for is remembered.
class MemoryInput : public thumbnailer::SeekableInput {
 public:
  explicit MemoryInput(std::vector<uint8_t> bytes, std::string name = "memory")
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    const size_t n = copyAt(static_cast<uint64_t>(pos_), buf);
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
    ++reads;
    furthest = std::max<uint64_t>(furthest, offset + buf.size());
    return copyAt(offset, buf);
  }

  int64_t position() const { return pos_; }
  uint64_t size() const { return bytes_.size(); }

  size_t reads = 0;       // readAt calls
  uint64_t furthest = 0;  // the end of the furthest range readAt asked for

 protected:
  size_t copyAt(uint64_t offset, std::span<uint8_t> buf) const { return copyBytesAt(bytes_, offset, buf); }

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

// Collects the output in memory and counts the writes. With `room`, it is a
// disk that fills up: it stores the first `room` bytes, fails the write that
// goes past them as a full disk does, and fails every later write too.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t room = SIZE_MAX) : room_(room) {}

  Result<void> write(std::span<const uint8_t> bytes) override {
    ++writes;
    if (failed) {
      ++writesAfterFailure;
      return fail("write again after failure");
    }
    const size_t left = room_ - data.size();
    if (bytes.size() <= left) {
      data.insert(data.end(), bytes.begin(), bytes.end());
      return {};
    }
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(left));
    failed = true;
    return fail("write out.png: no space left on device");
  }

  std::vector<uint8_t> data;
  int writes = 0;
  bool failed = false;  // the room ran out
  int writesAfterFailure = 0;

 private:
  size_t room_;
};

}  // namespace ostrel::testing
