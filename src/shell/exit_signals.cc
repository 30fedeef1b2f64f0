#include "shell/exit_signals.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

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

ExitSignals::ExitSignals(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

ExitSignals::~ExitSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

void ExitSignals::Drain() {
  char bytes[16];
  bool any = false;
  while (read(g_pipe[0], bytes, sizeof(bytes)) > 0) any = true;
  if (any && on_exit_) on_exit_();
}
