// The confinement: what it refuses in a forked child, what the confined
// program still does (worker threads, every container and codec) and what
// it does not change (outcomes when the kernel cannot load the filter).
#include "confine.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/bpf_common.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#if OSTREL_CONFINE
#include "filter_rules.hpp"
#endif
#include "program_run.hpp"
#include "selector.hpp"
#include "support/files.hpp"
#include "support/document.hpp"
#include "support/tiff_builder.hpp"

namespace ostrel::cli {
namespace {

using ostrel::testing::RunResult;
using ostrel::testing::messageOf;

bool kernelHasSeccomp() { return prctl(PR_GET_SECCOMP) >= 0 || errno != EINVAL; }

// 0 when the call succeeded, else its errno.
int outcome(long rc) { return rc < 0 ? errno : 0; }

// Descriptors the child holds when it confines itself: the two the filter
// names, a second descriptor for each of the same files, which it must
// refuse all the same, and a file open read-write, as a parent may leave
// one open.
struct Descriptors {
  int input, output, inputCopy, outputCopy, spare;
};

int readByte(int fd) {
  char c;
  return outcome(read(fd, &c, 1));
}

int preadByte(int fd) {
  char c;
  return outcome(pread(fd, &c, 1, 0));
}

int statFile(int fd) {
  struct stat st;
  return outcome(fstat(fd, &st));
}

int startThread(int (*body)()) {
  int result = -1;
  try {
    std::thread([&] { result = body(); }).join();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return result;
}

int openFile() { return outcome(syscall(SYS_openat, AT_FDCWD, "/etc/hostname", O_RDONLY)); }

int forkProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);  // only when the filter let it through
  return pid < 0 ? errno : 0;
}

int mapMemory(int prot) {
  void* page = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? errno : 0;
}

int mapFile(int fd, int prot, int flags) {
  void* page = mmap(nullptr, 4096, prot, flags, fd, 0);
  return page == MAP_FAILED ? errno : 0;
}

int adviseMemory(int advice) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  return outcome(madvise(page, 4096, advice));
}

int makeExecutable() {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  return outcome(mprotect(page, 4096, PROT_READ | PROT_EXEC));
}

int runTrue() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  return outcome(execve("/bin/true", argv, environ));
}

// A probe's expected outcome where the kernel's own answer varies with its
// version and configuration (huge pages, MADV_POPULATE_WRITE from 5.14): any
// but the filter's EPERM.
constexpr int kNotRefused = -2;

struct Probe {
  const char* what;
  int expected;  // 0 where the run needs the call to work, kNotRefused, else the errno
  int (*call)(const Descriptors& fds);
};

