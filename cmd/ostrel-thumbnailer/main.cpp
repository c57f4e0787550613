// ostrel-thumbnailer <input file> <output file> <size>
//
// Writes a PNG thumbnail of a document's embedded preview. The outcome is
// one log line on standard error and exit status 0 or 1.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/parallel.hpp"
#include "confine.hpp"
#include "driver.hpp"
#include "file/file.hpp"
#include "file_input.hpp"
#include "process.hpp"
#include "startup.hpp"
#include "thumbnailer/processor.hpp"

namespace {

// Ends the run at once: nothing is closed or removed on the failure path.
[[noreturn]] void die(std::string_view message) {
  ostrel::cli::logLine(message);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  cli::ignoreWriteSignals();
  // Nothing can be said where standard error may be a file of the run.
  if (!cli::openStandardDescriptors()) std::_Exit(1);
  // Before the first line, which may be the next: localtime_r loads the
  // time zone once and keeps it, also once the process is confined.
  cli::settleTimeZone();
  // From the start, so that no stage escapes it; stamps its line with the
  // zone just settled.
  cli::limitCpuTime();
  cli::tuneAllocation();
  if (argc < 4) die("Usage: ostrel-thumbnailer <input file> <output file> <size>");
  const std::string inputPath = argv[1];
  const std::string outputPath = argv[2];
  const std::string sizeText = argv[3];

  const auto pieces = cli::splitSize(sizeText);
  if (pieces.size() != 2) {
    die("Invalid size format: " + sizeText +
        ". Expected format: <width>x<height> (e.g., 128x128)");
  }
  const auto width = cli::parseDecimal(pieces[0]);
  if (!width || *width <= 0) die("Invalid width in size: " + std::string(pieces[0]));
  const auto height = cli::parseDecimal(pieces[1]);
  if (!height || *height <= 0) die("Invalid height in size: " + std::string(pieces[1]));

  const int inputFd = cli::nextDescriptor();
  auto input = file::File::openRead(inputPath);
  if (!input) die("Failed to open input file: " + input.error().message);

  // The output is opened without truncation first: when it is the input
  // itself (directly or through a link), truncating would destroy the
  // document before it is read.
  const int outputFd = cli::nextDescriptor();
  auto output = file::File::openReadWriteCreate(outputPath);
  if (!output) die("Failed to create output file: " + output.error().message);
  if (output->sameFileAs(*input)) {
    die("Failed to create output file: open " + outputPath + ": output file is the input file");
  }
  if (output->isRegular()) {
    if (auto truncated = output->truncateForOpen(); !truncated) {
      die("Failed to create output file: " + truncated.error().message);
    }
  }

  // Settled once, here: once confined, the process cannot ask the system
  // again.
  const thumbnailer::ExtractOptions options{.workers = MachineWorkers()};
  // Where the kernel cannot load the filter, the run goes on unconfined and
  // ends the same way.
  cli::confine(inputFd, outputFd);

  thumbnailer::Thumbnailer record;
  cli::FileInput source(*input);
  if (auto done = thumbnailer::Extract(record, source, *output, *width, *height, options); !done) {
    die("Error generating thumbnail: " + done.error().message);
  }

  cli::logLine("Thumbnail generated successfully: " + cli::baseName(outputPath) + " (" +
               std::to_string(*width) + "x" + std::to_string(*height) + ")");
  output->close();
  input->close();
  return 0;
}
