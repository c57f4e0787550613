// Byte buffers that are written completely before they are read, and so
// need no zero fill when they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel {

// Bytes of a size set when they are allocated, left uninitialised. Unlike a
// vector with a do-nothing construct(), making one does no work per byte in
// any build: instrumented (fuzzing) builds kept such a loop, which cost a
// fifth of a second for a 50 MiB record.
class ByteBuffer {
 public:
  ByteBuffer() = default;

  // Replaces the contents with `size` uninitialised bytes; throws
  // std::bad_alloc as new does, leaving the buffer empty.
  void allocate(size_t size) {
    bytes_.reset();
    size_ = 0;
    if (size == 0) return;
    bytes_.reset(new uint8_t[size]);
    size_ = size;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace ostrel
