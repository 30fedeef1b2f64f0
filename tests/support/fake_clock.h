#pragma once
// A clock that moves only when the test moves it. Install it with ScopedFakeClock before
// starting the threads under test; their timed waits then end when Advance passes the
// deadline. A waiting thread re-reads the fake time every millisecond of real time, so
// Advance needs no lock of the waiter.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

#include "netenginer/zt/clock.h"

namespace tess_test {

class FakeClock : public zt::Clock {
 public:
  explicit FakeClock(std::uint64_t start_ms = 1'000'000) : now_(start_ms) {}

  std::uint64_t NowMs() override { return now_.load(); }

  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, std::uint64_t deadline_ms,
                 const std::function<bool()>& pred) override {
    Counted counted(*this, deadline_ms);
    while (!pred()) {
      if (stop.stop_requested() || NowMs() >= deadline_ms) return pred();
      cv.wait_for(lock, stop, std::chrono::milliseconds(1), pred);
    }
    return true;
  }

  void Advance(std::uint64_t ms) { now_.fetch_add(ms); }

  // Blocks until at least n threads are inside a timed wait on this clock.
  void AwaitWaiters(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiters_ >= n; });
  }

  int waiters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
  }

  // The earliest deadline a thread waits for now; the largest value when none waits.
  std::uint64_t NextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadlines_.empty() ? std::numeric_limits<std::uint64_t>::max() : *deadlines_.begin();
  }

 private:
  class Counted {
   public:
    Counted(FakeClock& c, std::uint64_t deadline) : c_(c), deadline_(deadline) { c_.addWaiter(1, deadline_); }
    ~Counted() { c_.addWaiter(-1, deadline_); }

   private:
    FakeClock& c_;
    std::uint64_t deadline_;
  };

  void addWaiter(int d, std::uint64_t deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiters_ += d;
      if (d > 0) deadlines_.insert(deadline);
      else deadlines_.erase(deadlines_.find(deadline));
    }
    changed_.notify_all();
  }

  std::atomic<std::uint64_t> now_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiters_ = 0;
  std::multiset<std::uint64_t> deadlines_;
};

// Replaces the process clock's wall-clock seconds by `seconds` (null: the system's again); its
// milliseconds and waits stay the system's. For tests that fix the time in names and dates.
using WallSecondsFn = std::int64_t (*)();
inline void SetWallSeconds(WallSecondsFn seconds) {
  class WallClock final : public zt::Clock {
   public:
    std::uint64_t NowMs() override { return zt::SystemClock().NowMs(); }
    bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, std::uint64_t deadline_ms,
                   const std::function<bool()>& pred) override {
      return zt::SystemClock().WaitUntil(cv, lock, stop, deadline_ms, pred);
    }
    std::int64_t WallSeconds() override { return seconds_.load()(); }
    std::atomic<WallSecondsFn> seconds_{nullptr};
  };
  static WallClock clock;
  if (seconds) {
    clock.seconds_.store(seconds);
    zt::SetClock(&clock);
  } else if (&zt::GetClock() == &clock) {
    zt::SetClock(nullptr);
  }
}

// A FakeClock that is the process clock for its lifetime.
class ScopedFakeClock : public FakeClock {
 public:
  explicit ScopedFakeClock(std::uint64_t start_ms = 1'000'000)
      : FakeClock(start_ms), previous_(zt::SetClock(this)) {}
  ~ScopedFakeClock() override { zt::SetClock(previous_); }

 private:
  zt::Clock* previous_;
};

}  // namespace tess_test
