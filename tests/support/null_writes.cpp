/*
 * Runs a test body in a forked child whose write() calls a seccomp filter answers with 0. An
 * installed filter cannot be taken off again, so the fork keeps it out of the test program. The
 * parent waits and folds the exit code or the ending signal into one number; off Linux the body
 * does not run.
 */
#include "null_writes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace vesk::test {
namespace {

#if defined(__linux__)
bool writes_move_nothing() {
  // A call other than write jumps 3 ahead to ALLOW; descriptors 0 to 2 end there too, so messages
  // still get out.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // "no error" with a result of 0
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // An unprivileged process may install a filter only once no_new_privs is set, hence the order.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
#endif

}  // namespace

int run_with_writes_moving_nothing(const std::function<bool()>& body) {
#if defined(__linux__)
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!writes_move_nothing()) ::_exit(3);
    ::alarm(5);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // A body stopped by the alarm gives 128 + 14 = 142.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#else
  (void)body;
  return -1;
#endif
}

}  // namespace vesk::test