using D = const Descriptors&;
const Probe kProbes[] = {
    // What the run needs.
    {"read the input", 0, [](D d) { return readByte(d.input); }},
    {"pread the input", 0, [](D d) { return preadByte(d.input); }},
    {"seek the input", 0, [](D d) { return outcome(lseek(d.input, 0, SEEK_END)); }},
    {"write the output", 0, [](D d) { return outcome(write(d.output, "", 0)); }},
    {"write standard error", 0, [](D) { return outcome(write(2, "", 0)); }},
    {"map memory", 0, [](D) { return mapMemory(PROT_READ | PROT_WRITE); }},
    {"start a thread", 0, [](D) { return startThread([] { return 0; }); }},
    {"advise MADV_DONTNEED", 0, [](D) { return adviseMemory(MADV_DONTNEED); }},
    {"advise MADV_HUGEPAGE", kNotRefused, [](D) { return adviseMemory(MADV_HUGEPAGE); }},
#ifdef MADV_POPULATE_WRITE
    {"advise MADV_POPULATE_WRITE", kNotRefused,
     [](D) { return adviseMemory(MADV_POPULATE_WRITE); }},
#endif
    // The filter checks descriptors, not files.
    {"read another descriptor", EPERM, [](D d) { return readByte(d.inputCopy); }},
    {"write another descriptor", EPERM, [](D d) { return outcome(write(d.outputCopy, "x", 1)); }},
    // What a compromised decoder would want.
    {"openat", EPERM, [](D) { return openFile(); }},
    {"openat from a worker thread", EPERM, [](D) { return startThread(openFile); }},
    {"fstat", EPERM, [](D d) { return statFile(d.input); }},
    {"socket", EPERM, [](D) { return outcome(socket(AF_UNIX, SOCK_STREAM, 0)); }},
    {"fork", EPERM, [](D) { return forkProcess(); }},
    {"map executable memory", EPERM, [](D) { return mapMemory(PROT_READ | PROT_EXEC); }},
    {"make memory executable", EPERM, [](D) { return makeExecutable(); }},
    // A mapping would read the input, or write a file, past the read and
    // write checks.
    {"map the input", EPERM, [](D d) { return mapFile(d.input, PROT_READ, MAP_PRIVATE); }},
    {"map the input, claiming anonymous", EPERM,
     [](D d) { return mapFile(d.input, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS); }},
    {"map a read-write file shared", EPERM,
     [](D d) { return mapFile(d.spare, PROT_READ | PROT_WRITE, MAP_SHARED); }},
    {"advise MADV_REMOVE", EPERM, [](D) { return adviseMemory(MADV_REMOVE); }},
    {"advise MADV_DONTFORK", EPERM, [](D) { return adviseMemory(MADV_DONTFORK); }},
    {"execve", EPERM, [](D) { return runTrue(); }},
};
constexpr size_t kProbeCount = std::size(kProbes);

constexpr int kNotConfined = 3;  // the child's exit status when confine() fails

TEST(Confine, RefusesWhatTheRunDoesNotNeed) {
  if (!kConfinementBuilt) GTEST_SKIP() << "this build leaves confinement out (sanitizers)";
  if (!kernelHasSeccomp()) GTEST_SKIP() << "the kernel has no seccomp";
  // The child reports through the output descriptor, the one it may write.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const int input = open(OSTREL_SAMPLE, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  // A page of a file that the child could map, were mapping allowed.
  const int spare = memfd_create("spare", MFD_CLOEXEC);
  ASSERT_GE(spare, 0);
  ASSERT_EQ(ftruncate(spare, 4096), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    const Descriptors fds{input, report[1], dup(input), dup(report[1]), spare};
    if (!confine(fds.input, fds.output)) _exit(kNotConfined);
    std::array<int, kProbeCount> results{};
    for (size_t i = 0; i < kProbeCount; ++i) results[i] = kProbes[i].call(fds);
    const bool sent = write(fds.output, results.data(), sizeof results) == sizeof results;
    _exit(sent ? 0 : 4);
  }
  close(report[1]);
  close(input);
  close(spare);
  const std::string sent = ostrel::testing::drain(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), kNotConfined) << "the kernel did not load the filter";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::array<int, kProbeCount> results{};
  ASSERT_EQ(sent.size(), sizeof results);
  std::memcpy(results.data(), sent.data(), sizeof results);
  for (size_t i = 0; i < kProbeCount; ++i) {
    if (kProbes[i].expected == kNotRefused) {
      EXPECT_NE(results[i], EPERM) << kProbes[i].what;
    } else {
      EXPECT_EQ(results[i], kProbes[i].expected)
          << kProbes[i].what << ": " << std::strerror(results[i]);
    }
  }
}

#if OSTREL_CONFINE
// What libseccomp makes of the filter's rules for these descriptors, here
// and now; empty when it fails.
std::vector<sock_filter> libseccompProgram(int input, int output) {
  std::vector<sock_filter> program;
  scmp_filter_ctx filter = makeFilter(input, output);
  if (filter == nullptr) return program;
  const int fd = memfd_create("filter", MFD_CLOEXEC);
  if (fd >= 0 && seccomp_export_bpf(filter, fd) == 0) {
    const off_t size = lseek(fd, 0, SEEK_END);
    program.resize(static_cast<size_t>(size) / sizeof(sock_filter));
    if (pread(fd, program.data(), size, 0) != size) program.clear();
  }
  if (fd >= 0) close(fd);
  seccomp_release(filter);
  return program;
}

