#include "platform/ui/ui_waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ui/window_post.h"

namespace DuiLib {
namespace {

class UiWaker {
 public:
  UiWaker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~UiWaker() {
    if (fd_ >= 0) close(fd_);
  }

  // Watches the eventfd from the current (user-interface) thread's event loop; again after a
  // new application object replaced the one the watcher belonged to.
  void Watch() {
    if (fd_ < 0 || notifier_ || !QCoreApplication::instance()) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_.data(), &QSocketNotifier::activated, [this] { Drain(); });
  }

  void Wake(HWND hwnd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(hwnd);
    }
    std::uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
  }

 private:
  void Drain() {
    std::uint64_t count;
    (void)!read(fd_, &count, sizeof count);
    std::vector<HWND> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due.swap(pending_);
    }
    for (HWND h : due) DrainMailbox(h);
  }

  int fd_;
  QPointer<QSocketNotifier> notifier_;
  std::mutex mutex_;
  std::vector<HWND> pending_;  // guarded by mutex_
};

UiWaker& Waker() {
  static UiWaker waker;
  return waker;
}

}  // namespace

void InitUiWaker() { Waker().Watch(); }

void WakeUiThread(HWND hwnd) { Waker().Wake(hwnd); }

}  // namespace DuiLib
