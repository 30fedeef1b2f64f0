#pragma once
// A condition bound to a zt::Mutex. wait() and wait(ms) are called with the mutex held, as
// are signal() and broadcast(); waits are interruptible and may return spuriously, so callers
// test their predicate in a loop.
#include <condition_variable>
#include <cstdint>

#include "netenginer/zt/mutex.h"

namespace zt {

class Condition {
 public:
  explicit Condition(Mutex& mutex) : mutex_(mutex) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Waits for a signal; zt::Interrupted when the calling thread is interrupted.
  void wait();
  // Waits at most timeout_ms; false when the time ran out without a signal.
  bool wait(std::uint64_t timeout_ms);
  void signal();
  void broadcast();

 private:
  Mutex& mutex_;
  std::condition_variable_any cv_;
  std::uint64_t generation_ = 0;  // guarded by mutex_
};

}  // namespace zt
