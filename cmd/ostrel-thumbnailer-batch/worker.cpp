#include "worker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "cache.hpp"
#include "confine.hpp"
#include "file/file.hpp"
#include "file_input.hpp"
#include "png/png_writer.hpp"
#include "recognise.hpp"
#include "startup.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::batch {
namespace {

[[noreturn]] void finish(Outcome outcome, std::string_view message = {}) {
  std::string report(1, static_cast<char>(outcome));
  report += message;
  // One write: the batch reads the report to its end of file.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
  std::_Exit(0);
}

// Reads up to buf.size() bytes from the start of `fd`.
size_t readHead(int fd, std::span<uint8_t> buf) {
  size_t have = 0;
  while (have < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

bool newerOrSame(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether the destination already has what this document needs: Made when
// nothing is there, Replacing when what is there is older (outside Beside),
// Already when it is up to date (for Beside: when anything is there).
Outcome lookAtTarget(const WorkerTask& task, const struct stat& doc, std::string& why) {
  if (task.target < 0) return Outcome::Made;  // a dry run's folder not made yet
  struct stat st;
  if (::fstatat(task.target, std::string(task.targetName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Outcome::Made;
    why = "look at the thumbnail: " + file::errnoReason(errno);
    return Outcome::Failed;
  }
  // Beside the documents any file of that name is the user's, or ours.
  if (task.destination == Destination::Beside) return Outcome::Already;
  if (!S_ISREG(st.st_mode)) {
    why = "the thumbnail's place holds something other than a file; left alone";
    return Outcome::Failed;
  }
  if (task.destination == Destination::Output) {
    return newerOrSame(st.st_mtim, doc.st_mtim) ? Outcome::Already : Outcome::Replacing;
  }
  // The cache entry is fresh when it names this document and its mtime.
  const int fd = ::openat(task.target, std::string(task.targetName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Outcome::Replacing;
  std::array<uint8_t, kEntryTextBytes> head;
  const EntryText text = ReadEntryText(std::span(head).first(readHead(fd, head)));
  ::close(fd);
  const bool fresh = text.uri == task.uri && text.mtime == std::to_string(doc.st_mtim.tv_sec);
  return fresh ? Outcome::Already : Outcome::Replacing;
}

}  // namespace

void RunWorker(const WorkerTask& task) {
  // The batch's own signal mask and dispositions are not the worker's: it
  // ends on INT, TERM and HUP like any program, and the batch cleans up.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(task.report, STDERR_FILENO) < 0) std::_Exit(1);
  // The single program's own settings: write errors reported rather than
  // fatal, and its CPU budget, whose line comes to the batch as a report.
  cli::ignoreWriteSignals();
  cli::limitCpuTime();

  const std::string name(task.name);
  const std::string shown(task.shown);
  // Not blocking: a pipe put in the document's place must not hold the
  // worker before it can tell it is no file.
  const int docFd = ::openat(task.folder, name.c_str(),
                             O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                                 (task.followLink ? 0 : O_NOFOLLOW));
  if (docFd < 0) {
    if (errno == ELOOP && !task.followLink) finish(Outcome::NotDocument);
    finish(Outcome::Failed, "Failed to open input file: " + file::opError("open", shown, errno).message);
  }
  struct stat doc;
  if (::fstat(docFd, &doc) != 0 || !S_ISREG(doc.st_mode)) finish(Outcome::NotDocument);
  std::array<uint8_t, kRecogniseBytes> head;
  if (!IsDocument(std::span(head).first(readHead(docFd, head)))) finish(Outcome::NotDocument);

  std::string why;
  const Outcome target = lookAtTarget(task, doc, why);
  if (target == Outcome::Failed) finish(Outcome::Failed, why);
  if (target == Outcome::Already) finish(Outcome::Already);
  if (task.tempError != 0) {
    finish(Outcome::Failed, "Failed to create output file: cannot make a private folder beside " +
                                std::string(task.targetName) + ": " +
                                file::errnoReason(task.tempError));
  }
  if (task.temp < 0) {
    finish(target == Outcome::Replacing ? Outcome::WouldReplace : Outcome::WouldMake);
  }

  // The cache asks for owner-only files; elsewhere a thumbnail gets what the
  // single program gives the file it creates (0666 less the umask).
  const mode_t mode = task.destination == Destination::Cache ? 0600 : 0666;
  const int outFd = ::openat(task.temp, std::string(task.tempName).c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (outFd < 0) {
    finish(Outcome::Failed, "Failed to create output file: " +
                                file::opError("open", task.tempName, errno).message);
  }
  file::File input = file::File::adopt(docFd, shown);
  file::File output = file::File::adopt(outFd, std::string(task.targetName));

  // What the cache's readers compare: the document's URI and modification
  // time, in whole seconds, and its size.
  const std::string mtime = std::to_string(doc.st_mtim.tv_sec);
  const std::string size = std::to_string(doc.st_size);
  const png::TextChunk cacheText[] = {
      {"Thumb::URI", task.uri},
      {"Thumb::MTime", mtime},
      {"Thumb::Size", size},
      {"Software", "ostrel-thumbnailer"},
  };
  thumbnailer::ExtractOptions options{.workers = task.threads};
  if (task.destination == Destination::Cache) options.text = cacheText;

  cli::confine(docFd, outFd);
  thumbnailer::Thumbnailer record;
  cli::FileInput source(input);
  if (auto done = thumbnailer::Extract(record, source, output, task.width, task.height, options);
      !done) {
    finish(Outcome::Failed, "Error generating thumbnail: " + done.error().message);
  }
  finish(target == Outcome::Replacing ? Outcome::Replacing : Outcome::Made);
}

}  // namespace ostrel::batch
