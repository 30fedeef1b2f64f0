#pragma once
// The one clock of the process: 64-bit steady milliseconds, the timed waits of the thread
// layer, and the wall-clock seconds of the names made from the time. Tests replace it with a
// fake (tests/support/fake_clock.h) so that a 15-second wait ends when the test moves the time,
// not when 15 seconds have passed, and a name made from the time is known in advance.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace zt {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a steady clock; only differences are meaningful.
  virtual std::uint64_t NowMs() = 0;
  // Blocks on `cv` (the caller holds `lock`) until `pred` holds, `stop` is requested or this
  // clock reaches `deadline_ms`; returns pred(). Spurious returns are allowed.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         std::stop_token stop, std::uint64_t deadline_ms,
                         const std::function<bool()>& pred) = 0;
  // Seconds since 1970 (UTC); the system's unless a clock says otherwise.
  virtual std::int64_t WallSeconds();
};

// The real steady clock. Everything else reads the process clock; only network timeouts that
// bound a real wait on a peer (a connect, a transfer's idle time) read this one, since a test
// clock cannot make a peer answer.
Clock& SystemClock();

// The clock every wait of the thread layer uses (the system clock unless replaced).
Clock& GetClock();
// Replaces the process clock (null restores the system clock); returns the previous one.
// Only for tests, before the threads that wait are started.
Clock* SetClock(Clock* clock);

inline std::uint64_t NowMs() { return GetClock().NowMs(); }

}  // namespace zt
