// Runs the built program from tests, directly or under a wrapper command
// such as strace, and reads back its one log line.
#pragma once

#include <fcntl.h>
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

// Runs `command`, its first word looked up in PATH when it has no slash,
// with stdin from `stdinFd` (or /dev/null) and `extraEnv` added to the
// environment. A command that cannot start gives status 127 and says why on
// err.
inline RunResult runCommand(const std::vector<std::string>& command, int stdinFd = -1,
                            const std::vector<std::string>& extraEnv = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argStore = command;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult run;
  run.out = drain(outPipe[0]);
  run.err = drain(errPipe[0]);
  if (rc != 0) {
    run.status = 127;
    run.err = command[0] + " could not start: " + std::strerror(rc);
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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
