// The confinement's seccomp filter as libseccomp rules. Only the build (which
// turns them into the program's BPF, see make_filter.cpp) and the tests link
// this and libseccomp; the program loads the BPF itself.
#pragma once

#include <seccomp.h>

namespace ostrel::cli {

// A filter allowing what confine() documents for descriptors `input` and
// `output`, with every attribute set; nullptr when libseccomp fails. The
// caller releases it with seccomp_release.
scmp_filter_ctx makeFilter(int input, int output);

}  // namespace ostrel::cli
