#pragma once
// The process-exit thread queue. At process exit it runs the registered shutdown tasks (last
// registered first), then interrupts every thread of this layer that is still running and
// waits for it, and logs "~ThreadQueue".
#include <memory>
#include <mutex>
#include <vector>

#include "netenginer/zt/thread.h"

namespace zt {

class ThreadQueue {
 public:
  // The one queue, created on first use; its exit handler is registered then.
  static ThreadQueue& instance();

  void insertShutdownTask(const std::shared_ptr<Runnable>& task);
  // True when the task was registered (and is now removed).
  bool removeShutdownTask(const std::shared_ptr<Runnable>& task);

  // Where the exit line goes; installed by the engine log.
  using TraceFn = void (*)(const char* text);
  static void SetTrace(TraceFn fn);

  // Used by zt::Thread: threads to wait for at exit.
  void addThread(const std::shared_ptr<ThreadControl>& thread);
  void removeThread(const ThreadControl* thread);

  // Runs what the exit handler runs; later calls do nothing.
  void shutdown();

 private:
  ThreadQueue() = default;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Runnable>> tasks_;
  std::vector<std::weak_ptr<ThreadControl>> threads_;
  bool shut_down_ = false;
};

}  // namespace zt
