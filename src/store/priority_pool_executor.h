#pragma once
// A pool of worker threads that runs tasks by priority (the larger unsigned number first,
// 5 by default). Besides submitting, owners pause it (no new task is taken), clear it (queued
// tasks are dropped), interrupt the running tasks, resize it and cancel it.
//
// Any thread may submit and control the pool; only its workers run tasks. The shared state
// lives until the last worker has ended, so destroying the executor never frees anything a
// running task still uses. The synchronous waits (15000 ms unless the owner says otherwise)
// report whether they saw the pool go idle; waitEnded has no limit, for owners that must know
// that no task runs any more before they free what tasks use.
#include <cstdint>
#include <memory>

#include "netenginer/zt/thread.h"

constexpr std::uint64_t kPoolWaitMs = 15000;
constexpr std::uint32_t kDefaultTaskPriority = 5;

class PriorityExecutorImpl;

class PriorityPoolExecutor {
 public:
  explicit PriorityPoolExecutor(std::uint32_t threads, std::uint64_t wait_ms = kPoolWaitMs);
  virtual ~PriorityPoolExecutor();
  PriorityPoolExecutor(const PriorityPoolExecutor&) = delete;
  PriorityPoolExecutor& operator=(const PriorityPoolExecutor&) = delete;

  // Clears and cancels the queue, interrupts the workers and waits (at most the wait time)
  // until every worker has ended; true when they all did. Later calls do nothing (true).
  virtual bool cancel();
  virtual bool isCanceled();
  // Interrupts the running tasks and the tasks submitted before this call; later ones not.
  virtual void interrupt();
  // Queues the task; never waits. Cancellation ("Canceled") once the pool is canceled.
  virtual void execute(std::shared_ptr<zt::Runnable> task);
  virtual void execute(std::shared_ptr<zt::Runnable> task, std::uint32_t priority);

  // Holds every worker between tasks (and pauses the queue) until resume.
  virtual void suspend();
  virtual void resume();
  // The pause forms: workers take no new task until resume or a clear. The synchronous ones
  // wait for the running tasks; true when none was running any more (false: timed out).
  virtual void pause();
  virtual bool pause_sync();
  virtual bool pause_sync_interrupt();
  virtual void pause_async();
  virtual void pause_async_interrupt();
  // The clear forms: lift a pause and drop the queued tasks; as above for the waits.
  virtual bool clear();
  virtual bool clear_sync();
  virtual bool clear_sync_interrupt();
  virtual void clear_async();
  virtual void clear_async_interrupt();

  // Sets the number of workers: more start at once; surplus ones end at their next chance.
  // 0: "Invalid operation" on the standard output and zt::InvalidOp. When the system refuses a
  // new thread, its std::system_error passes on and the workers already started stay.
  void size(std::uint32_t threads);

  // Waits until every worker has ended (after cancel); true when they did in time.
  bool waitEnded(std::uint64_t timeout_ms = ~std::uint64_t{0});

  // For tests and logs: queued tasks, workers alive, workers running a task.
  std::uint32_t queued();
  std::uint32_t executers();
  std::uint32_t workers();

 private:
  std::shared_ptr<PriorityExecutorImpl> impl_;
  std::shared_ptr<zt::Runnable> shutdown_;
};

// For tests: every worker calls `hook` (nullptr: none) right after taking a task off the
// queue, before the task begins.
void SetPoolTakeHookForTesting(void (*hook)());
