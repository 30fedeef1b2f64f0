#pragma once
// The message-loop template: a bounded queue of fixed-size messages (sQueue) and the loop
// body (sThread) that takes them one at a time and hands each to dispatch, in posting order.
// A poster waits only while the queue is full; a sender waits for the handler's result in a
// reply record of its own, so senders never hold anything the loop thread needs.
//
// Messages are structs with the public fields id, reply, p1 and p2 (TMSG, the engine's
// WEBMsg). Control codes are in netenginer/types.h.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "netenginer/types.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/thread.h"
#include "netenginer/zt/wait.h"

// Results of a send or stop that could not be carried out (handlers' own results are theirs).
constexpr int LOOP_ERR_SELF = -2;     // a loop thread sent to (or stopped) its own loop
constexpr int LOOP_ERR_STOPPED = -3;  // the loop has ended; the message was dropped

// How long a loop sleeps after handling MSG_LEAVE unless its owner cancels it first.
constexpr std::uint64_t kLeaveSleepMs = 5000;

// The reply of one synchronous send. Lives on the sender's stack; the loop thread completes
// it exactly once (with the handler's result, or an error when the message is dropped).
struct TReply {
  void complete(int value);
  int wait();  // without a time-out; not interruptible, so that no completion is lost

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
};

// Bounded FIFO of messages shared by the owner(s) and the loop thread(s) through a
// shared_ptr. Once the last loop thread that took from it has ended (or the owner closes it),
// it is closed: adds return false at once and the replies of dropped messages complete with
// LOOP_ERR_STOPPED.
template <class M>
class sQueue {
 public:
  explicit sQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
  sQueue(const sQueue&) = delete;
  sQueue& operator=(const sQueue&) = delete;
  ~sQueue() { close(); }

  // Blocks while full (interruptible). False when the queue is closed; Cancellation when it
  // was canceled.
  bool add(const M& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitCounted(not_full_, full_waiters_, lock,
                [this] { return closed_ || canceled_ || items_.size() < capacity_; });
    if (closed_) return false;
    if (canceled_) {
      lock.unlock();
      zt::RaiseCanceled();
    }
    items_.push_back(message);
    if (empty_waiters_) not_empty_.notify_one();
    return true;
  }

  // Blocks while empty (interruptible); Cancellation when canceled or closed and empty.
  M next() {
    std::unique_lock<std::mutex> lock(mutex_);
    waitCounted(not_empty_, empty_waiters_, lock,
                [this] { return closed_ || canceled_ || !items_.empty(); });
    if (items_.empty()) {
      lock.unlock();
      zt::RaiseCanceled();
    }
    M message = items_.front();
    items_.pop_front();
    if (full_waiters_) not_full_.notify_one();
    return message;
  }

  // Adds the message with a reply of its own and waits for the handler's result.
  // LOOP_ERR_SELF from a thread that takes from this queue (it would wait for itself).
  int send(M message) {
    if (isConsumer()) return LOOP_ERR_SELF;
    TReply reply;
    message.reply = &reply;
    if (!add(message)) return LOOP_ERR_STOPPED;
    return reply.wait();
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  bool empty() { return size() == 0; }

  // The thread library's cancel: later adds and takes from an empty queue raise Cancellation.
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void close() {
    std::deque<M> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      not_empty_.notify_all();
      not_full_.notify_all();
    }
    for (M& m : dropped)
      if (m.reply) m.reply->complete(LOOP_ERR_STOPPED);
  }

  bool isClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  // Loop threads register while they take from the queue; the last one to leave closes it.
  void attachConsumer() {
    std::lock_guard<std::mutex> lock(mutex_);
    consumers_.push_back(zt::CurrentThread().get());
  }
  void detachConsumer() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(consumers_, zt::CurrentThread().get());
      last = consumers_.empty();
    }
    if (last) close();
  }
  bool isConsumer() {
    std::lock_guard<std::mutex> lock(mutex_);
    const zt::ThreadControl* self = zt::CurrentThread().get();
    for (const auto* c : consumers_)
      if (c == self) return true;
    return false;
  }

 private:
  // Waits with the count of waiters kept, so that notifiers skip a condition nobody waits on;
  // a waiter that leaves by an exception passes on a notification it may have used.
  template <class Pred>
  void waitCounted(std::condition_variable_any& cv, int& waiters,
                   std::unique_lock<std::mutex>& lock, Pred pred) {
    if (pred()) return;
    ++waiters;
    try {
      zt::Wait(cv, lock, pred);
    } catch (...) {
      --waiters;
      cv.notify_one();
      throw;
    }
    --waiters;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any not_full_;
  std::condition_variable_any not_empty_;
  int full_waiters_ = 0;   // guarded by mutex_
  int empty_waiters_ = 0;  // guarded by mutex_
  std::deque<M> items_;
  std::vector<const zt::ThreadControl*> consumers_;
  bool canceled_ = false;
  bool closed_ = false;
};

