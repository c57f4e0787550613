// The document input and the thumbnail output as the pipeline sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "base/error.hpp"
#include "base/reader_at.hpp"
#include "file/file.hpp"

namespace ostrel::thumbnailer {

using file::Whence;

// A byte stream with a read position. readAt (from ReaderAt) reads at an
// absolute position and leaves the read position alone; inputs for which
// canReadAt() is false fail it.
class SeekableInput : public ReaderAt {
 public:
  // Reads up to buf.size() bytes at the read position; 0 means end of input.
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
  // Moves the read position; returns it, counted from the start.
  virtual Result<int64_t> seek(int64_t offset, Whence whence) = 0;
  virtual bool canReadAt() const = 0;
};

using ostrel::ByteSink;

// An open file as input (read/lseek/pread).
class FileInput final : public SeekableInput {
 public:
  explicit FileInput(file::File& file) : file_(file) {}
  Result<size_t> read(std::span<uint8_t> buf) override { return file_.read(buf); }
  Result<int64_t> seek(int64_t offset, Whence whence) override {
    return file_.seek(offset, whence);
  }
  bool canReadAt() const override { return true; }
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    return file_.readAt(offset, buf);
  }

 private:
  file::File& file_;
};

// An open file as output.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(file::File& file) : file_(file) {}
  Result<void> write(std::span<const uint8_t> bytes) override { return file_.write(bytes); }

 private:
  file::File& file_;
};

// Bytes held in memory, seekable like a regular file (seeking past the end
// is allowed, before the start is "invalid argument"). `name` stands in for
// the path in error texts.
class MemoryInput : public SeekableInput {
 public:
  explicit MemoryInput(std::vector<uint8_t> bytes, std::string name = "memory")
      : bytes_(std::move(bytes)), name_(std::move(name)) {}
  Result<size_t> read(std::span<uint8_t> buf) override;
  Result<int64_t> seek(int64_t offset, Whence whence) override;
  bool canReadAt() const override { return true; }
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override;

  int64_t position() const { return pos_; }

 protected:
  std::vector<uint8_t> bytes_;
  std::string name_;
  int64_t pos_ = 0;
};

// Like a pipe: reads in order, every seek fails with "illegal seek" and it
// cannot read at absolute positions.
class StreamInput final : public MemoryInput {
 public:
  using MemoryInput::MemoryInput;
  Result<int64_t> seek(int64_t offset, Whence whence) override;
  bool canReadAt() const override { return false; }
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override;
};

// Collects the output in memory.
class MemorySink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<uint8_t> data;
};

// The input's total size in bytes; the read position is left where it was.
// Fails with the error of the first seek that fails.
Result<int64_t> getReaderSize(SeekableInput& input);

}  // namespace ostrel::thumbnailer
