// Confinement of the program once its two files are open: a seccomp filter
// after which a decoder bug can do no more than the run itself does.
#pragma once

#if OSTREL_CONFINE
#include <linux/filter.h>

#include <array>
#include <iterator>

// kFilterProgram, kInputSlots and kOutputSlots, made by make_filter.
#include "filter_program.inc"
#endif

namespace ostrel::cli {

// False in sanitizer and fuzz builds, whose runtimes make calls the filter
// refuses: there confine() does nothing.
inline constexpr bool kConfinementBuilt = OSTREL_CONFINE != 0;

// The descriptor the next open() returns: POSIX gives the lowest one not
// open, so called just before an open it names the file that open makes.
int nextDescriptor();

// Sets no_new_privs and installs a seccomp filter on the calling thread and
// every thread it starts afterwards, so call it while the process has one
// thread. From then on the process may only
//   read, pread64 and lseek on `input`;
//   write and pwrite64 on `output` and on standard error; close;
//   map memory of its own (anonymous, never a descriptor's file), unmap
//   and protect it, never executable, and advise the kernel about it with
//   MADV_DONTNEED, MADV_HUGEPAGE or MADV_POPULATE_WRITE;
//   start threads the way pthread_create does (clone3 answers ENOSYS, so
//   that glibc falls back to clone, whose flags the filter checks), wait on
//   futexes, set up a thread's signals, robust list and rseq area, and
//   return from a signal handler;
//   read the clocks; exit.
// Any other call fails with EPERM rather than ending the process. Whatever
// the rest of the run needs from the system (the time zone, the processor
// count, facts from fstat) must be settled before.
// True when the filter is in force; false when the build leaves it out or
// the kernel cannot load it, and the process then goes on unconfined.
bool confine(int input, int output);

#if OSTREL_CONFINE
using FilterProgram = std::array<sock_filter, std::size(kFilterProgram)>;

// The BPF program confine() loads for these descriptors: the one made at
// build time with the descriptors written into their slots.
FilterProgram filterProgram(int input, int output);
#endif

}  // namespace ostrel::cli
