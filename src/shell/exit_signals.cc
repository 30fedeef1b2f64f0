/*
 * Turns SIGTERM, SIGINT and SIGHUP into a byte in a non-blocking pipe; a Qt notifier on its read
 * end, made by Watch, calls Drain on the loop, which empties the pipe and runs the exit callback
 * once however many signals came since the last drain.
 */
#include "shell/exit_signals.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};

void OnExitSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  if (write(g_pipe[1], &byte, 1) < 0) {
    // A full pipe already holds a pending exit.
  }
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals() {
  // A pipe made by an earlier instance is reused and never closed; when none can be made, no
  // handler is installed.
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kExitSignals) sigaction(sig, &sa, nullptr);
}

ExitSignals::~ExitSignals() {
  for (int sig : kExitSignals) signal(sig, SIG_DFL);
}

void ExitSignals::Watch(std::function<void()> on_exit) {
  on_exit_ = std::move(on_exit);
  if (!on_exit_) {
    notifier_.reset();
    return;
  }
  if (g_pipe[0] < 0 || notifier_) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

void ExitSignals::Drain() {
  char bytes[16];
  bool any = false;
  while (read(g_pipe[0], bytes, sizeof(bytes)) > 0) any = true;
  if (any && on_exit_) on_exit_();
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
