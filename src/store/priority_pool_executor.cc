#include "store/priority_pool_executor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "netenginer/net_log.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/thread_queue.h"
#include "netenginer/zt/wait.h"

namespace {

// A submitted task with what the pool needs to order and interrupt it.
struct GroupedRunnable {
  std::shared_ptr<zt::Runnable> task;
  std::uint32_t generation;
  std::uint32_t priority;

  // The task's exceptions never reach the worker.
  void run() {
    try {
      task->run();
    } catch (...) {
    }
  }
};

using TaskPtr = std::shared_ptr<GroupedRunnable>;

std::atomic<void (*)()> take_hook{nullptr};

bool PriorityTaskCompare(const TaskPtr& a, const TaskPtr& b) { return a->priority < b->priority; }

// One registered worker thread and its quit mark (guarded by the pool lock).
struct WorkerSlot {
  std::shared_ptr<zt::ThreadControl> thread;
  bool quit = false;
};

}  // namespace

// The pool's shared state. `mutex_` is the pool lock: it guards the heap, the flags, the
// thread list and the counters. The generation has its own lock, never held with the pool lock.
class PriorityExecutorImpl : public std::enable_shared_from_this<PriorityExecutorImpl> {
 public:
  explicit PriorityExecutorImpl(std::uint64_t wait_ms) : wait_ms_(wait_ms) {}

  // The queue.
  void add(TaskPtr task);
  TaskPtr next();
  void cancelQueue();
  // Drops the queued tasks; with `lift_pause`, also lifts a pause in the same step, so that
  // no task queued before the clear slips out between the two.
  void clearQueue(bool lift_pause = false);
  void setPaused(bool paused);
  bool canceled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_;
  }
  std::uint32_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::uint32_t>(heap_.size());
  }

  std::uint32_t generation() {
    std::lock_guard<std::mutex> lock(generation_mutex_);
    return generation_;
  }
  void poolInterrupt();
  void interruptEach();
  void size(std::uint32_t n);
  void runWorker();
  bool cancel();

  void suspend();
  void resume();
  bool pauseSync(bool interrupting, const char* name);
  void pauseAsync(bool interrupting, const char* name);
  bool clearSync(bool interrupting, const char* name);
  void clearAsync(bool interrupting, const char* name);

  bool waitEnded(std::uint64_t timeout_ms);
  std::uint32_t executers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return executers_;
  }
  std::uint32_t workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_;
  }

 private:
  bool waitIdle(std::unique_lock<std::mutex>& lock);
  void workerDone(bool& counted);
  void notStarted(std::uint32_t n);
  void siftUp(std::size_t i);

  const std::uint64_t wait_ms_;
  std::mutex mutex_;
  std::condition_variable_any not_empty_, is_empty_, pause_cv_;
  std::condition_variable_any is_empty_worker_, is_empty_executer_;
  std::vector<TaskPtr> heap_;
  bool canceled_ = false;
  bool paused_ = false;

  std::mutex generation_mutex_;
  std::uint32_t generation_ = 0;

  std::vector<std::shared_ptr<WorkerSlot>> threads_;  // registration order
  std::uint32_t executers_ = 0;  // workers alive (starting, registered, ending)
  std::uint32_t kept_ = 0;       // workers alive without (or not destined for) a quit mark
  std::uint32_t pending_quits_ = 0;  // quit marks for workers that have not registered yet
  std::uint32_t workers_ = 0;    // workers running a task
};

void PriorityExecutorImpl::siftUp(std::size_t i) {
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!PriorityTaskCompare(heap_[parent], heap_[i])) break;  // equal stops
    std::swap(heap_[parent], heap_[i]);
    i = parent;
  }
}

void PriorityExecutorImpl::add(TaskPtr task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (canceled_) {
    lock.unlock();
    zt::RaiseCanceled();
  }
  heap_.push_back(std::move(task));
  siftUp(heap_.size() - 1);
  not_empty_.notify_one();
}

