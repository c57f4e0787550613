// without_seccomp COMMAND [ARG...]
//
// Runs COMMAND as on a kernel without seccomp: seccomp() fails with ENOSYS
// and prctl(PR_SET_SECCOMP) with EINVAL, as they do there; every other call
// is left alone. Exits 126 when its own filter cannot be loaded, 127 when
// COMMAND cannot be run.
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return 126;
  const scmp_arg_cmp setSeccomp{0, SCMP_CMP_EQ, PR_SET_SECCOMP, 0};
  const bool loaded = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0) == 0 &&
                      seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                                             &setSeccomp) == 0 &&
                      seccomp_load(filter) == 0;
  seccomp_release(filter);
  if (!loaded) return 126;
  execv(argv[1], argv + 1);
  return 127;
}