// The loop body; a Runnable that a thread of the thread layer runs. Owned through shared_ptr
// by its owner and by its running thread. Its handler calls run on the loop thread.
template <class M>
class sThread : public zt::Runnable, public std::enable_shared_from_this<sThread<M>> {
 public:
  explicit sThread(std::shared_ptr<sQueue<M>> queue) : queue_(std::move(queue)) {}

  void run() override {
    queue_->attachConsumer();
    struct Detach {
      sQueue<M>& q;
      ~Detach() { q.detachConsumer(); }
    } detach{*queue_};
    try {
      M enter = Control(MSG_ENTER, 0);
      dispatch(enter);
      for (;;) {
        if (zt::Thread::interrupted()) return;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (quit_) return;
        }
        M message = queue_->next();
        int result;
        try {
          result = dispatch(message);
        } catch (...) {
          if (message.reply) message.reply->complete(LOOP_ERR_STOPPED);
          throw;
        }
        if (message.reply) message.reply->complete(result);
        if (message.id == MSG_LEAVE) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
          }
          zt::Thread::sleep(leave_sleep_ms_);
        }
      }
    } catch (const zt::Interrupted& e) {
      M interrupt = Control(MSG_INTERRUPT, reinterpret_cast<MsgParam>(e.what()));
      dispatch(interrupt);
    } catch (const zt::Cancellation&) {
      // The queue was canceled: the loop ends.
    }
  }

  virtual int dispatch(M& message) = 0;

  const std::shared_ptr<sQueue<M>>& queue() const { return queue_; }
  bool quitting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_;
  }
  // Tests shorten the sleep after MSG_LEAVE; set before start.
  void setLeaveSleep(std::uint64_t ms) { leave_sleep_ms_ = ms; }

 protected:
  static M Control(std::uint32_t id, MsgParam p1) {
    M m;
    m.id = id;
    m.reply = nullptr;
    m.p1 = p1;
    m.p2 = 0;
    return m;
  }

  std::mutex mutex_;  // guards quit_
  bool quit_ = false;
  std::shared_ptr<sQueue<M>> queue_;
  std::uint64_t leave_sleep_ms_ = kLeaveSleepMs;
};

// The interface a view or service implements to run on a loop thread. Called on that thread.
class UIHandler {
 public:
  virtual ~UIHandler() = default;
  virtual int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) = 0;
  virtual void onenter(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onleave(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onpause(std::uint32_t, MsgParam, MsgParam) {}
  virtual void oncontinue(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onreserved(std::uint32_t, MsgParam, MsgParam) {}  // no control code reaches it
  virtual void oninterrupt(std::uint32_t, MsgParam, MsgParam) {}
};

// A loop over TMSG whose dispatch calls the seven handler operations; by default onmessage
// goes to `handler` (-1 when none) and the hooks do nothing.
class CLooper : public sThread<TMSG> {
 public:
  explicit CLooper(std::shared_ptr<sQueue<TMSG>> queue) : sThread<TMSG>(std::move(queue)) {}

  int dispatch(TMSG& message) override;

  virtual int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void onenter(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onleave(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onpause(std::uint32_t, MsgParam, MsgParam) {}
  virtual void oncontinue(std::uint32_t, MsgParam, MsgParam) {}
  virtual void onreserved(std::uint32_t, MsgParam, MsgParam) {}
  virtual void oninterrupt(std::uint32_t, MsgParam, MsgParam) {}

  UIHandler* handler = nullptr;
};

// A CLooper that owns the thread running it. start, stop and the state queries are called by
// the owner's thread; stop is safe to call twice, before start, and after the loop ended.
class CThreadLooper : public CLooper {
 public:
  explicit CThreadLooper(std::shared_ptr<sQueue<TMSG>> queue) : CLooper(std::move(queue)) {}

  void start();
  // Sends MSG_LEAVE, then cancels the loop thread and waits until it has ended. 0, or
  // LOOP_ERR_SELF when called on the loop thread itself (nothing is done then).
  int stop();
  // Suspends/resumes the loop thread (cooperative: it is held at its next wait point).
  void suspendThread();
  void resumeThread();
  // Asks the loop thread to end without waiting for it / waits until it has ended.
  void cancelThread();
  void waitThread();
  bool started() const { return thread_ != nullptr; }
  bool isLoopThread() const { return thread_ && thread_->isCurrent(); }
  int threadState() const { return thread_ ? thread_->state() : zt::THREAD_IDLE; }

 private:
  std::unique_ptr<zt::Thread> thread_;
  bool stopped_ = false;
};
