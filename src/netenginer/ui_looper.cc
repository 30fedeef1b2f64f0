/*
 * Builds UILooper and UILoopBus on CThreadLooper runnables that pass every hook through an
 * OwnerLink to the owner, which passes it on to its UIHandler. A UILooper owns one runnable on a
 * private queue; a UILoopBus shares one queue among count_ runnables. Destructors stop the threads
 * first, then detach each link so no hook reaches a destroyed owner.
 */
#include "netenginer/ui_looper.h"

#include <mutex>
#include <string>

namespace {

TMSG ToMessage(const TMSGArgs* args) { return TMSG(args->id, nullptr, args->p1, args->p2); }

}  // namespace

// Named (not anonymous), since the loop runnables named in the header derive from it.
namespace ui_loop_detail {

// Forwards the handler operations of a loop to its owner while the owner lives. The owner's
// destructor detaches it under the same lock, so a forward in progress finishes first; the
// lock is recursive because a handler may destroy its own owner.
class OwnerLink {
 public:
  explicit OwnerLink(UILoopOwner* owner) : owner_(owner) {}
  void detach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    owner_ = nullptr;
  }
  template <class Fn>
  int call(int none, Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return owner_ ? fn(*owner_) : none;
  }

 private:
  std::recursive_mutex mutex_;
  UILoopOwner* owner_;
};

// The runnable of a loop owner: its hooks go to the owner.
class OwnedLooper : public CThreadLooper {
 public:
  OwnedLooper(UILoopOwner* owner, std::shared_ptr<sQueue<TMSG>> queue, std::string name)
      : CThreadLooper(std::move(queue), std::move(name)), link(owner) {}

  int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    // After the owner detaches, onmessage answers -1, the same as an owner with no handler.
    return link.call(-1, [&](UILoopOwner& o) { return o.onmessage(id, p1, p2); });
  }
  void onenter(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::onenter, id, p1, p2);
  }
  void onleave(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::onleave, id, p1, p2);
  }
  void onpause(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::onpause, id, p1, p2);
  }
  void oncontinue(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::oncontinue, id, p1, p2);
  }
  void onreserved(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::onreserved, id, p1, p2);
  }
  void oninterrupt(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    forward(&UILoopOwner::oninterrupt, id, p1, p2);
  }

  OwnerLink link;

 private:
  using Hook = void (UILoopOwner::*)(std::uint32_t, MsgParam, MsgParam);
  // Calls through a member pointer, so a subclass override of the hook is what runs.
  void forward(Hook hook, std::uint32_t id, MsgParam p1, MsgParam p2) {
    link.call(0, [&](UILoopOwner& o) {
      (o.*hook)(id, p1, p2);
      return 0;
    });
  }
};

}  // namespace ui_loop_detail

using ui_loop_detail::OwnedLooper;

class UILooperImpl : public OwnedLooper {
 public:
  UILooperImpl(UILooper* owner, std::uint32_t capacity, std::string name)
      : OwnedLooper(owner, std::make_shared<sQueue<TMSG>>(capacity), std::move(name)) {}
};

class UILoopBusImpl : public OwnedLooper {
 public:
  // Every bus runnable gets the same queue, so whichever thread is free takes the next message.
  UILoopBusImpl(UILoopBus* owner, std::shared_ptr<sQueue<TMSG>> queue, std::string name)
      : OwnedLooper(owner, std::move(queue), std::move(name)) {}
};

int UILoopOwner::onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) {
  return handler ? handler->onmessage(id, p1, p2) : -1;
}
void UILoopOwner::onenter(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->onenter(id, p1, p2);
}
void UILoopOwner::onleave(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->onleave(id, p1, p2);
}
void UILoopOwner::onpause(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->onpause(id, p1, p2);
}
void UILoopOwner::oncontinue(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->oncontinue(id, p1, p2);
}
void UILoopOwner::onreserved(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->onreserved(id, p1, p2);
}
void UILoopOwner::oninterrupt(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (handler) handler->oninterrupt(id, p1, p2);
}

UILooper::UILooper(std::uint32_t capacity, const char* name)
    : impl_(std::make_shared<UILooperImpl>(this, capacity, name)) {}

