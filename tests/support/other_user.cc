/*
 * Runs a callback as "nobody" when the process is root, in a forked child that drops its groups
 * and ids first; otherwise the child keeps the caller's ids. The parent waits, retrying on EINTR,
 * and returns the child's exit code.
 */
#include "support/other_user.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tess_test {

namespace {

const passwd* Nobody() { return getuid() == 0 ? getpwnam("nobody") : nullptr; }

}  // namespace

bool CanBecomeAnotherUser() { return Nobody() != nullptr; }

uid_t AnotherUid() {
  const passwd* nobody = Nobody();
  return nobody ? nobody->pw_uid : getuid();
}

int RunAsAnotherUser(const std::function<int()>& body) {
  const passwd* nobody = Nobody();
  const uid_t uid = nobody ? nobody->pw_uid : getuid();
  const gid_t gid = nobody ? nobody->pw_gid : getgid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and gid change before uid, since after setuid they can no longer be changed; any
    // failure exits with 125.
    if (nobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tess_test
