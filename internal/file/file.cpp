#include "base/error.hpp"
#include "base/io.hpp"
#include "file/file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::file {
namespace {

// Fixed texts for the codes these operations meet, so that messages are the
// same whatever the locale and the C library's wording.
const char* knownReason(int code) {
  switch (code) {
    case ENOENT: return "no such file or directory";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ELOOP: return "too many levels of symbolic links";
    case ENAMETOOLONG: return "file name too long";
    case EROFS: return "read-only file system";
    case ETXTBSY: return "text file busy";
    case EMFILE: return "too many open files";
    case ENFILE: return "too many open files in system";
    case ENOSPC: return "no space left on device";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "file too large";
    case EIO: return "input/output error";
    case ESPIPE: return "illegal seek";
    case EINVAL: return "invalid argument";
    case ENXIO: return "no such device or address";
    case EPIPE: return "broken pipe";
    default: return nullptr;
  }
}

}  // namespace

std::string errnoReason(int code) {
  if (const char* known = knownReason(code)) return known;
  // strerrordesc_np gives the untranslated text, unlike strerror.
  const char* desc = strerrordesc_np(code);
  if (desc == nullptr) return "errno " + std::to_string(code);
  std::string text(desc);
  for (char& c : text) {
    // Tests the ASCII range directly rather than calling tolower, which follows the locale:
    // "Broken pipe" becomes "broken pipe".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error opError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoReason(code);
  return Error{std::move(text), ErrorKind::Io};
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this the moved-from object's destructor would close the descriptor that now belongs
  // here.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // On self-assignment close() would drop the very descriptor that is to be kept.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::openWithFlags(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(opError("open", path, errno));
  File file(fd, path);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(opError("open", path, errno));
  }
  return file;
}

Result<File> File::openRead(const std::string& path) {
  auto file = openWithFlags(path, O_RDONLY);
  // A directory opens read-only, but no read of it can succeed: refusing it
  // here, before the output is created, leaves the output untouched.
  if (file) {
    struct stat st;
    if (::fstat(file->fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      // Returning here destroys the local File, which closes the directory's descriptor.
      return std::unexpected(opError("open", path, EISDIR));
    }
  }
  return file;
}

Result<File> File::openReadWriteCreate(const std::string& path) {
  // Opened read-write, a FIFO would have the program for its own reader: it
  // would take bytes no one reads and, once full, wait for ever. Write-only,
  // its bytes go to its reader, and a write after the reader has gone fails
  // ("broken pipe"). Told before opening: a FIFO opened and closed again
  // would have ended its reader's wait with an end of file.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return openWithFlags(path, O_WRONLY);
  return openWithFlags(path, O_RDWR | O_CREAT);
}

Result<size_t> File::read(std::span<uint8_t> buf) {
  ssize_t n;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(opError("read", path_, errno));
  return static_cast<size_t>(n);
}

Result<size_t> File::readAt(uint64_t offset, std::span<uint8_t> buf) {
  // A larger offset would turn negative in the cast to off_t and pread would reject it. No file
  // reaches that far, so it reads as end of file.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
  ssize_t n;
  do {
    n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(opError("read", path_, errno));
  return static_cast<size_t>(n);
}

uint64_t File::dataFrom(uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return offset;
  const off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0) return offset;
  uint64_t from = offset;
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) {
    from = std::max(offset, static_cast<uint64_t>(data));
  } else if (errno == ENXIO) {
    // No data at or after `offset`: zeros, or nothing, to the end (told by
    // lseek, which a confined run may call, where fstat it may not).
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end > 0) from = std::max(offset, static_cast<uint64_t>(end));
  }
  if (::lseek(fd_, here, SEEK_SET) != here) return offset;
  return from;
}

Result<int64_t> File::seek(int64_t offset, Whence whence) {
  int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (pos < 0) return std::unexpected(opError("seek", path_, errno));
  return static_cast<int64_t>(pos);
}

Result<void> File::write(std::span<const uint8_t> buf) {
  // One call may take only part of the buffer: if 4 of 10 bytes are taken, done is 4 and the next
  // call offers the other 6. After an error, the bytes already taken stay in the file.
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(opError("write", path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

bool File::sameFileAs(const File& other) const {
  struct stat a, b;
  // A failed fstat, as on an object with no open descriptor, also gives false, so false does not
  // prove that the files differ.
  if (::fstat(fd_, &a) != 0 || ::fstat(other.fd_, &b) != 0) return false;
  // Inode numbers are unique only within one device, hence both comparisons.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool File::isRegular() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> File::truncateForOpen() {
  int rc;
  do {
    rc = ::ftruncate(fd_, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(opError("open", path_, errno));
  return {};
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close(), or the destructor after an explicit one, do nothing; the number may
    // by then belong to another open file.
    fd_ = -1;
  }
}

}  // namespace ostrel::file
