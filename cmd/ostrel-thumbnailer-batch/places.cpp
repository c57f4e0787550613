#include "places.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "walk.hpp"

namespace ostrel::batch {
namespace {

// Opens `part` under `at`, making it first when missing and asked to.
int openComponent(int at, const std::string& part, int follow, mode_t mode, bool make) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow;
  int fd = ::openat(at, part.c_str(), flags);
  if (fd < 0 && errno == ENOENT && make) {
    if (::mkdirat(at, part.c_str(), mode) != 0 && errno != EEXIST) return -1;
    fd = ::openat(at, part.c_str(), flags);
  }
  return fd;
}

int openChain(int start, std::string_view rest, int follow, mode_t mode, bool make) {
  int fd = start;
  while (fd >= 0 && !rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    const int next = openComponent(fd, part, follow, mode, make);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

}  // namespace

int OpenPath(const std::string& path, mode_t mode, bool make) {
  const int start = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return -1;
  return openChain(start, path, 0, mode, make);
}

int OpenBelow(int base, std::string_view relative, mode_t mode, bool make) {
  const int start = ::fcntl(base, F_DUPFD_CLOEXEC, 3);
  if (start < 0) return -1;
  return openChain(start, relative, O_NOFOLLOW, mode, make);
}

bool PrivateFolder::make(int parent) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return false;
    std::string name(kPrivatePrefix);
    for (uint8_t r : random) name += kLetters[r % (sizeof kLetters - 1)];
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Another account that can write to `parent` could have put a folder
    // of its own in the place of ours between the two calls: ours is owned
    // by us and closed to everyone else.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
      if (fd >= 0) ::close(fd);
      errno = EEXIST;
      return false;
    }
    parent_ = ::fcntl(parent, F_DUPFD_CLOEXEC, 3);
    if (parent_ < 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    name_ = std::move(name);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
  }
  errno = EEXIST;
  return false;
}

void PrivateFolder::remove() {
  if (fd_ < 0) return;
  struct stat st;
  // Only the folder made, should its name now be another's.
  if (::fstatat(parent_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
      st.st_ino == ino_) {
    ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  }
  ::close(fd_);
  ::close(parent_);
  fd_ = parent_ = -1;
}

int MoveIntoPlace(int fromDir, const std::string& from, int toDir, const std::string& to, Move how) {
  if (how == Move::Replace) {
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
  }
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails just the same
  // when the name is taken, and the temporary name then goes.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(fromDir, from.c_str(), 0);
  return 0;
}

}  // namespace ostrel::batch
