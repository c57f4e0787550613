// ostrel-thumbnailer-batch [--size WxH] [--output DIR | --cache] [--jobs N]
//   [--timeout SECONDS] [--dry-run] [--files0-from FILE] [PATH...]
//
// Thumbnails many documents: each in a worker process forked for it,
// confined as the single program is, whose thumbnail this process moves
// into place. This process reads no document.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cache.hpp"
#include "file/file.hpp"
#include "names.hpp"
#include "options.hpp"
#include "places.hpp"
#include "process.hpp"
#include "progress.hpp"
#include "startup.hpp"
#include "walk.hpp"
#include "worker.hpp"

namespace ostrel::batch {
namespace {

constexpr std::string_view kProgram = "ostrel-thumbnailer-batch";
// A worker's report is one outcome and one sentence; more is cut.
constexpr size_t kMaxReport = 64 * 1024;

// Seconds on the monotonic clock, so that setting the system time neither fires a worker's
// deadline early nor puts it off. The value has meaning just as a difference from another now().
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Repeats after a short write or an interrupted call. Any other error ends it silently, and the
// rest of the text is dropped.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Counts the processors this process may run on, not those installed, so a run limited by its
// affinity mask starts fewer workers. The result is at least 1, which run() needs because it
// divides by the job count.
unsigned usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// The names of a --files0-from list: NUL-separated, the last NUL optional.
// False, with the reason, when the list cannot be read.
bool readNames(const std::string& from, std::vector<std::string>& names, std::string& why) {
  const int fd = from == "-" ? STDIN_FILENO : ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = file::opError("open", from, errno).message;
    return false;
  }
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = file::opError("read", from, errno).message;
      if (fd != STDIN_FILENO) ::close(fd);
      return false;
    }
    if (n == 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  // Two NULs in a row give an empty name: "a", NUL, NUL, "b" yields "a", "" and "b". The empty one
  // is kept here, and main() reports it and counts it as failed.
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    names.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Where one folder's documents are and where their thumbnails go.
struct Place {
  int documents = -1;
  int target = -1;      // -1: not there yet (a dry run), or could not be opened
  // True when `target` was opened for this folder alone. Beside the documents `target` is the same
  // descriptor as `documents`, and in the cache it is shared by the whole run, so closing it with
  // the place would be wrong in both cases.
  bool ownTarget = false;
  PrivateFolder ownTemp;
  int temp = -1;        // the private folder used, -1 when there is none
  int tempError = 0;    // why there is none
  int openError = 0;    // the folder or its destination could not be opened
  size_t remaining = 0; // files of the folder not yet finished
};

// One worker from its fork until it is reaped. It is done in two steps: the pipe reaches its end,
// then waitpid yields the status, and finish() is called after both.
struct Running {
  pid_t pid = -1;
  int pipe = -1;
  size_t file = 0;
  double deadline = 0;
  bool timedOut = false;
  bool ended = false;  // the pipe is at its end; waiting for the process
  std::string report;
  std::string tempName;
  std::string targetName;
  std::string shownTarget;
};

// Runs the whole batch in one thread. run() keeps up to the wanted number of workers going:
// start() forks one for a file, the poll loop gathers its report, and finish() turns report and
// exit status into a tally entry and a moved file. Folders are opened at their first file and
// closed at their last, through place() and finishPlace(), so descriptors do not pile up over a
// large tree.
class Batch {
 public:
  Batch(const Options& options, Collection files, int signals)
      : options_(options),
        files_(std::move(files)),
        signals_(signals),
        screen_(::isatty(STDERR_FILENO) == 1) {
    // Counted before any worker starts, since place() takes its countdown from here and
    // finishPlace() needs the full number to know the last file.
    for (const Candidate& c : files_.files) ++remaining_[c.folder];
  }

  int run();

 private:
  bool setUpDestination();
  Place& place(uint32_t folder);
  void finishPlace(uint32_t folder);
  bool start(size_t file);
  void finish(Running& worker, int status);
  void fail(size_t file, std::string_view why);
  [[noreturn]] void stop(int signal);
  // Stops the run when INT, TERM or HUP is pending.
  void stopOnSignal() {
    signalfd_siginfo info;
    // The descriptor is non-blocking, so with no signal pending the read fails at once and the run
    // goes on.
    if (::read(signals_, &info, sizeof info) == sizeof info) stop(static_cast<int>(info.ssi_signo));
  }
  std::string shown(size_t file) const {
    const Candidate& c = files_.files[file];
    return files_.folders[c.folder].shown + c.name;
  }

  const Options& options_;
  Collection files_;
  int signals_;
  Screen screen_;
  Tally tally_;
  double started_ = now();
  unsigned threads_ = 1;
  std::string cwd_;
  int outputRoot_ = -1;   // --output's folder
  std::string cacheShown_;  // the cache folder, printed
  int cacheFolder_ = -1;
  PrivateFolder cacheTemp_;
  int cacheTempError_ = 0;
  std::map<uint32_t, std::unique_ptr<Place>> places_;
  std::map<uint32_t, size_t> remaining_;  // files of each folder
  std::vector<Running> running_;
  uint64_t done_ = 0;
};

bool Batch::setUpDestination() {
  const bool make = !options_.dryRun;
  if (options_.destination == Destination::Output) {
    outputRoot_ = OpenPath(options_.outputDir, 0777, make);
    // A dry run makes no folders, so a missing one is no error there: `outputRoot_` stays -1 and
    // place() leaves the target at -1 too. Other failures end the run before any document is
    // touched.
    if (outputRoot_ < 0 && !(errno == ENOENT && !make)) {
      screen_.line(std::string(kProgram) + ": " +
                   Printable(file::opError("open", options_.outputDir, errno).message));
      return false;
    }
  }
  if (options_.destination == Destination::Cache) {
    // The cache lives under $XDG_CACHE_HOME, when that is an absolute path,
    // else under ~/.cache; its folders are the owner's alone.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
      base = xdg;
    } else if (home != nullptr && home[0] == '/') {
      base = std::string(home) + "/.cache";
    } else {
      screen_.line(std::string(kProgram) + ": neither XDG_CACHE_HOME nor HOME names the cache");
      return false;
    }
    // The width must be one of the four sides CacheFlavour knows, as the result is dereferenced
    // unchecked. A width of 256 gives a folder ending in "/thumbnails/large".
    const std::string folder =
        base + "/thumbnails/" + std::string(*CacheFlavour(options_.width));
    cacheShown_ = folder + "/";
    cacheFolder_ = OpenPath(folder, 0700, make);
    if (cacheFolder_ < 0 && !(errno == ENOENT && !make)) {
      screen_.line(std::string(kProgram) + ": " +
                   Printable(file::opError("open", folder, errno).message));
      return false;
    }
    // A failure here does not end the run. The errno is kept, and place() hands it on so that each
    // worker is told why there is no private folder.
    if (make && !cacheTemp_.make(cacheFolder_)) cacheTempError_ = errno;
  }
  // Cache entries are named after the document's absolute path, so relative paths need the current
  // folder; the other destinations do without it.
  if (options_.destination == Destination::Cache) {
    char buf[8192];
    if (::getcwd(buf, sizeof buf) == nullptr) {
      screen_.line(std::string(kProgram) + ": cannot tell the current folder: " +
                   file::errnoReason(errno));
      return false;
    }
    cwd_ = buf;
  }
  return true;
}

// Opens a folder when its first file starts and returns the same Place for later ones. A failure
// is stored in `openError` and not tried again, so the folder's other files fail with the same
// reason. The reference stays good until finishPlace() erases the entry.
Place& Batch::place(uint32_t folder) {
  auto& slot = places_[folder];
  if (slot) return *slot;
  slot = std::make_unique<Place>();
  Place& p = *slot;
  p.remaining = remaining_[folder];
  const Folder& f = files_.folders[folder];
  p.documents = OpenFolder(f);
  if (p.documents < 0) {
    p.openError = errno;
    return p;
  }
  const bool make = !options_.dryRun;
  switch (options_.destination) {
    case Destination::Beside: p.target = p.documents; break;
    case Destination::Output:
      if (outputRoot_ >= 0) {
        p.target = OpenBelow(outputRoot_, f.mirror, 0777, make);
        p.ownTarget = p.target >= 0;
        if (p.target < 0 && !(errno == ENOENT && !make)) p.openError = errno;
      }
      break;
    case Destination::Cache: p.target = cacheFolder_; break;
  }
  // In the cache one private folder serves the whole run; otherwise each folder gets its own, made
  // in its destination. As above, failing to make it is recorded for the worker and does not count
  // as an open error.
  if (make && p.openError == 0) {
    if (options_.destination == Destination::Cache) {
      p.temp = cacheTemp_.fd();
      p.tempError = cacheTempError_;
    } else if (p.ownTemp.make(p.target)) {
      p.temp = p.ownTemp.fd();
    } else {
      p.tempError = errno;
    }
  }
  return p;
}

void Batch::finishPlace(uint32_t folder) {
  auto it = places_.find(folder);
  // Counts one file down and stops unless it was the last. With three files `remaining` goes 3, 2,
  // 1, 0, and the third call removes the private folder and closes the descriptors.
  if (it == places_.end() || --it->second->remaining > 0) return;
  Place& p = *it->second;
  p.ownTemp.remove();
  if (p.ownTarget) ::close(p.target);
  if (p.documents >= 0) ::close(p.documents);
  places_.erase(it);
}

void Batch::fail(size_t file, std::string_view why) {
  ++tally_.failed;
  screen_.line(Printable(shown(file) + ": " + std::string(why)));
}

// Forks a worker for one file and adds it to `running_`. False means the file was already reported
// as failed and no worker exists for it.
bool Batch::start(size_t file) {
  const Candidate& c = files_.files[file];
  Place& p = place(c.folder);
  if (p.openError != 0) {
    fail(file, "cannot open its folder: " + file::errnoReason(p.openError));
    return false;
  }
  Running w;
  w.file = file;
  const std::string path = shown(file);
  std::string uri;
  switch (options_.destination) {
    case Destination::Beside:
      w.targetName = c.name + ".png";
      w.shownTarget = path + ".png";
      break;
    case Destination::Output:
      w.targetName = c.name + ".png";
      w.shownTarget = options_.outputDir + (options_.outputDir.ends_with('/') ? "" : "/") +
                      files_.folders[c.folder].mirror + w.targetName;
      break;
    case Destination::Cache:
      uri = FileUri(AbsolutePath(cwd_, path));
      w.targetName = CacheName(uri);
      w.shownTarget = cacheShown_ + w.targetName;
      break;
  }
  // The file's index is unique in the run, so workers sharing the cache's private folder cannot
  // write over each other: file 12 uses "12.png". Both finish() and stop() remove leftovers by
  // this name.
  w.tempName = std::to_string(file);
  w.tempName += ".png";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fail(file, "cannot start a worker: " + file::errnoReason(errno));
    return false;
  }
  const WorkerTask task{
      .folder = p.documents,
      .name = c.name,
      .followLink = c.followLink,
      .shown = path,
      .destination = options_.destination,
      .target = p.target,
      .targetName = w.targetName,
      .temp = options_.dryRun ? -1 : p.temp,
      .tempError = options_.dryRun ? 0 : (p.temp < 0 ? p.tempError : 0),
      .tempName = w.tempName,
      .uri = uri,
      .width = options_.width,
      .height = options_.height,
      .threads = threads_,
      .report = fds[1],
  };
  // The child must not come back from RunWorker, or it would carry on as a second batch. The
  // parent closes its write end straight after the fork: a copy left open would keep the pipe from
  // reaching its end, and workers forked later would inherit it.
  const pid_t pid = ::fork();
  if (pid == 0) RunWorker(task);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    fail(file, "cannot start a worker: " + file::errnoReason(errno));
    return false;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  w.pid = pid;
  w.pipe = fds[0];
  w.deadline = now() + static_cast<double>(options_.timeoutMs) / 1000;
  running_.push_back(std::move(w));
  return true;
}

