// The files a run looks at: named ones, and every file under named folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::batch {

// A folder that holds files of the run. It is opened again when its files'
// turn comes: `root` as named (following links), then each component of
// `relative` without following links (unless the run follows them), so that
// a link swapped in for a folder while the run goes on leads nowhere else.
struct Folder {
  std::string root;
  std::string relative;  // "" or components each ending in '/'
  std::string shown;     // the folder as printed: "" or ending in '/'
  std::string mirror;    // its place under --output: "" or ending in '/'
  bool follow = false;   // components are opened following links
};

struct Candidate {
  uint32_t folder;   // index into Collection::folders
  std::string name;  // one component
  bool followLink;   // named on the command line: a link to it is followed
};

struct Collection {
  std::vector<Folder> folders;
  std::vector<Candidate> files;  // regular files, folder by folder
  uint64_t passedOver = 0;       // links not followed, devices, sockets, pipes
  uint64_t failed = 0;           // names that could not be looked at
};

// Looks at every path: a file is a candidate (a link named here is
// followed), a folder is walked recursively in name order, leaving out the
// private folders of a batch run (".ostrel-batch-*") and, unless `follow`,
// links, which are passed over like devices and pipes. Each name that cannot
// be looked at is given to `complain` with the reason and counted as failed.
Collection Collect(const std::vector<std::string>& paths, bool follow,
                   const std::function<void(std::string_view shown, std::string_view why)>& complain);

// The folder's descriptor (O_DIRECTORY, close-on-exec), opened as Folder
// says, or -1 with errno set.
int OpenFolder(const Folder& folder);

// The prefix of the private folders a run makes and removes.
inline constexpr std::string_view kPrivatePrefix = ".ostrel-batch-";

}  // namespace ostrel::batch