// A loop not already quitting is stopped first. When this destructor runs on the loop thread, stop
// returns LOOP_ERR_SELF instead of waiting for itself, and the thread is cancelled instead.
UILooper::~UILooper() {
  if (!impl_->quitting()) {
    if (impl_->stop() == LOOP_ERR_SELF) impl_->cancelThread();  // destroyed by its own handler
  }
  // Detaching after the stop means the thread cannot call into this owner while its destructor
  // runs.
  impl_->link.detach();
  // Only a queue no thread ever ran on is closed here; a started loop's queue is left to its
  // runnable.
  if (!impl_->started()) impl_->queue()->close();
}

void UILooper::start() { impl_->start(); }

int UILooper::post(const TMSGArgs* args) {
  auto queue = impl_->queue();
  return queue->add(ToMessage(args)) ? 0 : LOOP_ERR_STOPPED;
}

int UILooper::send(const TMSGArgs* args) {
  auto queue = impl_->queue();
  return queue->send(ToMessage(args));
}

bool UILooper::pending() { return !impl_->queue()->empty(); }

int UILooper::suspend() {
  TMSGArgs pause{MSG_PAUSE, 0, 0};
  // The pause is sent synchronously, so onpause has run before suspendThread holds the thread; a
  // negative result, such as LOOP_ERR_SELF on the loop thread, skips the hold.
  const int r = send(&pause);
  if (r < 0) return r;
  impl_->suspendThread();
  return 0;
}

int UILooper::resume() {
  // resumeThread comes before the MSG_CONTINUE send, since a held thread could not answer it.
  if (impl_->isLoopThread()) return LOOP_ERR_SELF;
  impl_->resumeThread();
  TMSGArgs cont{MSG_CONTINUE, 0, 0};
  return send(&cont);
}

int UILooper::stop() { return impl_->stop(); }

int UILooper::threadState() const { return impl_->threadState(); }

void UILooper::setLeaveSleep(std::uint64_t ms) { impl_->setLeaveSleep(ms); }

UILoopBus::UILoopBus(std::uint32_t threads, std::uint32_t capacity, const char* name)
    : count_(threads), queue_(std::make_shared<sQueue<TMSG>>(capacity)) {
  for (std::uint32_t i = 0; i < count_; ++i)
    impls_.push_back(std::make_shared<UILoopBusImpl>(this, queue_, name));
}

UILoopBus::~UILoopBus() {
  // stop() reports LOOP_ERR_SELF when a bus thread runs this destructor; every thread is then
  // cancelled without waiting.
  if (stop() == LOOP_ERR_SELF) {
    for (auto& impl : impls_) impl->cancelThread();  // destroyed by its own handler
  }
  for (auto& impl : impls_) impl->link.detach();
  impls_.clear();
  queue_->close();
}

void UILoopBus::start() {
  if (started_) return;
  started_ = true;
  for (auto& impl : impls_) impl->start();
}

int UILoopBus::post(const TMSGArgs* args) { return queue_->add(ToMessage(args)) ? 0 : LOOP_ERR_STOPPED; }

int UILoopBus::send(const TMSGArgs* args) { return queue_->send(ToMessage(args)); }

int UILoopBus::stop() {
  // Checked before stopped_, so a bus thread gets LOOP_ERR_SELF even on a repeated stop.
  for (auto& impl : impls_)
    if (impl->isLoopThread()) return LOOP_ERR_SELF;
  if (stopped_) return 0;
  stopped_ = true;
  // Before start no thread exists to read MSG_LEAVE, so the queue is only closed.
  if (!started_) {
    queue_->close();
    return 0;
  }
  for (std::uint32_t i = 0; i < count_; ++i) {
    // One MSG_LEAVE per thread lets each thread take its own; once add fails, no further ones are
    // posted.
    if (!queue_->add(TMSG(MSG_LEAVE, nullptr, 0, 0))) break;  // every thread has ended
  }
  for (auto& impl : impls_) {
    // Each runnable is cancelled and then waited for, so stop returns only after every bus thread
    // has ended.
    impl->cancelThread();
    impl->waitThread();
  }
  return 0;
}
