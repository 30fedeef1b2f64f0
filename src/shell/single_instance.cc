#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kShowRequest = 'S';
constexpr char kShown = 'K';
// How long a later start waits for the answer before it leaves the request with a busy first.
constexpr int kAnswerWaitMs = 2000;
// How long the first instance keeps a connection that has not sent its request yet.
constexpr int kPeerWaitMs = 5000;
// Tries, 50 ms apart, while the first instance is between its lock and its socket, or ending.
constexpr int kClaimAttempts = 60;
// How long the first instance stops accepting once the process is out of descriptors: the
// waiting connections stay in the socket's queue meanwhile, and the loop does not spin on them.
constexpr int kAcceptPauseMs = 200;

constexpr char kSocketName[] = "MyDemoByQOR2010-2020";

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & (events | POLLHUP));
}

bool SendByte(int fd, char byte) { return send(fd, &byte, 1, MSG_NOSIGNAL) == 1; }

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  return true;
}

enum class Ask { kAnswered, kBusy, kUnreachable };

// Asks the process listening on `path` to show itself.
Ask AskRunning(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return Ask::kUnreachable;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Ask::kUnreachable;
  Ask result = Ask::kUnreachable;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SendByte(fd, kShowRequest)) {
    // The request waits in the socket until the first instance reads it.
    char answer = 0;
    if (!WaitFor(fd, POLLIN, kAnswerWaitMs))
      result = Ask::kBusy;
    else if (read(fd, &answer, 1) == 1 && answer == kShown)
      result = Ask::kAnswered;
  }
  close(fd);
  return result;
}

bool IsPrivateFolder(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// Whether a socket named `name` inside `folder` has a path that fits a socket address.
bool SocketFits(const std::string& folder, size_t name_size) {
  return folder.size() + 1 + name_size < sizeof(sockaddr_un::sun_path);
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A connection that has not said what it wants yet; closed with the object.
class PeerConnection : public QObject {
 public:
  PeerConnection(QObject* parent, int fd) : QObject(parent), fd_(fd) {}
  ~PeerConnection() override { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string PrivateRuntimeFolder(std::string* error, size_t name_size) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && SocketFits(runtime, name_size) && IsPrivateFolder(runtime)) return runtime;
  const std::string own = "/tmp/tessaryn-" + std::to_string(getuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + own + ": " + std::strerror(errno);
    return {};
  }
  if (!IsPrivateFolder(own.c_str())) {
    *error = own + " is not a folder of this user closed to others";
    return {};
  }
  return own;
}

SingleInstance::SingleInstance(std::string tag, std::string folder) : trusted_uid_(getuid()) {
  const std::string name = kSocketName + tag;
  if (folder.empty()) folder = PrivateRuntimeFolder(&error_, name.size());
  if (!folder.empty()) path_ = folder + "/" + name;
}

SingleInstance::~SingleInstance() {
  peers_.reset();
  notifier_.reset();
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());  // before the lock goes, so no later first instance loses its socket
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

SingleInstance::Role SingleInstance::Claim() {
  if (path_.empty()) return Role::kFailed;
  sockaddr_un addr;
  if (!FillAddress(path_, &addr)) {
    error_ = "the socket path " + path_ + " is too long";
    return Role::kFailed;
  }
  const std::string lock_path = path_ + ".lock";
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
      error_ = "cannot open " + lock_path + ": " + std::strerror(errno);
      return Role::kFailed;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = lock;
      // A socket file left by an instance that was killed goes; nobody else can listen on it.
      unlink(path_.c_str());
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(fd, SOMAXCONN) == 0) {
        fd_ = fd;
        return Role::kFirst;
      }
      error_ = "cannot listen on " + path_ + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return Role::kFailed;
    }
    close(lock);
    switch (AskRunning(path_)) {
      case Ask::kAnswered:
        return Role::kSecond;
      case Ask::kBusy:
        std::fprintf(stderr, "tessaryn: Tessaryn already runs and is busy; its window comes forward when it is free\n");
        return Role::kSecond;
      case Ask::kUnreachable:
        break;
    }
    timespec pause{0, 50'000'000L};
    nanosleep(&pause, nullptr);
  }
  error_ = "the running instance holds " + lock_path + " but does not listen on " + path_;
  return Role::kFailed;
}

void SingleInstance::Listen(std::function<void()> on_show) {
  on_show_ = std::move(on_show);
  if (fd_ < 0) return;
  peers_ = std::make_unique<QObject>();
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

void SingleInstance::Accept() {
  for (;;) {
    int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (OutOfDescriptors(errno)) PauseAccepting();
      return;
    }
    uid_t uid;
    if (!PeerUid(peer, &uid) || uid != trusted_uid_) {
      close(peer);
      continue;
    }
    Serve(peer);
  }
}

void SingleInstance::PauseAccepting() {
  notifier_->setEnabled(false);
  QTimer::singleShot(kAcceptPauseMs, notifier_.get(), [this] { notifier_->setEnabled(true); });
}

// Reads the peer's request whenever it comes, from the loop; a peer that says nothing for a
// while is closed, and so is one that sent anything but the request.
void SingleInstance::Serve(int peer) {
  auto* connection = new PeerConnection(peers_.get(), peer);
  auto* readable = new QSocketNotifier(peer, QSocketNotifier::Read, connection);
  QObject::connect(readable, &QSocketNotifier::activated, connection, [this, connection, readable] {
    char request = 0;
    const ssize_t n = read(connection->fd(), &request, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    readable->setEnabled(false);
    if (n == 1 && request == kShowRequest) {
      if (on_show_) on_show_();
      SendByte(connection->fd(), kShown);  // fails harmlessly when the later start is gone
    }
    connection->deleteLater();
  });
  QTimer::singleShot(kPeerWaitMs, connection, [connection] { connection->deleteLater(); });
}