TaskPtr PriorityExecutorImpl::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    zt::Wait(not_empty_, lock, [&] { return !heap_.empty() || canceled_; });
    zt::Wait(pause_cv_, lock, [&] { return !paused_ || canceled_; });
  } catch (...) {
    not_empty_.notify_one();  // pass on a notification this worker may have used
    throw;
  }
  if (heap_.empty()) {
    lock.unlock();
    zt::RaiseCanceled();
  }
  TaskPtr top = std::move(heap_[0]);
  // The hole moves down to a leaf, always into the larger child (the right one on ties);
  // the last element fills the leaf and moves up.
  std::size_t hole = 0;
  const std::size_t last = heap_.size() - 1;
  for (;;) {
    const std::size_t left = 2 * hole + 1, right = left + 1;
    if (left >= last) break;
    std::size_t child = left;
    if (right < last && !PriorityTaskCompare(heap_[right], heap_[left])) child = right;
    heap_[hole] = std::move(heap_[child]);
    hole = child;
  }
  if (hole != last) {
    heap_[hole] = std::move(heap_[last]);
    heap_.pop_back();
    siftUp(hole);
  } else {
    heap_.pop_back();
  }
  if (heap_.empty()) is_empty_.notify_all();
  // Counted as running in the same step that takes it off the queue, so queued plus running
  // never reads zero while a taken task has yet to begin.
  ++workers_;
  NETLOG(3, "_workers= " << workers_);
  return top;
}

void PriorityExecutorImpl::cancelQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
  not_empty_.notify_all();
  pause_cv_.notify_all();
}

void PriorityExecutorImpl::clearQueue(bool lift_pause) {
  std::vector<TaskPtr> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(heap_);
    is_empty_.notify_all();
    if (lift_pause) {
      paused_ = false;
      pause_cv_.notify_all();
    }
  }
  // Released outside the lock: a task's destructor may call back into the pool.
}

void PriorityExecutorImpl::setPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
  pause_cv_.notify_all();
}

void PriorityExecutorImpl::interruptEach() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : threads_) slot->thread->interrupt();
}

void PriorityExecutorImpl::poolInterrupt() {
  {
    std::lock_guard<std::mutex> lock(generation_mutex_);
    ++generation_;
  }
  interruptEach();
}

void PriorityExecutorImpl::size(std::uint32_t n) {
  if (n == 0) zt::RaiseInvalidOp();
  std::uint32_t start = 0;
  bool shrink = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ > n) {
      std::uint32_t excess = kept_ - n;
      for (auto& slot : threads_) {  // the oldest first
        if (excess == 0) break;
        if (!slot->quit) {
          slot->quit = true;
          --excess;
          --kept_;
        }
      }
      // Workers still starting take the remaining marks when they register.
      pending_quits_ += excess;
      kept_ -= excess;
      shrink = true;
    } else if (kept_ < n) {
      std::uint32_t need = n - kept_;
      const std::uint32_t reclaimed = std::min(pending_quits_, need);
      pending_quits_ -= reclaimed;
      kept_ += reclaimed;
      need -= reclaimed;
      start = need;
      kept_ += need;
      executers_ += need;
    }
  }
  if (shrink) poolInterrupt();
  auto self = shared_from_this();
  for (std::uint32_t i = 0; i < start; ++i) {
    try {
      zt::Thread worker(zt::MakeRunnable([self] { self->runWorker(); }));
    } catch (...) {
      // The workers that never started are not counted, so nobody waits for them to end.
      notStarted(start - i);
      throw;
    }
  }
}

void PriorityExecutorImpl::notStarted(std::uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ -= std::min(kept_, n);
  executers_ -= n;
  NETLOG(2, "_executers= " << executers_ << " (" << n << " could not start)");
  if (executers_ == 0) is_empty_executer_.notify_all();
}

void PriorityExecutorImpl::workerDone(bool& counted) {
  if (!counted) return;
  counted = false;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t n = --workers_;
  NETLOG(3, "_workers= " << n);
  if (n == 0) is_empty_worker_.notify_all();
}

