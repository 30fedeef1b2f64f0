/*
 * Starts a program with posix_spawnp, with stdin from /dev/null and stdout either into a pipe read
 * to its end or into /dev/null, then waits for it with waitpid.
 */
#include "platform/os/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Closes a descriptor once, when the holder goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 below gives it a copy without the
  // flag as its stdout.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  Fd read_end{pipe_fds[0]}, write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must close before reading, or read would never see end of file.
  close(write_end.fd);
  write_end.fd = -1;
  if (rc != 0) return -1;

  if (out) {
    out->clear();
    char buf[4096];
    for (;;) {
      ssize_t n = read(read_end.fd, buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
