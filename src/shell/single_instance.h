#pragma once
// One running program per user. The first start holds a lock file and listens on a socket file
// named after "MyDemoByQOR2010-2020" in the user's private runtime folder ($XDG_RUNTIME_DIR
// when it is the user's own, closed to others and short enough for a socket path, else a 0700
// folder of our own in /tmp); a later start connects, asks the first to show its window and
// exits. The lock decides which start is the first, so of two starts at the same moment only
// one is, and a socket file left by a killed first instance is replaced. Peers of another user
// are refused, and each peer is read without holding up the window; while the process is out
// of descriptors the first stops accepting for a moment instead of spinning on the waiting
// peers. Owned by the user-interface thread.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;

class SingleInstance {
 public:
  enum class Role { kFirst, kSecond, kFailed };

  // `tag` distinguishes the socket name (tests run side by side); empty for the program.
  // `folder` holds the socket and its lock; empty: the user's private runtime folder.
  explicit SingleInstance(std::string tag = "", std::string folder = "");
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance, or asks the running one to show itself: kSecond once the
  // request is delivered, also when a busy first instance has not answered yet (it shows itself
  // when it is free). kFailed, with Error() saying why, when neither worked.
  Role Claim();
  // In the first instance: `on_show` runs on the user-interface loop for every later start.
  void Listen(std::function<void()> on_show);
  // Peers whose user id differs from `uid` (the user's own by default) are refused.
  void TrustOnlyUid(uid_t uid) { trusted_uid_ = uid; }

  // The socket file's path.
  const std::string& Name() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  void Accept();
  void PauseAccepting();
  void Serve(int peer);

  std::string path_;
  std::string error_;
  uid_t trusted_uid_;
  int lock_fd_ = -1;
  int fd_ = -1;
  std::function<void()> on_show_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QObject> peers_;  // parent of the connections still being read
};

// The folder for the user's private sockets: $XDG_RUNTIME_DIR when it is a folder of this user
// that neither group nor others can enter and a socket of `name_size` bytes in it has a path
// that fits a socket address, else "/tmp/tessaryn-<uid>", made 0700 when missing. Empty, with
// `error` saying why, when the latter exists but is not such a folder.
std::string PrivateRuntimeFolder(std::string* error, size_t name_size);