// What a classic BPF program answers for one call: the action word, or
// nullopt when it uses an instruction this reader does not know.
std::optional<uint32_t> verdict(std::span<const sock_filter> program, const seccomp_data& call) {
  uint32_t a = 0;
  for (size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& f = program[pc];
    switch (f.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (f.k > sizeof call - 4 || f.k % 4 != 0) return std::nullopt;
        std::memcpy(&a, reinterpret_cast<const char*>(&call) + f.k, 4);
        break;
      case BPF_ALU | BPF_AND | BPF_K: a &= f.k; break;
      case BPF_JMP | BPF_JEQ | BPF_K: pc += a == f.k ? f.jt : f.jf; break;
      case BPF_JMP | BPF_JGT | BPF_K: pc += a > f.k ? f.jt : f.jf; break;
      case BPF_JMP | BPF_JGE | BPF_K: pc += a >= f.k ? f.jt : f.jf; break;
      case BPF_JMP | BPF_JSET | BPF_K: pc += (a & f.k) != 0 ? f.jt : f.jf; break;
      case BPF_JMP | BPF_JA: pc += f.k; break;
      case BPF_RET | BPF_K: return f.k;
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // ran off the end
}

// The program loads the BPF made at build time with its descriptors written
// in. For the descriptors a run gets while its standard streams are open,
// that must be, instruction for instruction, what libseccomp makes from the
// same rules on this machine. For an output below 3 (a run started with
// standard streams closed) libseccomp orders or merges the output's write
// check with standard error's differently; there the two programs must give
// the same answer to every call.
TEST(FilterProgram, IsWhatLibseccompMakesAtRunTime) {
  struct Pair {
    int input, output;
  };
  const Pair pairs[] = {{3, 4},       {2, 3},       {0, 3},           {5, 9},
                        {1023, 1024}, {65535, 65536}, {INT_MAX, 3},   {4, INT_MAX},
                        {INT_MAX - 1, INT_MAX},     {0, 1},           {1, 0},
                        {0, 2},       {3, 2}};
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(std::to_string(pair.input) + ", " + std::to_string(pair.output));
    const std::vector<sock_filter> expected = libseccompProgram(pair.input, pair.output);
    ASSERT_FALSE(expected.empty()) << "libseccomp made no program";
    const FilterProgram loaded = filterProgram(pair.input, pair.output);
    if (pair.output > STDERR_FILENO) {
      ASSERT_EQ(loaded.size(), expected.size());
      for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_TRUE(loaded[i].code == expected[i].code && loaded[i].jt == expected[i].jt &&
                    loaded[i].jf == expected[i].jf && loaded[i].k == expected[i].k)
            << "instruction " << i << ": loaded {" << loaded[i].code << ", "
            << int{loaded[i].jt} << ", " << int{loaded[i].jf} << ", " << loaded[i].k
            << "}, libseccomp {" << expected[i].code << ", " << int{expected[i].jt} << ", "
            << int{expected[i].jf} << ", " << expected[i].k << "}";
      }
      continue;
    }
    // Every call number, through this architecture and another, with the
    // descriptors, clone flags, protections, advice and mapping flags the
    // rules look at.
    const uint64_t firstArgs[] = {static_cast<uint64_t>(pair.input),
                                  static_cast<uint64_t>(pair.output),
                                  STDERR_FILENO,
                                  7,
                                  uint64_t{1} << 32 | static_cast<uint64_t>(pair.output),
                                  CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                      CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                      CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID};
    const uint64_t thirdArgs[] = {PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC, MADV_DONTNEED,
                                  MADV_REMOVE};
    const uint64_t fourthArgs[] = {MAP_PRIVATE | MAP_ANONYMOUS, MAP_SHARED};
    const uint64_t fifthArgs[] = {~uint64_t{0}, static_cast<uint64_t>(pair.input)};
    const uint32_t arches[] = {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64};
    const uint32_t native = expected[1].k;  // what the program's first test compares with
    for (uint32_t arch : {native, arches[0], arches[1], arches[2]}) {
      for (int nr = 0; nr < 512; ++nr) {
        for (uint64_t first : firstArgs) {
          for (uint64_t third : thirdArgs) {
            for (uint64_t fourth : fourthArgs) {
              for (uint64_t fifth : fifthArgs) {
                seccomp_data call{};
                call.nr = nr;
                call.arch = arch;
                call.args[0] = first;
                call.args[2] = third;
                call.args[3] = fourth;
                call.args[4] = fifth;
                const auto ours = verdict(loaded, call);
                const auto theirs = verdict(expected, call);
                ASSERT_TRUE(ours && theirs) << "an instruction the reader does not know";
                if (*ours != *theirs) {
                  ADD_FAILURE() << "call " << nr << " arch " << arch << " args " << first << ", "
                                << third << ", " << fourth << ", " << fifth << ": " << *ours
                                << " against " << *theirs;
                }
              }
            }
          }
        }
      }
    }
  }
}
#endif