// Settles one file after its pipe has ended and its process has been reaped. The order of the
// tests matters: a timeout comes first, whatever was reported, then a missing report, then the
// outcome the worker gave.
void Batch::finish(Running& w, int status) {
  Place& p = *places_.at(files_.files[w.file].folder);
  const auto removeTemp = [&] {
    if (p.temp >= 0) ::unlinkat(p.temp, w.tempName.c_str(), 0);
  };
  // The first byte of a report is the outcome and the rest its sentence. An outcome must not have
  // the value of a digit, because a leading digit marks a log line in the next step.
  Outcome outcome = w.report.empty() ? Outcome::Failed : static_cast<Outcome>(w.report[0]);
  std::string message = w.report.empty() ? "" : w.report.substr(1);
  if (!w.report.empty() && w.report[0] >= '0' && w.report[0] <= '9') {
    // A line of the single program's: its sentence follows the date and
    // the time.
    outcome = Outcome::Failed;
    const size_t date = w.report.find(' ');
    // Cuts after the second space, so "DATE TIME cannot read it" leaves "cannot read it". With
    // fewer than two spaces the whole line is kept.
    const size_t time = date == std::string::npos ? date : w.report.find(' ', date + 1);
    message = time == std::string::npos ? w.report : w.report.substr(time + 1);
    while (!message.empty() && message.back() == '\n') message.pop_back();
  }
  if (w.timedOut) {
    removeTemp();
    char limit[64];
    std::snprintf(limit, sizeof limit, "timed out after %g s",
                  static_cast<double>(options_.timeoutMs) / 1000);
    fail(w.file, limit);
  } else if (w.report.empty()) {
    removeTemp();
    if (WIFSIGNALED(status)) {
      // sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, and null for a signal
      // it does not know, which is then shown as a number.
      const char* name = sigabbrev_np(WTERMSIG(status));
      fail(w.file, std::string("worker ended by signal ") + (name ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status))));
    } else {
      fail(w.file, "worker ended without a report");
    }
  } else if (outcome == Outcome::Made || outcome == Outcome::Replacing) {
    // NoReplace keeps a file that appeared after the worker looked: the move then reports EEXIST
    // and the entry counts as already there. An older thumbnail is replaced just when the worker
    // asked for it.
    const int error = MoveIntoPlace(p.temp, w.tempName, p.target, w.targetName,
                                    outcome == Outcome::Replacing ? Move::Replace : Move::NoReplace);
    if (error == 0) {
      ++tally_.made;
    } else if (error == EEXIST) {
      // Made by someone else meanwhile: theirs stays.
      removeTemp();
      ++tally_.already;
    } else {
      removeTemp();
      fail(w.file, "cannot move the thumbnail into place: " + file::errnoReason(error));
    }
  } else if (outcome == Outcome::WouldMake || outcome == Outcome::WouldReplace) {
    ++tally_.made;
    std::string line = Printable(shown(w.file)) + " -> " + Printable(w.shownTarget);
    if (outcome == Outcome::WouldReplace) line += " (over an older one)";
    // The progress goes to standard error and this line to standard output. Both may be the same
    // terminal, so the progress is wiped first.
    screen_.clear();
    writeAll(STDOUT_FILENO, line + "\n");
  } else if (outcome == Outcome::NotDocument) {
    ++tally_.notDocuments;
  } else if (outcome == Outcome::Already) {
    ++tally_.already;
  } else {
    removeTemp();
    fail(w.file, message.empty() ? "failed" : message);
  }
  ++done_;
  // Has to stay last: it may destroy the Place that `p` and removeTemp refer to.
  finishPlace(files_.files[w.file].folder);
}

