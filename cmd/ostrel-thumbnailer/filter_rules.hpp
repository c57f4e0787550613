// The confinement's seccomp filter as libseccomp rules. Only the build (which
// turns them into the program's BPF, see make_filter.cpp) and the tests link
// this and libseccomp; the program loads the BPF itself.
#pragma once

#include <seccomp.h>

namespace ostrel::cli {

// A filter allowing what confine() documents for descriptors `input` and
// `output`; nullptr when libseccomp fails. The caller releases it with
// seccomp_release. How the filter is loaded (no_new_privs, the speculative
// store bypass flag) is confine()'s, and no part of the BPF.
scmp_filter_ctx makeFilter(int input, int output);

}  // namespace ostrel::cli
