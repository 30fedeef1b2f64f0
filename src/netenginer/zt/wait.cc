/*
 * Implements the interruptible, suspendable waits on top of std::stop_token. WaitCore loops: it
 * checks a pending interruption first, then suspension, then the predicate and the deadline, and
 * blocks on a wake token that interruption or suspension changes can stop. SuspensionPoint blocks
 * on a private condition variable until the thread is resumed.
 */
#include "netenginer/zt/wait.h"

#include "netenginer/zt/clock.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/thread.h"

namespace zt {
namespace detail {

std::uint64_t DeadlineAfter(std::uint64_t timeout_ms) {
  const std::uint64_t now = NowMs();
  // Saturates instead of wrapping: with now 1000 and a timeout of kForever - 500, the timeout
  // exceeds kForever - 1000, so the deadline is kForever.
  return timeout_ms >= kForever - now ? kForever : now + timeout_ms;
}

bool WaitCore(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
              std::uint64_t deadline_ms, const std::function<bool()>& pred) {
  ThreadControl& self = *CurrentThread();
  // Fast path: nothing pending and nothing to wait for.
  if (!self.isInterrupted() && !self.heldInWaits() && pred()) return true;

  Clock& clock = GetClock();
  const auto ready = [&] { return !self.heldInWaits() && pred(); };
  for (;;) {
    // Taken before the checks, so a wake requested between a check and the wait still ends that
    // wait.
    std::stop_token token = self.wakeToken();
    if (self.clearInterrupted()) throw Interrupted();
    const bool held = self.heldInWaits();
    if (!held) {
      if (pred()) return true;
      if (deadline_ms != kForever && clock.NowMs() >= deadline_ms) return false;
    }
    if (held || deadline_ms == kForever)
      cv.wait(lock, token, ready);
    else
      clock.WaitUntil(cv, lock, token, deadline_ms, ready);
    // A stopped token stays stopped; renewing it keeps the next wait from returning at once.
    if (token.stop_requested()) self.renewWake();
  }
}

}  // namespace detail

void SuspensionPoint() {
  ThreadControl& self = *CurrentThread();
  if (!self.isSuspended()) return;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  while (self.isSuspended()) {
    std::stop_token token = self.wakeToken();
    cv.wait(lock, token, [&] { return !self.isSuspended(); });
    if (token.stop_requested()) self.renewWake();
  }
}

}  // namespace zt
