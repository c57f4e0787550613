// Runs the built program from tests, directly or under a wrapper command
// such as strace, and reads back its one log line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace ostrel::testing {

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out;
  std::string err;
};

inline std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The environment of this process with `changes` made: "NAME=value" sets
// NAME, replacing what this process has (the C library reads the first of
// two), and a bare "NAME" removes it.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool changed = false;
    for (const auto& change : changes) changed = changed || nameOf(change) == nameOf(entry);
    if (!changed) env.push_back(entry);
  }
  for (const auto& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// Starts `command`, its first word looked up in PATH when it has no slash,
// on descriptors 0, 1 and 2 from `fds` and with `envChanges` made to the
// environment (see environmentWith). The signals the program sets up start
// at their defaults, whatever the test runner left ignored, so that a run
// shows what the program does about them. Returns the process id, or -1
// with the reason in `error`.
inline pid_t startCommand(const std::vector<std::string>& command, const int (&fds)[3],
                          const std::vector<std::string>& envChanges, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, fds[fd], fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGXCPU}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argStore = command;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environmentWith(envChanges);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The exit status of a started command; -1 when a signal ended it.
inline int waitForExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `command` (see startCommand) with stdin from `stdinFd` (or
// /dev/null), and reads back what it writes on standard output and error.
// A command that cannot start gives status 127 and says why on err.
inline RunResult runCommand(const std::vector<std::string>& command, int stdinFd = -1,
                            const std::vector<std::string>& extraEnv = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  const int nullFd = stdinFd >= 0 ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int fds[3] = {stdinFd >= 0 ? stdinFd : nullFd, outPipe[1], errPipe[1]};
  int error = 0;
  const pid_t pid = startCommand(command, fds, extraEnv, error);
  if (nullFd >= 0) close(nullFd);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult run;
  run.out = drain(outPipe[0]);
  run.err = drain(errPipe[0]);
  if (pid < 0) {
    run.status = 127;
    run.err = command[0] + " could not start: " + std::strerror(error);
    return run;
  }
  run.status = waitForExit(pid);
  return run;
}

// `command` ended with SIGKILL after `seconds`, for a run that must not
// hang: coreutils' timeout then exits with 137.
inline std::vector<std::string> within(int seconds, const std::vector<std::string>& command) {
  std::vector<std::string> limited = {"timeout", "-s", "KILL", std::to_string(seconds)};
  limited.insert(limited.end(), command.begin(), command.end());
  return limited;
}

// The program with `args`, as a command line.
inline std::vector<std::string> programCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command = {OSTREL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The one line: "YYYY/MM/DD hh:mm:ss " + message + exactly one newline.
inline std::string messageOf(const RunResult& run) {
  const std::string& e = run.err;
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  bool ok = e.size() > shape.size();
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? (e[i] >= '0' && e[i] <= '9') : e[i] == shape[i];
  }
  if (!ok) return "<malformed: " + e + ">";
  std::string message = e.substr(shape.size());
  if (message.back() != '\n') return "<no newline: " + e + ">";
  message.pop_back();
  return message;
}

// Whether strace can trace here. Missing, it fails the calling test: the
// package lists install it. Where tracing is not allowed (no ptrace in a
// container, for one), the caller skips with the reason.
struct StraceCheck {
  bool installed = false;
  bool traces = false;
  std::string reason;
};

inline const StraceCheck& straceCheck() {
  static const StraceCheck check = [] {
    const RunResult run = runCommand({"strace", "-qq", "-o", "/dev/null", "--", "/bin/true"});
    StraceCheck result;
    result.installed = run.status != 127;
    result.traces = run.status == 0;
    result.reason = run.err;
    return result;
  }();
  return check;
}

// In a test or its SetUp: fails without strace, skips where it cannot trace.
#define OSTREL_REQUIRE_STRACE()                                                               \
  do {                                                                                        \
    const auto& strace = ::ostrel::testing::straceCheck();                                    \
    if (!strace.installed) FAIL() << "strace is not installed (tools/packages.txt lists it)"; \
    if (!strace.traces) GTEST_SKIP() << "strace cannot trace here: " << strace.reason;        \
  } while (0)

// Runs `command` under `strace -f`, only failing calls logged when
// `onlyFailing` (-Z), and returns the run and the log, read from `logPath`
// and removed. LeakSanitizer cannot work under ptrace, so a sanitizer
// build's traced runs leave leak checks to its direct ones.
struct TracedRun {
  RunResult run;
  std::string log;
};

inline TracedRun runTraced(const std::vector<std::string>& command, const std::string& logPath,
                           bool onlyFailing, int stdinFd = -1,
                           const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", logPath,
                                     "-E", "LSAN_OPTIONS=detect_leaks=0"};
  if (onlyFailing) traced.push_back("-Z");
  traced.push_back("--");
  traced.insert(traced.end(), command.begin(), command.end());
  TracedRun result;
  result.run = runCommand(traced, stdinFd, extraEnv);
  std::ifstream in(logPath, std::ios::binary);
  result.log.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(logPath);
  return result;
}

// The lines of an `strace -f -Z` log that show a call refused as a filter
// refuses: EPERM, or ENOSYS from any call but clone3, which the program's
// filter answers with ENOSYS on purpose.
inline std::vector<std::string> refusedCalls(const std::string& log) {
  std::vector<std::string> refused;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool clone3 =
        line.find("clone3(") != line.npos || line.find("clone3 resumed") != line.npos;
    if (line.find("= -1 EPERM") != line.npos ||
        (line.find("= -1 ENOSYS") != line.npos && !clone3)) {
      refused.push_back(line);
    }
  }
  return refused;
}

// A fresh directory for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel-cli-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeFile(const std::string& name, std::string_view content) const {
    std::ofstream(path(name), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

}  // namespace ostrel::testing
