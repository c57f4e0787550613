// Runs the built program the way a file manager does and checks the one log
// line, the exit status and what happened to the output file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the program with `args`; stdin comes from `stdinFd` (or /dev/null).
RunResult runProgram(const std::vector<std::string>& args, int stdinFd = -1,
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
  std::vector<std::string> argStore = {OSTREL_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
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
  RunResult run;
  int rc = posix_spawn(&pid, OSTREL_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  EXPECT_EQ(rc, 0);
  run.out = drain(outPipe[0]);
  run.err = drain(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The one line: "YYYY/MM/DD hh:mm:ss " + message + exactly one newline.
std::string messageOf(const RunResult& run) {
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

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrel-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

const std::string kFormatTail = ". Expected format: <width>x<height> (e.g., 128x128)";

TEST_F(ProgramTest, ArgumentAndSizeErrorsTouchNoFile) {
  struct Case {
    std::vector<std::string> args;  // input and output are replaced below
    std::string message;
  };
  const std::string usage = "Usage: ostrel-thumbnailer <input file> <output file> <size>";
  const std::vector<Case> cases = {
      {{}, usage},
      {{"IN"}, usage},
      {{"IN", "OUT"}, usage},
      {{"IN", "OUT", "128X128"}, "Invalid size format: 128X128" + kFormatTail},
      {{"IN", "OUT", "128"}, "Invalid size format: 128" + kFormatTail},
      {{"IN", "OUT", ""}, "Invalid size format: " + kFormatTail},
      {{"IN", "OUT", "128x128x"}, "Invalid size format: 128x128x" + kFormatTail},
      {{"IN", "OUT", "1x2x3"}, "Invalid size format: 1x2x3" + kFormatTail},
      {{"IN", "OUT", "0x10x10"}, "Invalid size format: 0x10x10" + kFormatTail},
      {{"IN", "OUT", "x128"}, "Invalid width in size: "},
      {{"IN", "OUT", "x"}, "Invalid width in size: "},
      {{"IN", "OUT", "128x"}, "Invalid height in size: "},
      {{"IN", "OUT", "0x128"}, "Invalid width in size: 0"},
      {{"IN", "OUT", "-5x128"}, "Invalid width in size: -5"},
      {{"IN", "OUT", "+0x128"}, "Invalid width in size: +0"},
      {{"IN", "OUT", "0x0"}, "Invalid width in size: 0"},
      {{"IN", "OUT", "128x0"}, "Invalid height in size: 0"},
      {{"IN", "OUT", " 64x64"}, "Invalid width in size:  64"},
      {{"IN", "OUT", "64x64 "}, "Invalid height in size: 64 "},
      {{"IN", "OUT", "1_000x10"}, "Invalid width in size: 1_000"},
      {{"IN", "OUT", "6.5x10"}, "Invalid width in size: 6.5"},
      {{"IN", "OUT", "9223372036854775808x1"}, "Invalid width in size: 9223372036854775808"},
      {{"IN", "OUT", "1x99999999999999999999"}, "Invalid height in size: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "IN") a = path("missing.doc");
      if (a == "OUT") a = path("out.png");
    }
    RunResult run = runProgram(args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messageOf(run), c.message);
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
}

TEST_F(ProgramTest, HeightPieceEndingInNewlineEndsTheLine) {
  RunResult run = runProgram({path("in"), path("out"), "64x6\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run), "Invalid height in size: 6");
}

TEST_F(ProgramTest, OpenErrorsNameOperationPathAndReason) {
  writeFile("empty.doc", "");
  writeFile("existing.png", "keep me");
  fs::create_directory(path("adir"));
  struct Case {
    std::string input, output, message;
  };
  const std::vector<Case> cases = {
      {path("missing.doc"), path("existing.png"),
       "Failed to open input file: open " + path("missing.doc") + ": no such file or directory"},
      {"", path("existing.png"), "Failed to open input file: open : no such file or directory"},
      {path("empty.doc") + "/x", path("existing.png"),
       "Failed to open input file: open " + path("empty.doc") + "/x: not a directory"},
      {path("empty.doc"), path("adir"),
       "Failed to create output file: open " + path("adir") + ": is a directory"},
      {path("empty.doc"), path("nodir/out.png"),
       "Failed to create output file: open " + path("nodir/out.png") +
           ": no such file or directory"},
  };
  for (const auto& c : cases) {
    // The reasons stay English whatever the locale asks for.
    RunResult run = runProgram({c.input, c.output, "64x64"}, -1, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(messageOf(run), c.message);
  }
  EXPECT_EQ(readFile("existing.png"), "keep me");
  EXPECT_FALSE(fs::exists(path("nodir")));
}

TEST_F(ProgramTest, HugeSizePassesSizeChecksAndReachesOpen) {
  RunResult run = runProgram({path("missing.doc"), path("out.png"), "9223372036854775807x1"});
  EXPECT_EQ(messageOf(run),
            "Failed to open input file: open " + path("missing.doc") + ": no such file or directory");
}

TEST_F(ProgramTest, NoDocumentLeavesEmptyOutput) {
  writeFile("empty.doc", "");
  writeFile("old.png", "previous thumbnail");
  for (const std::string out : {"new.png", "old.png"}) {
    RunResult run = runProgram({path("empty.doc"), path(out), "128x128", "extra", "args"});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messageOf(run), "Error generating thumbnail: no thumbnail data found in file");
    ASSERT_TRUE(fs::exists(path(out)));
    EXPECT_EQ(fs::file_size(path(out)), 0u);
  }
  struct stat st;
  ASSERT_EQ(stat(path("new.png").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ProgramTest, PipeAsInputCannotBeMeasured) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "QZ", 2), 2);
  close(fds[1]);
  RunResult run = runProgram({"/dev/stdin", path("out.png"), "64x64"}, fds[0]);
  close(fds[0]);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: failed to determine input size: seek /dev/stdin: "
            "illegal seek");
  EXPECT_EQ(fs::file_size(path("out.png")), 0u);
}

// Writing the thumbnail over the document itself would destroy the document
// before it is read; the program refuses and leaves the file alone.
TEST_F(ProgramTest, OutputNamingTheInputIsRefusedUntouched) {
  writeFile("doc", "QZ not really a document");
  fs::create_hard_link(path("doc"), path("hardlink"));
  fs::create_symlink(path("doc"), path("symlink"));
  for (const std::string out : {"doc", "hardlink", "symlink"}) {
    RunResult run = runProgram({path("doc"), path(out), "64x64"});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(messageOf(run), "Failed to create output file: open " + path(out) +
                                  ": output file is the input file");
    EXPECT_EQ(readFile("doc"), "QZ not really a document");
  }
}

// Width and height from a PNG's IHDR, or 0x0 when the bytes are no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(ProgramTest, ThumbnailsTheSampleDocument) {
  struct Case {
    std::string output, size, reported;
    uint32_t width, height;
  };
  fs::create_directories(path("thumbs/sub"));
  const std::vector<Case> cases = {
      {"thumbs/sub/a.png", "128x96", "a.png (128x96)", 128, 96},
      {"b.png", "+064x0064", "b.png (64x64)", 64, 64},
      {"c.png", "1x1", "c.png (1x1)", 1, 1},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram({OSTREL_SAMPLE, path(c.output), c.size});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messageOf(run), "Thumbnail generated successfully: " + c.reported);
    EXPECT_EQ(pngSize(readFile(c.output)), std::make_pair(c.width, c.height));
  }
}

TEST_F(ProgramTest, OversizedCanvasIsRefusedAfterLoading) {
  RunResult run = runProgram({OSTREL_SAMPLE, path("out.png"), "9223372036854775807x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: canvas of 9223372036854775807x1 pixels exceeds the "
            "limit of 268435456 pixels");
  EXPECT_EQ(fs::file_size(path("out.png")), 0u);
}

TEST_F(ProgramTest, FullDeviceReportsTheWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  RunResult run = runProgram({OSTREL_SAMPLE, "/dev/full", "64x64"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: failed to encode output as PNG: write /dev/full: no "
            "space left on device");
}

}  // namespace
