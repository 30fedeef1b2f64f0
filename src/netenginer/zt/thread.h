#pragma once
// Threads of the thread layer: a Runnable runs on its own thread, which can be interrupted
// (a pending interruption ends the thread's next blocking wait with zt::Interrupted and is
// cleared by it), canceled (an interruption that stays marked), and suspended cooperatively
// (a suspended thread stops at its next wait point, holding no lock of the wait).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace zt {

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void run() = 0;
};

// A Runnable that runs a function.
class FunctionRunnable : public Runnable {
 public:
  explicit FunctionRunnable(std::function<void()> fn) : fn_(std::move(fn)) {}
  void run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

inline std::shared_ptr<Runnable> MakeRunnable(std::function<void()> fn) {
  return std::make_shared<FunctionRunnable>(std::move(fn));
}

// Thread states; the numbers are the ones the system logs and tests.
enum ThreadState : int {
  THREAD_REFERENCE = 0,
  THREAD_IDLE = 1,       // created, its body not yet running
  THREAD_RUNNING = 2,
  THREAD_JOINED = 3,     // its body has ended
  THREAD_SUSPENDED = 4,  // held at its next wait point until resumed
};

// The state that the thread layer keeps for one thread; shared between the thread itself and
// whoever controls it. Every operation may be called from any thread.
class ThreadControl {
 public:
  ThreadControl() = default;
  ThreadControl(const ThreadControl&) = delete;
  ThreadControl& operator=(const ThreadControl&) = delete;

  // Marks an interruption and wakes the thread if it is blocked in a wait of this layer.
  void interrupt();
  // An interruption that also marks the thread canceled.
  void cancel();
  bool isCanceled() const { return canceled_.load(); }
  // Peeks at a pending interruption without clearing it (for I/O callbacks that poll).
  bool isInterrupted() const { return interrupted_.load(); }
  // Tests and clears the pending interruption.
  bool clearInterrupted() { return interrupted_.exchange(false); }

  // Running -> suspended; any other state: nothing.
  void suspend();
  // Suspended -> running, releasing the thread; any other state: nothing.
  void resume();
  int state() const { return state_.load(); }
  bool isSuspended() const { return state_.load() == THREAD_SUSPENDED; }
  // A thread that may hold locks of its own inside waits (a pool worker running tasks) is
  // held only at zt::SuspensionPoint, not in every wait. Set by the thread itself.
  void holdOnlyAtSuspensionPoints(bool on) { explicit_hold_.store(on); }
  // True when the waits of this layer are to hold this (suspended) thread.
  bool heldInWaits() const { return isSuspended() && !explicit_hold_.load(); }

  // True once the thread's body has ended (never, for a thread this layer did not start).
  bool hasEnded() const;
  // Waits, not interruptibly, until the body has ended; with a time-out on the process clock,
  // true when it ended in time.
  void waitEnded();
  bool waitEnded(std::uint64_t timeout_ms);

  // For the waits of this layer: the token that interrupt and resume request, and its renewal
  // after a wait was woken by it.
  std::stop_token wakeToken();
  void renewWake();

 private:
  friend class Thread;
  void markEnded();
  mutable std::mutex mutex_;
  std::stop_source wake_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> canceled_{false};
  std::atomic<int> state_{THREAD_RUNNING};
  std::atomic<bool> explicit_hold_{false};
  // Set when the thread's body has ended; guarded by mutex_.
  bool done_ = false;
  std::condition_variable_any done_cv_;
};

// The control of the calling thread. Threads not started by this layer (the main thread) get
// one on first use, in state running.
const std::shared_ptr<ThreadControl>& CurrentThread();

// One thread running one Runnable; the thread keeps the Runnable alive until its body ends.
// Owned by the thread that created it; its operations may be called from any thread.
// Destroying a Thread object does not wait: the thread runs on, and the process-exit thread
// queue interrupts and waits for it at exit.
class Thread {
 public:
  explicit Thread(std::shared_ptr<Runnable> task);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void interrupt() { control_->interrupt(); }
  void cancel() { control_->cancel(); }
  bool isCanceled() const { return control_->isCanceled(); }
  void suspend() { control_->suspend(); }
  void resume() { control_->resume(); }
  int state() const { return control_->state(); }
  const std::shared_ptr<ThreadControl>& control() const { return control_; }
  // True when this object runs the calling thread.
  bool isCurrent() const { return control_ == CurrentThread(); }

  // Waits without a time-out until the thread's body has ended. Not interruptible, so that an
  // owner's stop completes. InvalidOp when called on the thread itself.
  void wait();
  // Waits at most timeout_ms (process clock); true when the body has ended.
  bool wait(std::uint64_t timeout_ms);

  // The calling thread: tests and clears its pending interruption.
  static bool interrupted() { return CurrentThread()->clearInterrupted(); }
  // The calling thread: canceled?
  static bool canceled() { return CurrentThread()->isCanceled(); }
  // Interruptible sleep of the calling thread on the process clock (zt::Interrupted).
  static void sleep(std::uint64_t ms);
  static void yield() { std::this_thread::yield(); }

 private:
  std::shared_ptr<ThreadControl> control_;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace zt
