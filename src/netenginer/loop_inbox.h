#pragma once
// Reports that other threads hand to a loop without waiting for it to handle them. A report is
// pushed under a short lock and the loop takes every report pushed so far in one go, in the
// order pushed, so one thread's reports keep their order. One wake message at a time stands
// for all of them: only the push that finds none queued queues one, through the `wake` its
// caller gives; a wake that could not be queued leaves the next push to try again.
//
// Threads: Push from any thread; Take on the loop's thread (or wherever the loop's work runs).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class LoopInbox {
 public:
  // `wake` queues the loop's wake message and returns whether it could.
  template <class Wake>
  void Push(T report, Wake&& wake) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
    }
    if (!wake_queued_.exchange(true) && !wake()) wake_queued_ = false;
  }

  // The loop's side, at its wake message or whenever it needs what has come. The flag is
  // cleared before the take, so a report pushed after the take queues a wake of its own.
  // The pushes that follow fill room for as many reports as the last take that found any
  // (up to kRoomMost), made outside the lock, so that they seldom grow the list under it.
  std::vector<T> Take() {
    wake_queued_ = false;
    std::vector<T> taken;
    taken.reserve(room_.load(std::memory_order_relaxed));
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(reports_);
    if (!taken.empty()) room_.store(std::min(taken.size(), kRoomMost), std::memory_order_relaxed);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<T> reports_;
  std::atomic<bool> wake_queued_{false};
  static constexpr std::size_t kRoomMost = 64;
  std::atomic<std::size_t> room_{0};
};
