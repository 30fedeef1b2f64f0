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
#include <string>
#include <vector>

#include "netenginer/net_log.h"
#include "netenginer/types.h"
#include "netenginer/zt/bounded_queue.h"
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
// shared_ptr; the waiting is the thread layer's bounded queue. Once the last loop thread that
// took from it has ended (or the owner closes it), it is closed: adds return false at once and
// the replies of dropped messages complete with LOOP_ERR_STOPPED.
template <class M>
class sQueue {
 public:
  explicit sQueue(std::size_t capacity) : items_(capacity) {}
  sQueue(const sQueue&) = delete;
  sQueue& operator=(const sQueue&) = delete;
  ~sQueue() { close(); }

  // Blocks while full (interruptible). False when the queue is closed; Cancellation when it
  // was canceled.
  bool add(const M& message) { return items_.add(message); }
  // Adds without waiting: false when the queue is full or closed. A loop thread posts to its own
  // queue this way, as it cannot wait for room that only it makes.
  bool tryAdd(const M& message) { return items_.add(message, 0); }

  // Blocks while empty or while the calling thread is suspended (interruptible); Cancellation
  // when canceled or closed and empty.
  M next() { return items_.next(); }

  // Adds the message with a reply of its own and waits for the handler's result.
  // LOOP_ERR_SELF from a thread that takes from this queue (it would wait for itself).
  int send(M message) {
    if (isConsumer()) return LOOP_ERR_SELF;
    TReply reply;
    message.reply = &reply;
    if (!add(message)) return LOOP_ERR_STOPPED;
    return reply.wait();
  }

  std::size_t size() { return items_.size(); }
  bool empty() { return items_.empty(); }

  // The thread library's cancel: later adds and takes from an empty queue raise Cancellation.
  void cancel() { items_.cancel(); }

  void close() {
    for (M& m : items_.close())
      if (m.reply) m.reply->complete(LOOP_ERR_STOPPED);
  }

  bool isClosed() { return items_.isClosed(); }

  // Loop threads register while they take from the queue and leave when they end or have
  // handled a leave; the last one to leave closes it.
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
  zt::BoundedQueue<M> items_;
  std::mutex mutex_;  // guards consumers_
  std::vector<const zt::ThreadControl*> consumers_;
};

// The loop body; a Runnable that a thread of the thread layer runs. Owned through shared_ptr
// by its owner and by its running thread. Its handler calls run on the loop thread.
//
// Once a loop has handled MSG_LEAVE it takes nothing more, so it stops being a consumer of its
// queue at once: the last such loop closes the queue, and whatever is still queued (a stop's
// own leave behind a posted one) is dropped instead of waiting out the sleep.
// A handler exception other than the thread layer's interruption ends the loop with one line
// in the engine log naming the loop and the exception.
template <class M>
class sThread : public zt::Runnable, public std::enable_shared_from_this<sThread<M>> {
 public:
  explicit sThread(std::shared_ptr<sQueue<M>> queue, std::string name = "loop")
      : queue_(std::move(queue)), name_(std::move(name)) {}

  void run() override {
    queue_->attachConsumer();
    struct Detach {
      sThread& loop;
      ~Detach() {
        if (!loop.quitting()) loop.queue_->detachConsumer();
      }
    } detach{*this};
    try {
      M enter = Control(MSG_ENTER, 0);
      if (!handle(enter)) return;
      for (;;) {
        if (zt::Thread::interrupted()) return;
        if (quitting()) return;
        M message;
        try {
          message = queue_->next();
        } catch (const zt::Cancellation&) {
          return;  // the queue was canceled
        }
        if (!handle(message)) return;
        if (message.id == MSG_LEAVE) {
          quit();
          zt::Thread::sleep(leave_sleep_ms_);
        }
      }
    } catch (const zt::Interrupted& e) {
      M interrupt = Control(MSG_INTERRUPT, reinterpret_cast<MsgParam>(e.what()));
      try {
        handle(interrupt);
      } catch (const zt::Interrupted&) {
      }
    }
  }

  virtual int dispatch(M& message) = 0;

  const std::shared_ptr<sQueue<M>>& queue() const { return queue_; }
  const std::string& name() const { return name_; }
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

 private:
  // Runs the handler on one message and completes its reply. An interruption passes on; any
  // other exception is logged and ends the loop (false).
  bool handle(M& message) {
    int result;
    try {
      result = dispatch(message);
    } catch (const zt::Interrupted&) {
      if (message.reply) message.reply->complete(LOOP_ERR_STOPPED);
      throw;
    } catch (const std::exception& e) {
      handlerFailed(message, e.what());
      return false;
    } catch (...) {
      handlerFailed(message, "an exception of unknown type");
      return false;
    }
    if (message.reply) message.reply->complete(result);
    return true;
  }

  void handlerFailed(M& message, const char* what) {
    if (message.reply) message.reply->complete(LOOP_ERR_STOPPED);
    qorNetPrinter::instance()->print(name_ + ": the handler of message " +
                                     std::to_string(message.id) + " threw \"" + what +
                                     "\"; the loop thread ends");
  }

  void quit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    queue_->detachConsumer();
  }

  const std::string name_;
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
  explicit CLooper(std::shared_ptr<sQueue<TMSG>> queue, std::string name = "loop")
      : sThread<TMSG>(std::move(queue), std::move(name)) {}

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
  explicit CThreadLooper(std::shared_ptr<sQueue<TMSG>> queue, std::string name = "loop")
      : CLooper(std::move(queue), std::move(name)) {}

  void start();
  // Sends MSG_LEAVE, then cancels the loop thread and waits until it has ended; a leave that
  // was posted earlier makes the send return at once. 0, or LOOP_ERR_SELF when called on the
  // loop thread itself (nothing is done then).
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
