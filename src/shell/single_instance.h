#pragma once
// One running program per user. The first start owns a local socket (Linux's abstract
// namespace, named after "MyDemoByQOR2010-2020", the user's id and the user's runtime folder,
// so it vanishes with the process and needs no file); a later start connects to it, asks the
// first to show its window, waits for the answer and exits. Binding is atomic, so of two starts
// at the same moment only one becomes the first. Owned by the user-interface thread.
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

class SingleInstance {
 public:
  enum class Role { kFirst, kSecond, kFailed };

  // `tag` distinguishes the socket name (tests run side by side); empty for the program.
  explicit SingleInstance(std::string tag = "");
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Binds the socket, or, when another process holds it, asks that one to show itself.
  // kSecond means the running instance answered; kFailed that neither worked.
  Role Claim();
  // In the first instance: `on_show` runs on the user-interface loop for every later start.
  void Listen(std::function<void()> on_show);

  const std::string& Name() const { return name_; }

 private:
  void Accept();

  std::string name_;
  int fd_ = -1;
  std::function<void()> on_show_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
