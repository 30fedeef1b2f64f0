/*
 * Supplies the process clock: a steady-clock implementation kept as a function-local static, and
 * an atomic pointer that tests swap to replace it. GetClock reads the pointer and falls back to
 * the steady clock when it is null. SetClock exchanges the pointer and reports the previous clock,
 * naming the steady one when none was set.
 */
#include "netenginer/zt/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace zt {

namespace {

class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, std::uint64_t deadline_ms,
                 const std::function<bool()>& pred) override {
    using namespace std::chrono;
    const std::uint64_t now = NowMs();
    // A deadline already reached blocks no more, but the predicate is still tested once.
    if (deadline_ms <= now) return pred();
    // Relative to now, so that a far deadline cannot overflow the time point.
    const std::uint64_t left = deadline_ms - now;
    // Capped at one day, so a longer wait returns early, which the interface's spurious returns
    // allow.
    const auto limit = milliseconds(left > kMaxWaitMs ? kMaxWaitMs : left);
    return cv.wait_for(lock, stop, limit, pred);
  }

 private:
  static constexpr std::uint64_t kMaxWaitMs = 24ull * 3600 * 1000;
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

std::int64_t Clock::WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

Clock* SetClock(Clock* clock) {
  Clock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  return previous ? previous : &SystemClock();
}

}  // namespace zt