void PriorityExecutorImpl::runWorker() {
  zt::ThreadControl& self = *zt::CurrentThread();
  // Suspension holds a worker only between tasks, never inside a task's own waits.
  self.holdOnlyAtSuspensionPoints(true);
  auto slot = std::make_shared<WorkerSlot>();
  slot->thread = zt::CurrentThread();
  const auto quitting = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot->quit;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(slot);
    if (pending_quits_ > 0) {
      --pending_quits_;
      slot->quit = true;
      self.interrupt();  // its first wait ends, and with it the worker
    }
  }
  while (!canceled()) {
    bool counted = false;
    try {
      TaskPtr task = next();
      counted = true;
      if (auto hook = take_hook.load()) hook();
      if (task->generation == generation())
        self.clearInterrupted();
      else
        self.interrupt();  // submitted before an interrupt of the pool
      zt::SuspensionPoint();
      task->run();
      workerDone(counted);
      task.reset();
      zt::SuspensionPoint();
    } catch (const zt::Interrupted& e) {
      NETLOG(2, "1. Interrupted : " << e.what());
      workerDone(counted);
      if (quitting()) {
        NETLOG(2, "1. Force Quit Thread : " << e.what());
        break;
      }
    } catch (const zt::Cancellation& e) {
      NETLOG(2, "Cancellation : " << e.what());
      workerDone(counted);
      if (quitting()) {
        NETLOG(2, "2. Force Quit Thread : " << e.what());
        break;
      }
    }
    if (quitting()) {
      NETLOG(2, "3. Force Quit Thread");
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(threads_, slot);
  if (!slot->quit) --kept_;
  const std::uint32_t n = --executers_;
  NETLOG(2, "_executers= " << n);
  if (n == 0) is_empty_executer_.notify_all();
}

bool PriorityExecutorImpl::cancel() {
  if (canceled()) return true;
  try {
    clearQueue();
    cancelQueue();
    poolInterrupt();
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& slot : threads_) slot->thread->resume();  // a held worker could not end
    if (executers_ == 0) return true;
    NETLOG(2, "cancel wait for _isEmptyExecuter");
    return zt::WaitFor(is_empty_executer_, lock, wait_ms_, [&] { return executers_ == 0; });
  } catch (...) {
    NETLOG(2, "cancel Exception");
    return false;
  }
}

bool PriorityExecutorImpl::waitIdle(std::unique_lock<std::mutex>& lock) {
  return zt::WaitFor(is_empty_worker_, lock, wait_ms_, [&] { return workers_ == 0; });
}

void PriorityExecutorImpl::suspend() {
  setPaused(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : threads_) slot->thread->suspend();
  NETLOG(2, "suspend for _threads");
}

void PriorityExecutorImpl::resume() {
  setPaused(false);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : threads_) slot->thread->resume();
  NETLOG(2, "resume for _threads");
}

bool PriorityExecutorImpl::pauseSync(bool interrupting, const char* name) {
  try {
    setPaused(true);
    if (interrupting) interruptEach();
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_ == 0) return true;
    const bool idle = waitIdle(lock);
    NETLOG(2, name << " wait for _isEmptyWorker");
    return idle;
  } catch (...) {
    NETLOG(2, name << " Exception");
    return false;
  }
}

void PriorityExecutorImpl::pauseAsync(bool interrupting, const char* name) {
  setPaused(true);
  if (interrupting) interruptEach();
  NETLOG(2, name << " for _isEmptyWorker [" << workers() << "]");
}

bool PriorityExecutorImpl::clearSync(bool interrupting, const char* name) {
  try {
    clearQueue(true);
    if (interrupting) poolInterrupt();
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_ == 0) return true;
    NETLOG(2, name << " wait for _isEmptyWorker");
    return waitIdle(lock);
  } catch (...) {
    NETLOG(2, name << " Exception");
    return false;
  }
}