// Kills the workers together before waiting for any, then removes each one's temporary file after
// it is reaped, as a live worker could still create it. The clean-up is written out because _Exit
// runs no destructors. The exit status follows the shell's custom: SIGINT, 2, gives 130.
void Batch::stop(int signal) {
  for (Running& w : running_) ::kill(w.pid, SIGKILL);
  for (Running& w : running_) {
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    const auto it = places_.find(files_.files[w.file].folder);
    if (it != places_.end() && it->second->temp >= 0) {
      ::unlinkat(it->second->temp, w.tempName.c_str(), 0);
    }
  }
  places_.clear();
  cacheTemp_.remove();
  screen_.clear();
  screen_.line(std::string(kProgram) + ": stopped by SIG" + sigabbrev_np(signal) + " after " +
               SummaryLine(tally_, now() - started_, options_.dryRun));
  std::_Exit(128 + signal);
}

// Returns the exit status: 1 when the destination cannot be set up or anything failed, the walk's
// own failures included, else 0.
int Batch::run() {
  tally_.notDocuments += files_.passedOver;
  tally_.failed += files_.failed;
  if (!setUpDestination()) return 1;
  const unsigned cpus = usableProcessors();
  const unsigned jobs = options_.jobs != 0 ? options_.jobs : cpus;
  // Workers side by side already fill the processors; a worker's own
  // threads would only add hand-offs.
  threads_ = std::max(1u, cpus / jobs);
  const size_t total = files_.files.size();
  size_t next = 0;
  std::vector<pollfd> polls;
  while (next < total || !running_.empty()) {
    while (next < total && running_.size() < jobs) start(next++);
    // Slot 0 is the signals, and slot i + 1 belongs to `running_[i]`. The list is rebuilt each
    // round, and `running_` must not change between here and the reading loop.
    polls.assign(1, pollfd{signals_, POLLIN, 0});
    double wake = now() + (screen_.terminal() ? 0.1 : 1.0);
    bool reaping = false;
    for (const Running& w : running_) {
      // poll skips negative descriptors, so an ended worker keeps its slot and the indexes still
      // match. Its pipe is closed already and the number may be in use again.
      polls.push_back(pollfd{w.ended ? -1 : w.pipe, POLLIN, 0});
      wake = std::min(wake, w.deadline);
      reaping |= w.ended;
    }
    // Nothing polled here tells when a process exits, so once a pipe has ended the loop looks
    // again within 5 ms.
    if (reaping) wake = std::min(wake, now() + 0.005);
    // Rounds up to whole milliseconds: 0.3 ms left waits 1, where cutting it to 0 would spin. A
    // time already past gives 0.
    const int wait = static_cast<int>(std::max(0.0, (wake - now()) * 1000) + 0.999);
    if (::poll(polls.data(), polls.size(), running_.empty() && next < total ? 0 : wait) < 0 &&
        errno != EINTR) {
      screen_.line(std::string(kProgram) + ": poll: " + file::errnoReason(errno));
      stop(SIGTERM);
    }
    stopOnSignal();
    const double t = now();
    for (size_t i = 0; i < running_.size(); ++i) {
      Running& w = running_[i];
      if (!w.ended && (polls[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        for (;;) {
          const ssize_t n = ::read(w.pipe, buf, sizeof buf);
          if (n > 0) {
            // Keeps at most kMaxReport bytes but goes on reading, so a talkative worker does not
            // block on a full pipe. With 65000 bytes held, 536 more are kept from a read of 4096.
            w.report.append(buf, std::min(static_cast<size_t>(n), kMaxReport - std::min(kMaxReport, w.report.size())));
            continue;
          }
          if (n == 0) w.ended = true;
          if (n < 0 && errno == EINTR) continue;
          break;
        }
        if (w.ended) ::close(w.pipe);
      }
      if (!w.timedOut && t >= w.deadline) {
        ::kill(w.pid, SIGKILL);
        // Marked and killed just once. The worker then takes the normal way out, through the end
        // of its pipe and waitpid, and finish() reports the timeout.
        w.timedOut = true;
      }
    }
    // A signal from the terminal reaches the workers too: one that ended by
    // it is the run stopping, not a failure of its document.
    stopOnSignal();
    // Kept apart from the reading loop because erasing shifts the indexes that `polls` relies on.
    // After an erase the next worker sits at `i`, so `i` stays as it is.
    for (size_t i = 0; i < running_.size();) {
      Running& w = running_[i];
      int status = 0;
      // The pipe can end a little before the process does. WNOHANG leaves such a worker for the
      // next round and does not hold up the others.
      if (w.ended && ::waitpid(w.pid, &status, WNOHANG) == w.pid) {
        finish(w, status);
        running_.erase(running_.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    screen_.progress(done_, total, now() - started_);
  }
  screen_.clear();
  if (screen_.terminal() || options_.summary) {
    screen_.line(SummaryLine(tally_, now() - started_, options_.dryRun));
  }
  return tally_.failed > 0 ? 1 : 0;
}

}  // namespace
}  // namespace ostrel::batch

int main(int argc, char** argv) {
  using namespace ostrel;
  using namespace ostrel::batch;
  if (!cli::openStandardDescriptors()) std::_Exit(1);
  // Set here, inherited by every forked worker: the allocator's settings
  // and the time zone of the lines the single program's pieces write.
  cli::tuneAllocation();
  cli::settleTimeZone();
  auto options = ParseOptions(argc, argv);
  if (!options) {
    writeAll(STDERR_FILENO, std::string(kProgram) + ": " + options.error() + "\n" + kUsage);
    return 2;
  }
  if (options->help) {
    writeAll(STDOUT_FILENO, kUsage);
    return 0;
  }
  std::vector<std::string> paths = options->paths;
  if (!options->files0From.empty()) {
    std::string why;
    if (!readNames(options->files0From, paths, why)) {
      writeAll(STDERR_FILENO, std::string(kProgram) + ": " + Printable(why) + "\n");
      return 2;
    }
  }
  // A deep tree holds a folder open at each level while it is walked.
  rlimit openFiles;
  // Raises the soft limit to the hard one, which needs no privilege. If it fails, the run goes on
  // with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &openFiles) == 0 && openFiles.rlim_cur < openFiles.rlim_max) {
    openFiles.rlim_cur = openFiles.rlim_max;
    setrlimit(RLIMIT_NOFILE, &openFiles);
  }
  // INT, TERM and HUP are read, not taken: the batch stops its workers and
  // removes their files before it ends. A closed standard error must not end
  // it half-way either (ignoreWriteSignals).
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
  // Blocking is what makes the signals readable from the descriptor: unblocked, they would still
  // take their default action. SFD_NONBLOCK lets stopOnSignal() look without waiting.
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  const int signals = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    writeAll(STDERR_FILENO, std::string(kProgram) + ": signalfd: " + file::errnoReason(errno) + "\n");
    return 1;
  }
  cli::ignoreWriteSignals();

  Screen early(::isatty(STDERR_FILENO) == 1);
  uint64_t emptyNames = 0;
  // An empty name is reported and dropped while the others go on. It is added to the failures
  // below, so the exit status is still 1.
  std::erase_if(paths, [&](const std::string& p) {
    if (!p.empty()) return false;
    early.line(std::string(kProgram) + ": invalid zero-length file name");
    ++emptyNames;
    return true;
  });
  Collection files = Collect(paths, options->follow, [&](std::string_view shown, std::string_view why) {
    early.line(Printable(std::string(shown) + ": " + std::string(why)));
  });
  files.failed += emptyNames;
  // Batch keeps a reference to the options, so they must outlive it.
  Batch batch(*options, std::move(files), signals);
  return batch.run();
}
