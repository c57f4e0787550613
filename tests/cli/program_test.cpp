// Runs the built program the way a file manager does and checks the one log
// line, the exit status and what happened to the output file. Each case
// runs twice: directly, and under strace, where no call of the run may be
// refused by the program's own filter (glibc takes some refusals quietly:
// one thread instead of several, UTC instead of the local time).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "program_run.hpp"
#include "startup.hpp"
#include "support/document.hpp"
#include "support/picture_tiff.hpp"
#include "support/png_reader.hpp"
#include "support/tiff_builder.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::testing::RunResult;
using ostrel::testing::messageOf;

// The parameter of the suite: it decides in runProgram whether the command is started as it is or
// through runTraced. The test bodies don't look at it, so both variants check the same
// expectations.
enum class Tracing { None, RefusedCalls };

class ProgramTest : public ostrel::testing::TempDirTest,
                    public ::testing::WithParamInterface<Tracing> {
 protected:
  // The base class sets up first, so the temporary directory is there before strace is asked for.
  // strace is needed just for the traced variant; the direct one asks for nothing.
  void SetUp() override {
    TempDirTest::SetUp();
    if (GetParam() == Tracing::RefusedCalls) OSTREL_REQUIRE_STRACE();
  }

  // Runs the program with `args`; stdin comes from `stdinFd` (or /dev/null).
  RunResult runProgram(const std::vector<std::string>& args, int stdinFd = -1,
                       const std::vector<std::string>& extraEnv = {}) const {
    return run(ostrel::testing::programCommand(args), stdinFd, extraEnv);
  }

  // Runs a command that runs the program.
  RunResult run(const std::vector<std::string>& command, int stdinFd = -1,
                const std::vector<std::string>& extraEnv = {}) const {
    if (GetParam() == Tracing::None) return ostrel::testing::runCommand(command, stdinFd, extraEnv);
    // Only failing calls, into a log beside the test's directory.
    const auto traced = ostrel::testing::runTraced(command, dir_.string() + ".strace",
                                                   /*onlyFailing=*/true, stdinFd, extraEnv);
    for (const auto& line : ostrel::testing::refusedCalls(traced.log)) {
      ADD_FAILURE() << "refused: " << line;
    }
    return traced.run;
  }
};

// The empty prefix and the lambda give names such as
// ProgramTest.NoDocumentLeavesEmptyOutput/Direct, handy for a test filter.
INSTANTIATE_TEST_SUITE_P(, ProgramTest, ::testing::Values(Tracing::None, Tracing::RefusedCalls),
                         [](const auto& info) {
                           return info.param == Tracing::None ? "Direct" : "Traced";
                         });

const std::string kFormatTail = ". Expected format: <width>x<height> (e.g., 128x128)";

