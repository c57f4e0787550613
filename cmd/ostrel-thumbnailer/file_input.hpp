// The opened document as the pipeline's input.
#pragma once

#include "file/file.hpp"
#include "thumbnailer/io_utils.hpp"

namespace ostrel::cli {

// Forwards each call unchanged, results and errors included, so the pipeline can read a file::File
// through its own input interface. Holds only a reference: the File must outlive this object,
// which never closes it.
class FileInput final : public thumbnailer::SeekableInput {
 public:
  explicit FileInput(file::File& file) : file_(file) {}
  Result<size_t> read(std::span<uint8_t> buf) override { return file_.read(buf); }
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    return file_.readAt(offset, buf);
  }
  uint64_t dataFrom(uint64_t offset) override { return file_.dataFrom(offset); }
  Result<int64_t> seek(int64_t offset, Whence whence) override {
    return file_.seek(offset, whence);
  }

 private:
  file::File& file_;
};

}  // namespace ostrel::cli
