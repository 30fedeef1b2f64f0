/*
 * Gives each thread a ThreadControl through a thread-local slot: a started Thread's body installs
 * the control it shares with its owner, and other threads get one lazily. interrupt and resume
 * wake a blocked wait by stopping the control's current stop_source, which waits renew afterwards.
 * The body removes its control from ThreadQueue and marks it ended, releasing waiters and joiners.
 */
#include "netenginer/zt/thread.h"

#include "netenginer/zt/clock.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/signal_stack.h"
#include "netenginer/zt/thread_queue.h"
#include "netenginer/zt/wait.h"

namespace zt {

namespace {

// exit() destroys the calling thread's thread-local objects before the static ones, so a static
// object whose destructor waits (a loop stopped at exit) asks for its control after the slot is
// gone. The flag has no destructor and outlives the slot; such late callers share one control
// that is never freed.
thread_local bool t_slot_gone = false;

// Sets the flag as the slot is destroyed with the thread's other thread-locals, so CurrentThread
// stops using it from then on.
struct ControlSlot {
  std::shared_ptr<ThreadControl> control;
  ~ControlSlot() { t_slot_gone = true; }
};
thread_local ControlSlot t_current;

const std::shared_ptr<ThreadControl>& LateControl() {
  // Never deleted, so no destructor at exit can leave later callers without it.
  static const auto* late = new std::shared_ptr<ThreadControl>(std::make_shared<ThreadControl>());
  return *late;
}

}  // namespace

const std::shared_ptr<ThreadControl>& CurrentThread() {
  if (t_slot_gone) return LateControl();
  if (!t_current.control) t_current.control = std::make_shared<ThreadControl>();
  return t_current.control;
}

void ThreadControl::interrupt() {
  interrupted_.store(true);
  // Copied under the lock and stopped outside it, as renewWake may replace wake_ meanwhile; the
  // copy shares its stop state.
  std::stop_source wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = wake_;
  }
  wake.request_stop();
}

void ThreadControl::cancel() {
  canceled_.store(true);
  interrupt();
}

void ThreadControl::suspend() {
  int expected = THREAD_RUNNING;
  state_.compare_exchange_strong(expected, THREAD_SUSPENDED);
}

void ThreadControl::resume() {
  int expected = THREAD_SUSPENDED;
  if (!state_.compare_exchange_strong(expected, THREAD_RUNNING)) return;
  std::stop_source wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = wake_;
  }
  wake.request_stop();
}

std::stop_token ThreadControl::wakeToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wake_.get_token();
}

void ThreadControl::renewWake() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a source already stopped is replaced, so a request that no wait has yet seen is not lost.
  if (wake_.stop_requested()) wake_ = std::stop_source();
}

bool ThreadControl::hasEnded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void ThreadControl::waitEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait(lock, [this] { return done_; });
}

bool ThreadControl::waitEnded(std::uint64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t deadline = detail::DeadlineAfter(timeout_ms);
  Clock& clock = GetClock();
  while (!done_) {
    // Checked before each wait, since WaitUntil may return spuriously or at its own cap before the
    // deadline.
    if (clock.NowMs() >= deadline) return false;
    clock.WaitUntil(done_cv_, lock, std::stop_token(), deadline, [this] { return done_; });
  }
  return true;
}

void ThreadControl::markEnded() {
  state_.store(THREAD_JOINED);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

Thread::Thread(std::shared_ptr<Runnable> task) : control_(std::make_shared<ThreadControl>()) {
  // Marked idle before the thread starts, so state() never reports running before the body does.
  control_->state_.store(THREAD_IDLE);
  ThreadQueue::instance().addThread(control_);
  thread_ = std::thread([control = control_, task = std::move(task)]() mutable {
    SignalStack signal_stack;
    t_current.control = control;
    int expected = THREAD_IDLE;
    control->state_.compare_exchange_strong(expected, THREAD_RUNNING);
    try {
      task->run();
    } catch (...) {
      // The body's own failures end the thread, not the process.
    }
    // This thread's reference to the Runnable is dropped before it is marked ended, so waiters
    // return only after it is released.
    task.reset();
    ThreadQueue::instance().removeThread(control.get());
    control->markEnded();
  });
}

Thread::~Thread() {
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (!thread_.joinable()) return;
  // Joined only when the body has ended and this is not its own thread; otherwise detached, so
  // destruction never blocks.
  if (control_->hasEnded() && !isCurrent())
    thread_.join();
  else
    thread_.detach();
}

void Thread::wait() {
  if (isCurrent()) throw InvalidOp();
  control_->waitEnded();
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool Thread::wait(std::uint64_t timeout_ms) {
  if (isCurrent()) throw InvalidOp();
  if (!control_->waitEnded(timeout_ms)) return false;
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Thread::sleep(std::uint64_t ms) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate never holds, so only the deadline or an exception from the wait ends the sleep.
  detail::WaitCore(cv, lock, detail::DeadlineAfter(ms), [] { return false; });
}

}  // namespace zt