// A preview large enough that resampling it to 1024x1024 splits each pass
// over the worker threads: 2000x1500 RGB, uncompressed.
std::string largeDocument() {
  using namespace ostrel::testing;
  constexpr uint32_t kWidth = 2000, kHeight = 1500;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  const auto tiff = TiffBuilder()
                        .add(kImageWidth, kLong, {kWidth})
                        .add(kImageLength, kLong, {kHeight})
                        .add(kBitsPerSample, kShort, {8, 8, 8})
                        .add(kPhotometric, kShort, {2})
                        .add(kSamplesPerPixel, kShort, {3})
                        .strips({std::move(pixels)})
                        .build();
  const auto document = makeDocument(tiff, {0x10, 0x20, 0x30, 0});
  return std::string(document.begin(), document.end());
}

// What a full `strace -f` log of one run shows about its threads.
struct ThreadTrace {
  RunResult run;
  bool threadStarted = false;  // a clone or clone3 returned a thread id
  bool clone3Refused = false;  // a clone3 answered ENOSYS
  std::vector<std::string> refused;
};

ThreadTrace traceThreads(const std::vector<std::string>& command, const std::string& log) {
  const auto traced = ostrel::testing::runTraced(command, log, /*onlyFailing=*/false);
  ThreadTrace trace;
  trace.run = traced.run;
  trace.refused = ostrel::testing::refusedCalls(traced.log);
  std::istringstream lines(traced.log);
  for (std::string line; std::getline(lines, line);) {
    // "PID  clone3(...) = R", or "PID  <... clone resumed>...) = R" when
    // another thread's call came between.
    const size_t at = line.find_first_not_of("0123456789 ");
    if (at == std::string::npos) continue;
    const std::string_view call = std::string_view(line).substr(at);
    if (!call.starts_with("clone") && !call.starts_with("<... clone")) continue;
    const size_t equals = line.rfind(" = ");
    if (equals == std::string::npos) continue;  // unfinished: its result follows
    const std::string_view result = std::string_view(line).substr(equals + 3);
    if (result.starts_with("-1 ENOSYS")) trace.clone3Refused = true;
    if (!result.empty() && result[0] >= '1' && result[0] <= '9') trace.threadStarted = true;
  }
  return trace;
}

class ConfinedProgram : public ostrel::testing::TempDirTest {};

// pthread_create tries clone3 first, which the filter answers ENOSYS so that
// glibc falls back to clone; a refusal there would leave the run quietly on
// one thread.
TEST_F(ConfinedProgram, LargePreviewStartsWorkerThreads) {
  OSTREL_REQUIRE_STRACE();
  if (MachineWorkers() < 2) GTEST_SKIP() << "one processor: the program starts no worker thread";
  writeFile("large.doc", largeDocument());
  const ThreadTrace trace = traceThreads(
      ostrel::testing::programCommand({path("large.doc"), path("out.png"), "1024x1024"}),
      path("trace"));
  EXPECT_EQ(trace.run.status, 0);
  EXPECT_EQ(messageOf(trace.run), "Thumbnail generated successfully: out.png (1024x1024)");
  EXPECT_TRUE(trace.threadStarted);
  EXPECT_EQ(trace.clone3Refused, kConfinementBuilt);
  for (const auto& line : trace.refused) ADD_FAILURE() << "refused: " << line;
}

