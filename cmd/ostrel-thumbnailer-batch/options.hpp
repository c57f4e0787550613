// The batch's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ostrel::batch {

inline constexpr const char* kUsage =
    "Usage: ostrel-thumbnailer-batch [--size WxH] [--output DIR | --cache] [--jobs N]\n"
    "         [--timeout SECONDS] [--dry-run] [--follow] [--summary]\n"
    "         [--files0-from FILE] [PATH...]\n";

enum class Destination {
  Beside,  // NAME.png beside each document, never over an existing file
  Output,  // a mirrored tree under a folder; older thumbnails remade
  Cache,   // the user's freedesktop thumbnail cache; stale entries remade
};

struct Options {
  int64_t width = 256;
  int64_t height = 256;
  Destination destination = Destination::Beside;
  std::string outputDir;       // with Destination::Output
  unsigned jobs = 0;           // 0: the processors this process may run on
  int64_t timeoutMs = 30000;  // a document's worker is killed after this
  bool dryRun = false;
  bool follow = false;   // follow symbolic links met in folders
  bool summary = false;  // the summary even when standard error is no terminal
  bool help = false;
  std::vector<std::string> paths;  // named on the command line
  std::string files0From;          // "-" for standard input; empty: none
};

// The options of argv[1..argc), or the sentence that says what is wrong.
// "--" ends the options; "--opt=value" and "--opt value" both work.
std::expected<Options, std::string> ParseOptions(int argc, const char* const* argv);

}  // namespace ostrel::batch
