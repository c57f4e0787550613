#include "confine.hpp"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

#if OSTREL_CONFINE
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#endif

namespace ostrel::cli {

int nextDescriptor() {
  // Every descriptor from the process limit on is "not open" too, so the
  // search ends.
  int fd = 0;
  while (fcntl(fd, F_GETFD) != -1 || errno != EBADF) ++fd;
  return fd;
}

#if OSTREL_CONFINE

FilterProgram filterProgram(int input, int output) {
  FilterProgram program;
  std::copy(std::begin(kFilterProgram), std::end(kFilterProgram), program.begin());
  for (unsigned short at : kInputSlots) program[at].k = static_cast<uint32_t>(input);
  for (unsigned short at : kOutputSlots) program[at].k = static_cast<uint32_t>(output);
  return program;
}

bool confine(int input, int output) {
  FilterProgram program = filterProgram(input, output);
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  // The filter asks for no_new_privs, without which an unprivileged process
  // may not load one.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // Kernels before 5.16 also turn on the speculative store bypass
  // mitigation for a filtered process, which slows decoding; it guards
  // secrets from code sandboxed in the same address space, and this process
  // holds none but the document. Kernels without the flag (before 4.17)
  // refuse it with EINVAL and keep their default; kernels without the call
  // (before 3.17) take the filter through prctl.
  auto load = [&fprog](unsigned flags) {
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog);
  };
  long loaded = load(SECCOMP_FILTER_FLAG_SPEC_ALLOW);
  if (loaded != 0 && errno == EINVAL) loaded = load(0);
  if (loaded != 0 && errno == ENOSYS) loaded = prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog);
  return loaded == 0;
}

#else

bool confine(int, int) { return false; }

#endif

}  // namespace ostrel::cli
