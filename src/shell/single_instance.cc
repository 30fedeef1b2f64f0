#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kShowRequest = 'S';
constexpr char kShown = 'K';
constexpr int kAnswerWaitMs = 10000;
constexpr int kClaimAttempts = 5;

socklen_t AbstractAddress(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
  std::memcpy(addr->sun_path + 1, name.data(), n);  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & events);
}

// Asks the process that holds the name to show itself; true when it answered.
bool AskRunning(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, &addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            write(fd, &kShowRequest, 1) == 1 && WaitFor(fd, POLLIN, kAnswerWaitMs);
  char answer = 0;
  ok = ok && read(fd, &answer, 1) == 1 && answer == kShown;
  close(fd);
  return ok;
}

// The user's runtime folder as 16 hex digits (FNV-1a). Every session of a user shares it
// (/run/user/<uid>), so the program stays single per user; a session with a runtime folder of
// its own, as each test run has, keeps an instance of its own.
std::string RuntimeFolderKey() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  uint64_t h = 14695981039346656037ull;
  for (const char* c = folder ? folder : ""; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

}  // namespace

SingleInstance::SingleInstance(std::string tag)
    : name_("MyDemoByQOR2010-2020-" + std::to_string(getuid()) + "-" + RuntimeFolderKey() + tag) {}

SingleInstance::~SingleInstance() {
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
}

SingleInstance::Role SingleInstance::Claim() {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Role::kFailed;
    sockaddr_un addr;
    socklen_t len = AbstractAddress(name_, &addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
      fd_ = fd;
      return Role::kFirst;
    }
    const int err = errno;
    close(fd);
    if (err != EADDRINUSE) return Role::kFailed;
    if (AskRunning(name_)) return Role::kSecond;
    // The holder is between bind and listen, or went away: wait a moment and try again.
    timespec pause{0, 20'000'000L * (attempt + 1)};
    nanosleep(&pause, nullptr);
  }
  return Role::kFailed;
}

void SingleInstance::Listen(std::function<void()> on_show) {
  on_show_ = std::move(on_show);
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

void SingleInstance::Accept() {
  for (;;) {
    int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    char request = 0;
    // A short wait: a peer that connects and says nothing must not hold up the window.
    if (WaitFor(peer, POLLIN, 1000) && read(peer, &request, 1) == 1 && request == kShowRequest) {
      if (on_show_) on_show_();
      if (write(peer, &kShown, 1) != 1) {
        // The second start gave up waiting; nothing to tell it.
      }
    }
    close(peer);
  }
}
