#pragma once
// A process clock under which every timed wait ends at once: the clock jumps to the wait's
// deadline, so retry waits of seconds cost nothing while the code still sees the time pass.
// The length of each timed wait is kept. Waits without a deadline wait for real.
#include <atomic>
#include <mutex>
#include <vector>

#include "netenginer/zt/clock.h"
#include "netenginer/zt/wait.h"

namespace tess_test {

class ScopedSkippingClock : public zt::Clock {
 public:
  ScopedSkippingClock() : previous_(zt::SetClock(this)) {}
  ~ScopedSkippingClock() override { zt::SetClock(previous_); }

  std::uint64_t NowMs() override { return now_.fetch_add(step_.load()) + step_.load(); }

  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, std::uint64_t deadline_ms,
                 const std::function<bool()>& pred) override {
    if (pred() || stop.stop_requested()) return pred();
    if (deadline_ms == zt::kForever) {
      cv.wait(lock, stop, pred);
      return pred();
    }
    std::uint64_t now = now_.load();
    if (deadline_ms > now) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        waits_.push_back(deadline_ms - now);
      }
      now_.store(deadline_ms);
    }
    return pred();
  }

  // Seconds since 1970 as fixed by FixWallSeconds, else the system's.
  std::int64_t WallSeconds() override {
    const std::int64_t fixed = wall_.load();
    return fixed >= 0 ? fixed : zt::Clock::WallSeconds();
  }
  void FixWallSeconds(std::int64_t seconds) { wall_.store(seconds); }

  // From now on every reading of the clock moves it on by `ms`, for code that looks at the
  // clock between its steps.
  void StepOnEveryReading(std::uint64_t ms) { step_.store(ms); }

  std::vector<std::uint64_t> waits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waits_;
  }

 private:
  std::atomic<std::uint64_t> now_{1'000'000};
  std::atomic<std::uint64_t> step_{0};
  std::atomic<std::int64_t> wall_{-1};
  std::mutex mutex_;
  std::vector<std::uint64_t> waits_;
  zt::Clock* previous_;
};

}  // namespace tess_test
