// One document's worker: a process forked from the batch, which looks at
// the document, makes its thumbnail into a temporary file confined as the
// single program is, tells the batch what came of it and exits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "options.hpp"

namespace ostrel::batch {

// What a worker reports: the first byte of its report, then the message.
enum class Outcome : char {
  Made = 'M',         // the temporary file holds the thumbnail
  Replacing = 'R',    // the same, over an older thumbnail at the destination
  NotDocument = 'N',  // its content makes it no document
  Already = 'A',      // the destination has a thumbnail already
  Failed = 'F',       // the message says why
  WouldMake = 'W',    // dry run: would be made
  WouldReplace = 'w', // dry run: would be made over an older thumbnail
};

struct WorkerTask {
  int folder;                  // the document's folder
  std::string_view name;       // the document within it
  bool followLink;             // open the document through a link
  std::string_view shown;      // the document as the messages print it
  Destination destination;
  int target;                  // the destination's folder; -1 if not made yet
  std::string_view targetName; // the thumbnail's name in it
  int temp;                    // the private folder; -1 in a dry run
  int tempError;               // errno: why there is no private folder
  std::string_view tempName;   // the temporary file's name in it
  std::string_view uri;        // with Destination::Cache
  int64_t width;
  int64_t height;
  unsigned threads;            // the pipeline's workers
  int report;                  // write end of the pipe to the batch
};

// Runs in the forked child: never returns. Standard error becomes the
// report pipe, so that the confinement lets the worker write its report
// and nothing else. A report that starts with no Outcome is a log line of
// the single program's (the CPU budget's), time stamp first.
[[noreturn]] void RunWorker(const WorkerTask& task);

}  // namespace ostrel::batch