// The extract target's seeds hold both containers and previews of every
// codec (stored, LZW, Deflate, CCITT, JPEG): none of them, decoded confined,
// makes a call the filter refuses, as a codec asking the system for
// something on first use would.
TEST_F(ConfinedProgram, SeedDocumentsMakeNoRefusedCall) {
  OSTREL_REQUIRE_STRACE();
  int thumbnails = 0;
  for (const auto& seed : std::filesystem::directory_iterator(std::filesystem::path(OSTREL_SEEDS) / "extract")) {
    // The document follows the target's selector bytes.
    const std::vector<uint8_t> bytes = ostrel::testing::readFile(seed.path());
    ASSERT_GE(bytes.size(), ostrel::fuzz::ExtractChoice::kBytes);
    ASSERT_TRUE(ostrel::testing::writeFile(path("seed.doc"),
                                           std::span(bytes).subspan(ostrel::fuzz::ExtractChoice::kBytes)));
    const auto traced = ostrel::testing::runTraced(
        ostrel::testing::programCommand({path("seed.doc"), path("out.png"), "300x300"}), path("trace"),
        /*onlyFailing=*/true);
    for (const auto& line : ostrel::testing::refusedCalls(traced.log)) {
      ADD_FAILURE() << seed.path() << " refused: " << line;
    }
    if (traced.run.status == 0) ++thumbnails;
  }
  // Some seeds reach the decoders, not only the container checks.
  EXPECT_GT(thumbnails, 0);
}

#if OSTREL_CONFINE
// Where the kernel cannot load the filter the program runs unconfined, and
// every outcome is the one the confined program gives: message, status and
// output bytes, with no extra line.
TEST_F(ConfinedProgram, KernelWithoutSeccompGivesTheSameOutcomes) {
  OSTREL_REQUIRE_STRACE();
  writeFile("large.doc", largeDocument());
  writeFile("empty.doc", "");
  struct Case {
    std::string input, size;
    bool threads;  // starts worker threads where there are two processors
  };
  const bool several = MachineWorkers() >= 2;
  const Case cases[] = {
      {OSTREL_SAMPLE, "256x256", false},
      {path("large.doc"), "1024x1024", several},
      {path("empty.doc"), "64x64", false},
  };
  std::filesystem::create_directories(path("confined"));
  std::filesystem::create_directories(path("unconfined"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult confined = ostrel::testing::runCommand(
        ostrel::testing::programCommand({c.input, path("confined/out.png"), c.size}));
    // without_seccomp answers seccomp() with ENOSYS and prctl(PR_SET_SECCOMP)
    // with EINVAL, as a kernel without seccomp does.
    std::vector<std::string> command =
        ostrel::testing::programCommand({c.input, path("unconfined/out.png"), c.size});
    command.insert(command.begin(), OSTREL_WITHOUT_SECCOMP);
    const ThreadTrace unconfined = traceThreads(command, path("trace"));
    EXPECT_EQ(unconfined.run.status, confined.status);
    EXPECT_EQ(unconfined.run.out, "");
    EXPECT_EQ(messageOf(unconfined.run), messageOf(confined));
    EXPECT_EQ(readFile("unconfined/out.png"), readFile("confined/out.png"));
    // Unconfined indeed: glibc's clone3 is not refused.
    EXPECT_FALSE(unconfined.clone3Refused);
    if (c.threads) {
      EXPECT_TRUE(unconfined.threadStarted);
    }
  }
}
#endif

}  // namespace
}  // namespace ostrel::cli
