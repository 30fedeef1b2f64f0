#pragma once
// Reports that other threads hand to a loop without waiting for it to handle them. A report is
// pushed under a short lock and the loop takes every report pushed so far in one go, in the
// order pushed, so one thread's reports keep their order. One wake message at a time stands
// for all of them: only the push that finds none queued asks its caller to queue one.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class LoopInbox {
 public:
  // True when the caller is to queue the wake message; when that fails, it calls WakeLost.
  bool Push(T report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
    }
    return !wake_queued_.exchange(true);
  }

  void WakeLost() { wake_queued_ = false; }

  // The loop's side, at its wake message or whenever it needs what has come. The flag is
  // cleared before the take, so a report pushed after the take queues a wake of its own.
  std::vector<T> Take() {
    wake_queued_ = false;
    std::vector<T> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(reports_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<T> reports_;
  std::atomic<bool> wake_queued_{false};
};
