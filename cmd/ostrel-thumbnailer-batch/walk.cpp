/*
 * Turns the paths of a run into a flat list of files, each pointing by index to the folder that
 * holds it. Collect() hands the paths in turn to one Walker, whose path() records a named file or
 * opens a named folder for walk(), which calls itself for subfolders. Both append to the same
 * Collection and count there what was passed over or failed. OpenFolder() opens a folder again
 * from the root and relative path recorded here.
 */
#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/file.hpp"
#include "names.hpp"

namespace ostrel::batch {
namespace {

using Complain = std::function<void(std::string_view, std::string_view)>;

// Refers to Collect()'s result and arguments without owning them, so it must not outlive that
// call.
class Walker {
 public:
  Walker(Collection& out, bool follow, const Complain& complain)
      : out_(out), follow_(follow), complain_(complain) {}

  void path(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      complain(path, errno);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        complain(path, errno);
        return;
      }
      Folder folder;
      folder.root = path;
      folder.shown = path.ends_with('/') ? path : path + "/";
      // The tree is mirrored under its own name, so that two folders named
      // in one run keep apart; ".", ".." and "/" name no folder of their own.
      const std::string name = Split(path).name;
      if (name != "." && name != ".." && name != "/" && !path.ends_with("/.") &&
          !path.ends_with("/..")) {
        folder.mirror = name + "/";
      }
      folder.follow = follow_;
      // The named folder is its own first ancestor, so a link back to it is caught too.
      walk(fd, std::move(folder), {{st.st_dev, st.st_ino}});
      return;
    }
    SplitPath split = Split(path);
    if (!S_ISREG(st.st_mode)) {
      ++out_.passedOver;
      return;
    }
    // Files named one after another from one folder share it, and so its
    // private folder.
    const bool same = !out_.folders.empty() && out_.folders.back().relative.empty() &&
                      out_.folders.back().root == split.folder &&
                      out_.folders.back().shown == split.shown;
    // Only the last entry is compared, so coming back to a folder after naming another adds a
    // second entry for it. The empty mirror puts a file named directly at the top of the output
    // tree.
    if (!same) out_.folders.push_back(Folder{split.folder, "", split.shown, "", follow_});
    out_.files.push_back(
        {static_cast<uint32_t>(out_.folders.size() - 1), std::move(split.name), true});
  }

 private:
  using Identity = std::pair<dev_t, ino_t>;

  void complain(const std::string& shown, int code) { complainText(shown, file::errnoReason(code)); }
  void complainText(const std::string& shown, const std::string& why) {
    ++out_.failed;
    complain_(shown, why);
  }

  // Takes `fd`; lists it in name order; `ancestors` are the folders above,
  // for --follow's loops.
  void walk(int fd, Folder folder, std::set<Identity> ancestors) {
    // On success the stream owns `fd`: closedir() closes it, and until then it serves the lookups
    // below. One descriptor thus stays open for each level of the recursion.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      complain(folder.shown, errno);
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; only errno, cleared before each
    // call, tells them apart. After an error the names read so far are still walked.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) complain(folder.shown, errno);
    std::sort(names.begin(), names.end());
    out_.folders.push_back(folder);
    // Taken before the recursion adds more folders. With a, b/x and c in the first folder walked,
    // the files come out as a (0), x (1), c (0).
    const auto index = static_cast<uint32_t>(out_.folders.size() - 1);
    for (std::string& name : names) {
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that vanished since the listing is no failure.
        if (errno != ENOENT) complain(folder.shown + name, errno);
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        if (!follow_) {
          ++out_.passedOver;
          continue;
        }
        // Refills `st` from the link's target, so the checks below judge what the link leads to.
        if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
          ++out_.passedOver;  // a dangling link
          continue;
        }
      }
      if (S_ISREG(st.st_mode)) {
        out_.files.push_back({index, std::move(name), follow_});
      } else if (S_ISDIR(st.st_mode)) {
        if (name.starts_with(kPrivatePrefix)) continue;
        const Identity id{st.st_dev, st.st_ino};
        // Only the folders above count, not those already walked: a folder reached through two
        // sibling links is walked twice, but one that contains itself ends here.
        if (ancestors.contains(id)) {
          complainText(folder.shown + name, "folder loop, not walked again");
          continue;
        }
        const int sub = ::openat(fd, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_ ? 0 : O_NOFOLLOW));
        if (sub < 0) {
          complain(folder.shown + name, errno);
          continue;
        }
        // For b in a folder whose `relative` is "a/", the child's becomes "a/b/"; the trailing
        // slash is what OpenFolder() splits on.
        Folder child = folder;
        child.relative += name + "/";
        child.shown += name + "/";
        child.mirror += name + "/";
        std::set<Identity> inner = ancestors;
        inner.insert(id);
        walk(sub, std::move(child), std::move(inner));
      } else {
        ++out_.passedOver;
      }
    }
    ::closedir(dir);
  }

  Collection& out_;
  bool follow_;
  const Complain& complain_;
};

}  // namespace

Collection Collect(const std::vector<std::string>& paths, bool follow, const Complain& complain) {
  Collection out;
  Walker walker(out, follow, complain);
  for (const std::string& path : paths) walker.path(path);
  return out;
}

int OpenFolder(const Folder& folder) {
  int fd = ::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string_view rest = folder.relative;
  while (fd >= 0 && !rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    // Relies on each component ending in '/'; without one, slash + 1 would wrap to 0 and `rest`
    // would not shrink.
    rest.remove_prefix(slash + 1);
    const int next =
        ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.follow ? 0 : O_NOFOLLOW));
    // close() may change errno, and the caller needs the one openat() set.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

}  // namespace ostrel::batch
