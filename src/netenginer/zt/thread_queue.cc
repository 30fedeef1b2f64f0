/*
 * Keeps the process-wide list of shutdown tasks and the list of threads to wait for, and at exit
 * runs the tasks newest first, then cancels, resumes and waits for each thread still alive. Both
 * lists share one mutex, but shutdown releases it before running tasks and before touching
 * threads, so these can call back into the queue without blocking on it. Threads are held weakly,
 * so the queue never keeps one alive.
 */
#include "netenginer/zt/thread_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace zt {

namespace {
// Read only at the end of shutdown; while null, no exit line is written.
std::atomic<ThreadQueue::TraceFn> g_trace{nullptr};
}  // namespace

ThreadQueue& ThreadQueue::instance() {
  // Never destroyed: threads may still unregister while the process ends.
  static ThreadQueue* const queue = [] {
    auto* q = new ThreadQueue();
    // The handler calls instance() at exit, when the static is already set, so it reaches this
    // same queue.
    std::atexit([] { ThreadQueue::instance().shutdown(); });
    return q;
  }();
  return *queue;
}

void ThreadQueue::insertShutdownTask(const std::shared_ptr<Runnable>& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(task);
}

bool ThreadQueue::removeShutdownTask(const std::shared_ptr<Runnable>& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  return true;
}

void ThreadQueue::SetTrace(TraceFn fn) { g_trace.store(fn); }

void ThreadQueue::addThread(const std::shared_ptr<ThreadControl>& thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drop the entries of threads that are gone, so that the list stays short.
  std::erase_if(threads_, [](const std::weak_ptr<ThreadControl>& w) { return w.expired(); });
  threads_.push_back(thread);
}

void ThreadQueue::removeThread(const ThreadControl* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries are dropped in the same sweep as the matching thread.
  std::erase_if(threads_, [thread](const std::weak_ptr<ThreadControl>& w) {
    auto p = w.lock();
    return !p || p.get() == thread;
  });
}

void ThreadQueue::shutdown() {
  std::vector<std::shared_ptr<Runnable>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the exit handler after an explicit shutdown, returns here at once.
    if (shut_down_) return;
    shut_down_ = true;
    tasks.swap(tasks_);
  }
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    try {
      (*it)->run();
    } catch (...) {
      // A failing shutdown task must not keep the others from running.
    }
  }
  // Strong copies keep each control object alive while it is cancelled and waited for outside the
  // lock.
  std::vector<std::shared_ptr<ThreadControl>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : threads_)
      if (auto p = w.lock()) live.push_back(p);
  }
  for (auto& t : live) {
    // Each thread is first cancelled and resumed, and only then are all waited for, so they wind
    // down together.
    t->cancel();
    t->resume();
  }
  for (auto& t : live) t->waitEnded();
  if (TraceFn fn = g_trace.load()) fn("~ThreadQueue");
}

}  // namespace zt
