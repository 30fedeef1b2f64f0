#include "platform/ui/ui_thread.h"
#include "platform/ui/window_post.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace DuiLib {
namespace {

struct Mailbox {
  std::function<void(const PostedMessage&)> deliver;  // user-interface thread only
  std::function<void(HWND)> wake;
  std::mutex mutex;
  std::deque<PostedMessage> queue;  // guarded by mutex
  bool open = true;                 // guarded by mutex
};

void Free(const PostedMessage& m) {
  if (m.free) m.free(m.wParam, m.lParam);
}

class Registry {
 public:
  HWND Add(std::shared_ptr<Mailbox> box) {
    std::lock_guard<std::mutex> lock(mutex_);
    HWND h = next_++;
    boxes_[h] = std::move(box);
    return h;
  }

  std::shared_ptr<Mailbox> Find(HWND h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = boxes_.find(h);
    return it == boxes_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Mailbox> Remove(HWND h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = boxes_.find(h);
    if (it == boxes_.end()) return nullptr;
    auto box = std::move(it->second);
    boxes_.erase(it);
    return box;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<HWND, std::shared_ptr<Mailbox>> boxes_;
  HWND next_ = 0x10000;  // handles are never reused within a run
};

Registry& Handles() {
  static Registry registry;
  return registry;
}

}  // namespace

HWND OpenMailbox(std::function<void(const PostedMessage&)> deliver, std::function<void(HWND)> wake) {
  auto box = std::make_shared<Mailbox>();
  box->deliver = std::move(deliver);
  box->wake = std::move(wake);
  return Handles().Add(std::move(box));
}

void CloseMailbox(HWND hwnd) {
  auto box = Handles().Remove(hwnd);
  if (!box) return;
  std::deque<PostedMessage> left;
  {
    std::lock_guard<std::mutex> lock(box->mutex);
    box->open = false;
    left.swap(box->queue);
  }
  for (const PostedMessage& m : left) Free(m);
}

void DrainMailbox(HWND hwnd) {
  UI_CHECK_THREAD();
  auto box = Handles().Find(hwnd);
  if (!box) return;
  // Only what was queued when the drain began, so that busy posters cannot keep the
  // user-interface thread here for ever; what came since asks for the next drain. One message
  // at a time: a handler may close the window, and what is still queued then is freed by
  // CloseMailbox instead of being delivered.
  size_t batch;
  {
    std::lock_guard<std::mutex> lock(box->mutex);
    batch = box->queue.size();
  }
  for (; batch > 0; --batch) {
    PostedMessage m;
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      if (!box->open || box->queue.empty()) return;
      m = box->queue.front();
      box->queue.pop_front();
    }
    box->deliver(m);
  }
  bool more;
  {
    std::lock_guard<std::mutex> lock(box->mutex);
    more = box->open && !box->queue.empty();
  }
  if (more) box->wake(hwnd);
}

bool IsWindow(HWND hwnd) { return hwnd && Handles().Find(hwnd) != nullptr; }

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostFreeFn free) {
  PostedMessage m{msg, wParam, lParam, free};
  auto box = hwnd ? Handles().Find(hwnd) : nullptr;
  bool queued = false, wake = false;
  if (box) {
    std::lock_guard<std::mutex> lock(box->mutex);
    if (box->open) {
      wake = box->queue.empty();
      box->queue.push_back(m);
      queued = true;
    }
  }
  // The mailbox may go with `box` here, so it is released only after its lock.
  if (!queued) {
    Free(m);
    return false;
  }
  if (wake) box->wake(hwnd);
  return true;
}

}  // namespace DuiLib