TEST_P(ProgramTest, ArgumentAndSizeErrorsTouchNoFile) {
  struct Case {
    std::vector<std::string> args;  // input and output are replaced below
    std::string message;
  };
  const std::string usage = "Usage: ostrel-thumbnailer <input file> <output file> <size>";
  // The size is split at lowercase "x" and must give exactly two pieces, or the format message
  // appears: "0x10x10" gives three and is not read as hexadecimal. Two pieces, even empty ones, go
  // on to the number checks, width first, so "0x0" complains about the width. 9223372036854775808
  // is 2^63, one more than a signed 64-bit number holds. In the " 64x64" case the second space in
  // the message belongs to the piece.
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
      // The input does not exist, so getting a usage or size message instead of an open error
      // shows that the arguments are checked before a file is opened.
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

TEST_P(ProgramTest, HeightPieceEndingInNewlineEndsTheLine) {
  // The height piece is "6\n". The newline makes it invalid, not the 6, and in the log it stands
  // as the end of the line, so the message read back stops after the digit.
  RunResult run = runProgram({path("in"), path("out"), "64x6\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run), "Invalid height in size: 6");
}

TEST_P(ProgramTest, OpenErrorsNameOperationPathAndReason) {
  writeFile("empty.doc", "");
  writeFile("existing.png", "keep me");
  fs::create_directory(path("adir"));
  struct Case {
    std::string input, output, message;
  };
  // In the cases that fail on the input, the output is a file with content or a name not yet
  // taken, so opening the output too early would show in the checks after the loop. The two cases
  // with an unusable output take empty.doc, which opens, to get as far as the output.
  const std::vector<Case> cases = {
      {path("missing.doc"), path("existing.png"),
       "Failed to open input file: open " + path("missing.doc") + ": no such file or directory"},
      {"", path("existing.png"), "Failed to open input file: open : no such file or directory"},
      {path("empty.doc") + "/x", path("existing.png"),
       "Failed to open input file: open " + path("empty.doc") + "/x: not a directory"},
      {path("empty.doc"), path("adir"),
       "Failed to create output file: open " + path("adir") + ": is a directory"},
      // A directory opens read-only; refused then, it neither empties an
      // existing output nor creates a new one.
      {path("adir"), path("existing.png"),
       "Failed to open input file: open " + path("adir") + ": is a directory"},
      {path("adir") + "/", path("new.png"),
       "Failed to open input file: open " + path("adir") + "/: is a directory"},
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
  // Four of the cases name this file as output and fail on their input; a single early truncation
  // among them would leave it empty here.
  EXPECT_EQ(readFile("existing.png"), "keep me");
  EXPECT_FALSE(fs::exists(path("new.png")));
  // The program does not create missing parent directories.
  EXPECT_FALSE(fs::exists(path("nodir")));
}

TEST_P(ProgramTest, HugeSizePassesSizeChecksAndReachesOpen) {
  // 9223372036854775807 is 2^63 - 1, the largest width the number check accepts. The open error
  // shows that the pixel limit is not applied at this point; OversizedCanvasIsRefusedAfterLoading
  // meets it later, with a document that loads.
  RunResult run = runProgram({path("missing.doc"), path("out.png"), "9223372036854775807x1"});
  EXPECT_EQ(messageOf(run),
            "Failed to open input file: open " + path("missing.doc") + ": no such file or directory");
}

TEST_P(ProgramTest, NoDocumentLeavesEmptyOutput) {
  writeFile("empty.doc", "");
  writeFile("old.png", "previous thumbnail");
  // One output is new and one has content. Both end up with 0 bytes, because the output is opened
  // and emptied before the input turns out to hold no thumbnail. Arguments after the size are
  // ignored.
  for (const std::string out : {"new.png", "old.png"}) {
    RunResult run = runProgram({path("empty.doc"), path(out), "128x128", "extra", "args"});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messageOf(run), "Error generating thumbnail: no thumbnail data found in file");
    // Fatal, because file_size throws when the file is missing.
    ASSERT_TRUE(fs::exists(path(out)));
    EXPECT_EQ(fs::file_size(path(out)), 0u);
  }
  struct stat st;
  ASSERT_EQ(stat(path("new.png").c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new file must have mode 0644, which is 0666 without the masked bits.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_P(ProgramTest, PipeAsInputCannotBeMeasured) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Two bytes fit into the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(write(fds[1], "QZ", 2), 2);
  // With the write end closed, a program that did read the pipe would reach its end instead of
  // waiting forever.
  close(fds[1]);
  RunResult run = runProgram({"/dev/stdin", path("out.png"), "64x64"}, fds[0]);
  close(fds[0]);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: failed to determine input size: seek /dev/stdin: "
            "illegal seek");
  // The output was already created when measuring the input failed, so it exists and is empty.
  EXPECT_EQ(fs::file_size(path("out.png")), 0u);
}

// Writing the thumbnail over the document itself would destroy the document
// before it is read; the program refuses and leaves the file alone.
TEST_P(ProgramTest, OutputNamingTheInputIsRefusedUntouched) {
  writeFile("doc", "QZ not really a document");
  fs::create_hard_link(path("doc"), path("hardlink"));
  fs::create_symlink(path("doc"), path("symlink"));
  // The same path, a second name for the same inode, and a link that resolves to it. Comparing
  // path strings would catch just the first. The message names the output as it was given, not the
  // file it leads to.
  for (const std::string out : {"doc", "hardlink", "symlink"}) {
    RunResult run = runProgram({path("doc"), path(out), "64x64"});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(messageOf(run), "Failed to create output file: open " + path(out) +
                                  ": output file is the input file");
    EXPECT_EQ(readFile("doc"), "QZ not really a document");
  }
}

// Width and height of the PNG as libpng decodes it, or 0x0 when it does not.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  const auto decoded = ostrel::testing::decodePng(std::vector<uint8_t>(png.begin(), png.end()));
  // No case expects 0x0, so a file that cannot be decoded fails the size comparison instead of
  // needing a check of its own.
  if (!decoded.ok) return {0, 0};
  return {decoded.width, decoded.height};
}

TEST_P(ProgramTest, ThumbnailsTheSampleDocument) {
  struct Case {
    std::string output, size, reported;
    uint32_t width, height;
  };
  // The program would fail on a missing parent directory, so the test makes it.
  fs::create_directories(path("thumbs/sub"));
  // The log line gives the file name without its directories, and the size as parsed: "+064x0064"
  // is reported as 64x64, so a sign is accepted and leading zeros do not mean octal.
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

// A document whose marker follows a hole of 64 GiB: the search passes the
// hole over, as the file system reports it, rather than reading zeros for
// longer than the CPU budget allows, and the thumbnail is the sample's.
TEST_P(ProgramTest, HoleBeforeTheMarkerIsPassedOver) {
  const std::string sample = [] {
    std::ifstream in(OSTREL_SAMPLE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  writeFile("holey.ostrel", sample.substr(0, 12));
  {
    std::ofstream out(path("holey.ostrel"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff{64} << 30);
    out.write(sample.data() + 12, static_cast<std::streamsize>(sample.size() - 12));
    ASSERT_TRUE(out.good());
  }
  RunResult hole = runProgram({path("holey.ostrel"), path("hole.png"), "64x64"});
  SCOPED_TRACE(hole.err);
  EXPECT_EQ(hole.status, 0);
  RunResult plain = runProgram({OSTREL_SAMPLE, path("plain.png"), "64x64"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(readFile("hole.png"), readFile("plain.png"));
}

TEST_P(ProgramTest, OversizedCanvasIsRefusedAfterLoading) {
  // Width times height still fits in 64 bits here, so it is the limit that refuses it: 268435456
  // is 2^28, or 16384 x 16384 pixels. The output is open by then and stays behind empty.
  RunResult run = runProgram({OSTREL_SAMPLE, path("out.png"), "9223372036854775807x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: canvas of 9223372036854775807x1 pixels exceeds the "
            "limit of 268435456 pixels");
  EXPECT_EQ(fs::file_size(path("out.png")), 0u);
}

TEST_P(ProgramTest, FullDeviceReportsTheWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // /dev/full can be opened but fails every write with ENOSPC, so the error comes up while the PNG
  // is written, not when the output is opened.
  RunResult run = runProgram({OSTREL_SAMPLE, "/dev/full", "64x64"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(messageOf(run),
            "Error generating thumbnail: failed to encode output as PNG: write /dev/full: no "
            "space left on device");
}

// The program under a limit the caller sets, as a shell's `ulimit` sets it.
std::vector<std::string> underLimit(const std::string& ulimit,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> command = {"sh", "-c", ulimit + " && exec \"$0\" \"$@\"",
                                      OSTREL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Past the caller's file size limit the kernel sends SIGXFSZ, which would
// end the run without a line; ignored, the write fails as on a full disk.
TEST_P(ProgramTest, FileSizeLimitIsAWriteError) {
  const RunResult r = run(underLimit("ulimit -f 1", {OSTREL_SAMPLE, path("out.png"), "256x256"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messageOf(r), "Error generating thumbnail: failed to encode output as PNG: write " +
                              path("out.png") + ": file too large");
}

// Opening a FIFO waits for its other end: without one, a run would hang
// before its line. Each ends at once in the sentence of a file that cannot
// be used there.
TEST_P(ProgramTest, FifoWithoutItsOtherEndEndsAtOnce) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile("empty.doc", "");
  struct Case {
    std::string input, output, message;
  };
  const std::vector<Case> cases = {
      // As a pipe on standard input: it cannot be measured.
      {fifo, path("out.png"),
       "Error generating thumbnail: failed to determine input size: seek " + fifo +
           ": illegal seek"},
      {path("empty.doc"), fifo,
       "Failed to create output file: open " + fifo + ": no such device or address"},
      {fifo, fifo, "Failed to create output file: open " + fifo + ": output file is the input file"},
  };
  for (const auto& c : cases) {
    const RunResult r =
        run(ostrel::testing::within(60, ostrel::testing::programCommand({c.input, c.output, "64x64"})));
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messageOf(r), c.message);
  }
  EXPECT_EQ(fs::file_size(path("out.png")), 0u);
}

// Opened write-only, a FIFO hands its reader the whole PNG, far more than
// the pipe holds; once the reader has gone, the next write fails rather
// than feeding a pipe the program itself would be the only reader of.
TEST_P(ProgramTest, FifoOutputGoesToItsReader) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool readerStays : {true, false}) {
    SCOPED_TRACE(readerStays ? "reader stays" : "reader leaves");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string png;
    std::thread readerThread([&] {
      // Until the program opens the FIFO, a read finds no writer and so
      // the end; the reader waits for the first bytes instead.
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 60'000) != 1) {
        close(reader);
        return;
      }
      if (readerStays) {
        png = ostrel::testing::drain(reader);
        return;
      }
      char signature[8];
      [[maybe_unused]] ssize_t n = read(reader, signature, sizeof signature);
      close(reader);
    });
    const RunResult r =
        run(ostrel::testing::within(60, ostrel::testing::programCommand({OSTREL_SAMPLE, fifo, "2048x2048"})));
    readerThread.join();
    if (readerStays) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(messageOf(r), "Thumbnail generated successfully: fifo (2048x2048)");
      EXPECT_GT(png.size(), size_t{1} << 16);
      EXPECT_EQ(pngSize(png), std::make_pair(2048u, 2048u));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(messageOf(r),
                "Error generating thumbnail: failed to encode output as PNG: write " + fifo +
                    ": broken pipe");
    }
  }
}

// "YYYY/MM/DD hh:mm:ss", the time stamp of a log line.
std::string stampOf(const RunResult& run) { return run.err.substr(0, 19); }

// The stamp of a line written at `utc` (now) where the clock is `offset`
// seconds ahead of UTC.
std::string stampAt(std::time_t utc, long offset) {
  const std::time_t shifted = utc + offset;
  std::tm t{};
  gmtime_r(&shifted, &t);
  return ostrel::cli::formatLogLine(t, "").substr(0, 19);
}

// tzset reads the file TZ names, and a FIFO there would block every run
// before its line (a rule with daylight saving time and no dates reads
// "posixrules" too). Such a TZ is ignored for the system's zone: the stamp
// is the one a run without TZ writes at the same moment. A TZ that names
// no file keeps its meaning.
TEST_P(ProgramTest, TimeZoneFileThatNeverEndsIsIgnored) {
  fs::create_directories(path("zones"));
  ASSERT_EQ(mkfifo(path("zone").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("zones/posixrules").c_str(), 0600), 0);
  const std::vector<std::string> args = {OSTREL_SAMPLE, path("out.png"), "64x64"};
  const std::vector<std::vector<std::string>> fifos = {
      {"TZ=" + path("zone")},
      {"TZ=:" + path("zone")},
      {"TZ=zone", "TZDIR=" + dir_.string()},
      {"TZ=ABC5DEF", "TZDIR=" + path("zones")},
  };
  const std::vector<std::string> systemZone = {"TZ", "TZDIR"};
  for (const auto& env : fifos) {
    SCOPED_TRACE(env[0]);
    const RunResult before = ostrel::testing::runCommand(ostrel::testing::programCommand(args), -1, systemZone);
    const RunResult r = run(ostrel::testing::within(60, ostrel::testing::programCommand(args)), -1, env);
    const RunResult after = ostrel::testing::runCommand(ostrel::testing::programCommand(args), -1, systemZone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(messageOf(r), "Thumbnail generated successfully: out.png (64x64)");
    EXPECT_LE(stampOf(before), stampOf(r));
    EXPECT_LE(stampOf(r), stampOf(after));
  }
  const std::time_t start = std::time(nullptr);
  const RunResult r = run(ostrel::testing::programCommand(args), -1, {"TZ=XYZ-14"});
  const std::time_t end = std::time(nullptr);
  EXPECT_EQ(messageOf(r), "Thumbnail generated successfully: out.png (64x64)");
  EXPECT_LE(stampAt(start, 14 * 3600), stampOf(r));
  EXPECT_LE(stampOf(r), stampAt(end, 14 * 3600));
}

// A preview of noise, which the PNG writer cannot make small: upscaled to
// the largest canvas, seconds of CPU.
std::string noiseDocument() {
  using namespace ostrel::testing;
  const Picture picture{.width = 256, .height = 256, .samples = 3, .photometric = kRgb};
  std::vector<uint8_t> pixels(size_t{picture.width} * picture.height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>(pictureNoise(static_cast<uint32_t>(i), 0, 0));
  }
  const auto tiff = TiffBuilder()
                        .add(kImageWidth, kLong, {picture.width})
                        .add(kImageLength, kLong, {picture.height})
                        .add(kBitsPerSample, kShort, {8, 8, 8})
                        .add(kPhotometric, kShort, {picture.photometric})
                        .add(kSamplesPerPixel, kShort, {picture.samples})
                        .strips({std::move(pixels)})
                        .build();
  const auto document = makeDocument(tiff);
  return std::string(document.begin(), document.end());
}

// The last line of defence, whatever the document: once the run has used
// its CPU budget it ends itself with a line. The caller's lower limit (1 s,
// far below what this thumbnail takes) sets the budget here, so that the
// test need not spend the program's own.
TEST_P(ProgramTest, CpuBudgetEndsTheRunWithALine) {
  writeFile("noise.doc", noiseDocument());
  const RunResult r = run(ostrel::testing::within(
      120, underLimit("ulimit -St 1", {path("noise.doc"), "/dev/null", "16384x16384"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messageOf(r), "Error generating thumbnail: CPU time exceeds the limit of 1 s");
}

}  // namespace

// A program started with standard descriptors closed would otherwise open
// its files on them, and the log line for standard error would go into the
// output.
class ClosedStandardDescriptorsTest : public ostrel::testing::TempDirTest {};

TEST_F(ClosedStandardDescriptorsTest, OutputIsTheSameThumbnail) {
  // The reference is made with the standard descriptors left alone; the runs below must give the
  // same bytes.
  const RunResult reference =
      ostrel::testing::runCommand(ostrel::testing::programCommand({OSTREL_SAMPLE, path("ref.png"), "64x64"}));
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string expected = readFile("ref.png");
  // The last combination leaves standard error open while 0 and 1 are free for the next files
  // opened; the others close standard error too, alone or with its neighbours.
  for (const std::string closing : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-", "<&- >&-"}) {
    SCOPED_TRACE(closing);
    // Without this, a run that wrote nothing could pass on the picture left by the run before.
    fs::remove(path("out.png"));
    // The shell takes the binary as $0 and the rest as "$@", so paths need no quoting. The
    // redirections are appended as shell text, and exec puts the program in the shell's place, so
    // the status is the program's own.
    const RunResult run = ostrel::testing::runCommand(
        {"sh", "-c", "exec \"$0\" \"$@\" " + closing, OSTREL_BINARY, OSTREL_SAMPLE, path("out.png"),
         "64x64"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string output = readFile("out.png");
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not the binary contents.
    EXPECT_TRUE(output == expected) << output.size() << " bytes, expected " << expected.size();
  }
}

// A file manager that has stopped listening closes standard error's pipe:
// the one line then finds no reader, and SIGPIPE, ignored, cannot turn the
// thumbnail it has written whole into a failure.
TEST_F(ClosedStandardDescriptorsTest, VanishedStandardErrorReaderLeavesASuccess) {
  int errPipe[2];
  ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  close(errPipe[0]);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const int fds[3] = {null, null, errPipe[1]};
  int error = 0;
  const pid_t pid = ostrel::testing::startCommand(
      ostrel::testing::programCommand({OSTREL_SAMPLE, path("out.png"), "256x256"}), fds, {}, error);
  close(errPipe[1]);
  close(null);
  ASSERT_GE(pid, 0) << std::strerror(error);
  EXPECT_EQ(ostrel::testing::waitForExit(pid), 0);
  EXPECT_EQ(pngSize(readFile("out.png")), std::make_pair(256u, 256u));
}

// The CPU budget holds for every caller, however it set its own limits
// (file managers set none): never above the program's budget, never above
// a lower limit of the caller's, and the kernel's kill always later than
// the line.
class CpuBudgetTest : public ostrel::testing::TempDirTest {};

TEST_F(CpuBudgetTest, EveryCallerGetsTheBudgetOrItsOwnLowerLimit) {
  OSTREL_REQUIRE_STRACE();
  using ostrel::cli::kCpuBackstopSeconds;
  using ostrel::cli::kCpuBudgetSeconds;
  struct Case {
    std::string ulimit;
    unsigned soft, hard;
  };
  const unsigned budget = kCpuBudgetSeconds, kill = kCpuBudgetSeconds + kCpuBackstopSeconds;
  const std::vector<Case> cases = {
      {"true", budget, kill},
      {"ulimit -St 1000", budget, kill},
      {"ulimit -t 1000", budget, kill},
      {"ulimit -St 5", 5, kill},
      {"ulimit -t 5", 4, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ulimit);
    // LeakSanitizer cannot work under ptrace.
    std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=prlimit64,setrlimit",
                                        "-o", path("trace"), "-E", "LSAN_OPTIONS=detect_leaks=0",
                                        "--"};
    const auto limited = underLimit(c.ulimit, {OSTREL_SAMPLE, path("out.png"), "64x64"});
    command.insert(command.end(), limited.begin(), limited.end());
    const RunResult r = ostrel::testing::runCommand(command);
    EXPECT_EQ(messageOf(r), "Thumbnail generated successfully: out.png (64x64)");
    // The last limit set is the program's, after the shell's.
    std::string set;
    std::istringstream lines(readFile("trace"));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("RLIMIT_CPU, {");
      if (at != std::string::npos) set = line.substr(at + 12, line.find('}', at) - at - 11);
    }
    EXPECT_EQ(set, "{rlim_cur=" + std::to_string(c.soft) + ", rlim_max=" + std::to_string(c.hard) + "}");
  }
}
