#pragma once
// FIFO queue of fixed capacity between threads: add blocks while the queue is full, next
// blocks while it is empty; both are interruptible and are wait points of suspension, so a
// suspended caller takes nothing, even when an item is already there. After cancel, add
// raises Cancellation and next raises it once the queue is empty. After close, add returns
// false, the items still queued are handed back to the closer and next raises Cancellation.
// Any thread may call any operation.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/wait.h"

namespace zt {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False when the queue is closed.
  bool add(T item) { return addUntil(std::move(item), kForever); }

  // Waits at most timeout_ms for room; false when none came (or the queue is closed).
  bool add(T item, std::uint64_t timeout_ms) {
    return addUntil(std::move(item), detail::DeadlineAfter(timeout_ms));
  }

  T next() {
    T out;
    nextUntil(out, kForever);
    return out;
  }

  // Waits at most timeout_ms for an item; zt::Timeout when none came.
  T next(std::uint64_t timeout_ms) {
    T out;
    if (!nextUntil(out, detail::DeadlineAfter(timeout_ms))) throw Timeout();
    return out;
  }

  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Ends the queue for good and returns what it still held.
  std::deque<T> close() {
    std::deque<T> left;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    left.swap(items_);
    not_empty_.notify_all();
    not_full_.notify_all();
    return left;
  }

  bool isCanceled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_;
  }

  bool isClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  bool empty() { return size() == 0; }
  std::size_t capacity() const { return capacity_; }

 private:
  bool addUntil(T&& item, std::uint64_t deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (canceled_) {
      lock.unlock();
      RaiseCanceled();
    }
    if (!waitPassingOn(not_full_, full_waiters_, lock, deadline,
                       [this] { return closed_ || canceled_ || items_.size() < capacity_; }))
      return false;
    if (closed_) return false;
    if (canceled_) {
      lock.unlock();
      RaiseCanceled();
    }
    items_.push_back(std::move(item));
    if (empty_waiters_) not_empty_.notify_one();
    return true;
  }

  bool nextUntil(T& out, std::uint64_t deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!waitPassingOn(not_empty_, empty_waiters_, lock, deadline,
                       [this] { return closed_ || canceled_ || !items_.empty(); }))
      return false;
    if (items_.empty()) {
      lock.unlock();
      RaiseCanceled();
    }
    out = std::move(items_.front());
    items_.pop_front();
    if (full_waiters_) not_full_.notify_one();
    return true;
  }

  // Every take and add goes through the thread layer's wait, even when it need not wait, so
  // that a suspended or interrupted caller is stopped there. A waiter that leaves without
  // taking its turn (interrupted, timed out) hands a possible notification on to the next
  // one; notifiers skip a condition nobody waits on (waiters is guarded by mutex_).
  template <class Pred>
  bool waitPassingOn(std::condition_variable_any& cv, int& waiters,
                     std::unique_lock<std::mutex>& lock, std::uint64_t deadline, Pred pred) {
    ++waiters;
    try {
      const bool ok = detail::WaitCore(cv, lock, deadline, pred);
      --waiters;
      if (ok) return true;
    } catch (...) {
      --waiters;
      cv.notify_one();
      throw;
    }
    cv.notify_one();
    return false;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any not_full_;
  std::condition_variable_any not_empty_;
  std::deque<T> items_;
  bool canceled_ = false;
  bool closed_ = false;
  int full_waiters_ = 0;
  int empty_waiters_ = 0;
};

}  // namespace zt
