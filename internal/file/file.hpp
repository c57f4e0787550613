// Thin POSIX file layer. Every error reads "OP PATH: reason" with the
// operation word, the path exactly as it was opened and an English,
// lower-case reason (see errnoReason).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::file {

// English, lower-case description of an errno value, whatever the locale:
// "no such file or directory", ..., or "errno N" for an unknown code.
std::string errnoReason(int code);

// "OP PATH: reason" for the given errno value.
Error opError(std::string_view op, std::string_view path, int code);

// An open file: a reader, a positional reader and a sink.
class File final : public Reader, public ReaderAt, public ByteSink {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;  // closes a descriptor still open

  // Both opens return at once, whatever the file: a FIFO opens for reading
  // without a writer, and for writing only where it has a reader ("no such
  // device or address" otherwise), so neither waits for ever. Reads and
  // writes then wait as usual. An interrupted open is repeated.
  //
  // Opens read-only; a directory is refused as the system refuses it for
  // writing ("is a directory").
  static Result<File> openRead(const std::string& path);
  // Opens read-write, creating the file with mode 0666 (less the umask) but
  // not truncating it. A FIFO is opened write-only instead, so that its
  // bytes go to its reader, and a write after the reader has gone fails
  // ("broken pipe").
  static Result<File> openReadWriteCreate(const std::string& path);
  // Takes over a descriptor the caller opened (fd >= 0); errors name `path`.
  static File adopt(int fd, std::string path) { return File(fd, std::move(path)); }

  // Reads up to buf.size() bytes; 0 means end of file.
  Result<size_t> read(std::span<uint8_t> buf) override;
  // Reads up to buf.size() bytes at an absolute position without moving the
  // file position; 0 means the file ends there.
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override;
  // Where the hole `offset` lies in ends (the file's end if no data
  // follows), as the system reports it; `offset` where it reports nothing.
  // The read position is left where it was.
  uint64_t dataFrom(uint64_t offset) override;
  // Returns the new position counted from the start.
  Result<int64_t> seek(int64_t offset, Whence whence);
  // Writes all of buf.
  Result<void> write(std::span<const uint8_t> buf) override;

  // True when both descriptors name the same file (device and inode).
  bool sameFileAs(const File& other) const;
  bool isRegular() const;
  // Truncates to zero length; errors read "open PATH: reason" because the
  // caller truncates as part of creating its output.
  Result<void> truncateForOpen();

  void close();  // ignores errors

  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static Result<File> openWithFlags(const std::string& path, int flags);
  int fd_ = -1;
  std::string path_;
};

}  // namespace ostrel::file
