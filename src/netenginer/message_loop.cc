#include "netenginer/message_loop.h"

void TReply::complete(int value) {
  // Notify under the lock: once `done` is seen the sender may destroy the reply.
  std::lock_guard<std::mutex> lock(mutex);
  result = value;
  done = true;
  cv.notify_one();
}

int TReply::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [this] { return done; });
  return result;
}

int CLooper::dispatch(TMSG& m) {
  switch (m.id) {
    case MSG_ENTER:
      onenter(m.id, m.p1, m.p2);
      return 0;
    case MSG_LEAVE:
      onleave(m.id, m.p1, m.p2);
      return 0;
    case MSG_INTERRUPT:
      oninterrupt(m.id, m.p1, m.p2);
      return 0;
    case MSG_PAUSE:
      onpause(m.id, m.p1, m.p2);
      return 0;
    case MSG_CONTINUE:
      oncontinue(m.id, m.p1, m.p2);
      return 0;
    default:
      return onmessage(m.id, m.p1, m.p2);
  }
}

int CLooper::onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) {
  return handler ? handler->onmessage(id, p1, p2) : -1;
}

void CThreadLooper::start() {
  if (thread_) return;
  thread_ = std::make_unique<zt::Thread>(shared_from_this());
}

int CThreadLooper::stop() {
  if (!thread_) {
    // Never started: nobody would take the leave message.
    stopped_ = true;
    queue_->close();
    return 0;
  }
  if (thread_->isCurrent()) return LOOP_ERR_SELF;
  if (stopped_) return 0;
  stopped_ = true;
  // A held thread could not take the leave message.
  thread_->resume();
  // A loop that has handled a leave takes nothing more and has closed its queue, so this send
  // then returns LOOP_ERR_STOPPED at once.
  if (!quitting()) {
    TMSG leave(MSG_LEAVE, nullptr, 0, 0);
    queue_->send(leave);
  }
  thread_->cancel();
  thread_->wait();
  return 0;
}

void CThreadLooper::suspendThread() {
  if (thread_) thread_->suspend();
}

void CThreadLooper::resumeThread() {
  if (thread_) thread_->resume();
}

void CThreadLooper::cancelThread() {
  if (thread_) thread_->cancel();
}

void CThreadLooper::waitThread() {
  if (thread_ && !thread_->isCurrent()) thread_->wait();
}
