#include "filter_rules.hpp"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace ostrel::cli {
namespace {

// What glibc's pthread_create asks clone (or clone3) for: a thread sharing
// everything with this process, never a new process.
constexpr uint32_t kThreadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                       CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// The kernel reads descriptors and clone flags as 32-bit values, so the
// filter compares the lower half of the argument and ignores the upper.
scmp_arg_cmp lowerHalfIs(unsigned arg, uint32_t value) {
  return scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, 0xFFFFFFFF, value};
}

scmp_arg_cmp lacksBits(unsigned arg, uint64_t bits) {
  return scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, bits, 0};
}

// A call allowed when every condition holds.
struct Rule {
  int call;
  std::vector<scmp_arg_cmp> conditions;
};

// madvise with one advice value. The program gives three: glibc hands a
// freed thread stack or heap back with MADV_DONTNEED, and base/memory.cpp
// asks for huge pages and faults buffers in at once. Other advice reaches
// beyond the process's own memory (MADV_REMOVE punches holes in a file
// mapped shared), so it is refused.
scmp_arg_cmp adviceIs(int advice) { return lowerHalfIs(2, static_cast<uint32_t>(advice)); }

bool addRules(scmp_filter_ctx filter, int input, int output) {
  const scmp_arg_cmp fromInput = lowerHalfIs(0, static_cast<uint32_t>(input));
  const scmp_arg_cmp toOutput = lowerHalfIs(0, static_cast<uint32_t>(output));
  const scmp_arg_cmp toStderr = lowerHalfIs(0, STDERR_FILENO);
  const scmp_arg_cmp notExecutable = lacksBits(2, PROT_EXEC);
  // Only memory of its own: a mapping of a descriptor would reach the
  // input, or a file a parent left open read-write, past the read and write
  // checks. malloc and pthread_create map with MAP_ANONYMOUS and fd -1.
  const scmp_arg_cmp anonymous = scmp_arg_cmp{3, SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS};
  const scmp_arg_cmp noDescriptor = lowerHalfIs(4, 0xFFFFFFFF);
  // Names are libseccomp's, resolved for the architecture built for; a name
  // the architecture lacks (mmap2 and the *64 time calls exist on 32-bit
  // ones only) adds nothing.
  const Rule rules[] = {
      {SCMP_SYS(read), {fromInput}},
      {SCMP_SYS(pread64), {fromInput}},
      {SCMP_SYS(lseek), {fromInput}},
      {SCMP_SYS(_llseek), {fromInput}},
      {SCMP_SYS(write), {toOutput}},
      {SCMP_SYS(write), {toStderr}},
      {SCMP_SYS(pwrite64), {toOutput}},
      {SCMP_SYS(pwrite64), {toStderr}},
      {SCMP_SYS(close), {}},
      {SCMP_SYS(mmap), {notExecutable, anonymous, noDescriptor}},
      {SCMP_SYS(mmap2), {notExecutable, anonymous, noDescriptor}},
      {SCMP_SYS(mprotect), {notExecutable}},
      {SCMP_SYS(munmap), {}},
      {SCMP_SYS(mremap), {}},
      {SCMP_SYS(brk), {}},
      {SCMP_SYS(madvise), {adviceIs(MADV_DONTNEED)}},
      {SCMP_SYS(madvise), {adviceIs(MADV_HUGEPAGE)}},
#ifdef MADV_POPULATE_WRITE
      {SCMP_SYS(madvise), {adviceIs(MADV_POPULATE_WRITE)}},
#endif
      {SCMP_SYS(clone), {lowerHalfIs(0, kThreadCloneFlags)}},
      {SCMP_SYS(futex), {}},
      {SCMP_SYS(futex_time64), {}},
      {SCMP_SYS(set_robust_list), {}},
      {SCMP_SYS(rseq), {}},
      {SCMP_SYS(rt_sigaction), {}},
      {SCMP_SYS(rt_sigprocmask), {}},
      // The CPU limit's handler returns when the run is already ending.
      {SCMP_SYS(rt_sigreturn), {}},
      {SCMP_SYS(sigreturn), {}},
      {SCMP_SYS(sched_yield), {}},
      {SCMP_SYS(sched_getaffinity), {}},
      {SCMP_SYS(clock_gettime), {}},
      {SCMP_SYS(clock_gettime64), {}},
      {SCMP_SYS(clock_getres), {}},
      {SCMP_SYS(clock_getres_time64), {}},
      {SCMP_SYS(gettimeofday), {}},
      {SCMP_SYS(time), {}},
      {SCMP_SYS(exit), {}},
      {SCMP_SYS(exit_group), {}},
  };
  for (const Rule& rule : rules) {
    const auto count = static_cast<unsigned>(rule.conditions.size());
    if (seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, rule.call, count,
                               rule.conditions.data()) != 0) {
      return false;
    }
  }
  // glibc tries clone3 first and takes ENOSYS, as from an older kernel, for
  // "use clone": clone3 passes its flags in memory, where no filter sees them.
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
}

}  // namespace

scmp_filter_ctx makeFilter(int input, int output) {
  // Refusing rather than killing: a call the run makes in some corner that
  // this list misses ends in an error line, never in what a file manager
  // shows as a crash. Calls through another architecture's numbering (int
  // 0x80 on x86-64) are refused the same way.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return nullptr;
  // The calls as a binary tree rather than a list: the kernel runs fewer
  // instructions on every call, and loading the filter takes about half as
  // long.
  if (seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) != 0 ||
      seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0 || !addRules(filter, input, output)) {
    seccomp_release(filter);
    return nullptr;
  }
  return filter;
}

}  // namespace ostrel::cli