void PriorityExecutorImpl::clearAsync(bool interrupting, const char* name) {
  try {
    clearQueue(true);
    if (interrupting) poolInterrupt();
    NETLOG(2, name << " wait for _isEmptyWorker[" << workers() << "]");
  } catch (...) {
    NETLOG(2, name << " Exception");
  }
}

bool PriorityExecutorImpl::waitEnded(std::uint64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return zt::WaitFor(is_empty_executer_, lock, timeout_ms, [&] { return executers_ == 0; });
}

namespace {
class Shutdown : public zt::Runnable {
 public:
  explicit Shutdown(std::shared_ptr<PriorityExecutorImpl> impl) : impl_(std::move(impl)) {}
  void run() override { impl_->cancel(); }

 private:
  std::shared_ptr<PriorityExecutorImpl> impl_;
};
}  // namespace

PriorityPoolExecutor::PriorityPoolExecutor(std::uint32_t threads, std::uint64_t wait_ms)
    : impl_(std::make_shared<PriorityExecutorImpl>(wait_ms)) {
  try {
    impl_->size(threads);
  } catch (...) {
    impl_->cancel();  // the workers that did start end with the pool that was never made
    throw;
  }
  shutdown_ = std::make_shared<Shutdown>(impl_);
  zt::ThreadQueue::instance().insertShutdownTask(shutdown_);
}

PriorityPoolExecutor::~PriorityPoolExecutor() {
  if (zt::ThreadQueue::instance().removeShutdownTask(shutdown_)) {
    try {
      impl_->cancel();
    } catch (...) {
    }
  }
}

bool PriorityPoolExecutor::cancel() { return impl_->cancel(); }
bool PriorityPoolExecutor::isCanceled() { return impl_->canceled(); }
void PriorityPoolExecutor::interrupt() { impl_->poolInterrupt(); }

void PriorityPoolExecutor::execute(std::shared_ptr<zt::Runnable> task) {
  execute(std::move(task), kDefaultTaskPriority);
}

void PriorityPoolExecutor::execute(std::shared_ptr<zt::Runnable> task, std::uint32_t priority) {
  impl_->add(std::make_shared<GroupedRunnable>(
      GroupedRunnable{std::move(task), impl_->generation(), priority}));
}

void PriorityPoolExecutor::suspend() { impl_->suspend(); }
void PriorityPoolExecutor::resume() { impl_->resume(); }
void PriorityPoolExecutor::pause() { impl_->pauseAsync(false, "pause_async"); }
bool PriorityPoolExecutor::pause_sync() { return impl_->pauseSync(false, "pause_sync"); }
bool PriorityPoolExecutor::pause_sync_interrupt() {
  return impl_->pauseSync(true, "pause_sync_interrupt");
}
void PriorityPoolExecutor::pause_async() { impl_->pauseAsync(false, "pause_async"); }
void PriorityPoolExecutor::pause_async_interrupt() {
  impl_->pauseAsync(true, "pause_async_interrupt");
}
bool PriorityPoolExecutor::clear() { return impl_->clearSync(true, "clear_sync_interrupt"); }
bool PriorityPoolExecutor::clear_sync() { return impl_->clearSync(false, "clear_sync"); }
bool PriorityPoolExecutor::clear_sync_interrupt() {
  return impl_->clearSync(true, "clear_sync_interrupt");
}
void PriorityPoolExecutor::clear_async() { impl_->clearAsync(false, "clear_async"); }
void PriorityPoolExecutor::clear_async_interrupt() {
  impl_->clearAsync(true, "clear_async_interrupt");
}

void PriorityPoolExecutor::size(std::uint32_t threads) { impl_->size(threads); }

bool PriorityPoolExecutor::waitEnded(std::uint64_t timeout_ms) {
  return impl_->waitEnded(timeout_ms);
}

void SetPoolTakeHookForTesting(void (*hook)()) { take_hook = hook; }

std::uint32_t PriorityPoolExecutor::queued() { return impl_->queued(); }
std::uint32_t PriorityPoolExecutor::executers() { return impl_->executers(); }
std::uint32_t PriorityPoolExecutor::workers() { return impl_->workers(); }
