// Where thumbnails go: destination folders made on demand, the run's
// private folders for temporary files, and moving a thumbnail into place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace ostrel::batch {

// Opens the folder `path` (following links: it is the user's own name for
// it), making each missing component with `mode` (less the umask) when
// `make`. Returns the descriptor or -1 with errno set.
int OpenPath(const std::string& path, mode_t mode, bool make);

// Opens `relative` (components each ending in '/') under the folder `base`
// without following links, making missing components with `mode` when
// `make`. Returns a new descriptor (also for an empty `relative`) or -1
// with errno set.
int OpenBelow(int base, std::string_view relative, mode_t mode, bool make);

// A folder of the run's own, ".ostrel-batch-XXXXXX" inside a destination
// folder, mode 0700: nobody else can put a file or a link into it, so a
// temporary file there is the one the worker made. Made lazily, removed
// when the last file through it has been moved out or removed.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() { remove(); }

  // Makes it in `parent` (kept open until remove()). False with errno set.
  bool make(int parent);
  // Removes the folder, when it is still the one made, and closes both
  // descriptors; the files in it must be gone.
  void remove();
  int fd() const { return fd_; }

 private:
  int parent_ = -1;
  int fd_ = -1;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// How a finished thumbnail goes into place.
enum class Move {
  NoReplace,  // fails with EEXIST when the destination has a file of that name
  Replace,    // over what is there (never through a link: rename replaces the name)
};

// Moves `from` in `fromDir` to `to` in `toDir`. 0, or an errno value.
int MoveIntoPlace(int fromDir, const std::string& from, int toDir, const std::string& to, Move how);

}  // namespace ostrel::batch
