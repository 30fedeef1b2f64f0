#pragma once
// Blocking waits of the thread layer. Each wait ends early with zt::Interrupted when the
// calling thread is interrupted (also when the interruption was already pending), uses the
// process clock for its time-out, and is a wait point of cooperative suspension: a suspended
// thread stays inside the wait, with the caller's lock released, until it is resumed.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace zt {

inline constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

namespace detail {
// Returns true when pred holds, false when the deadline (process clock) passed first.
bool WaitCore(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
              std::uint64_t deadline_ms, const std::function<bool()>& pred);
// Deadline of a wait of timeout_ms from now, saturating.
std::uint64_t DeadlineAfter(std::uint64_t timeout_ms);
}  // namespace detail

// Blocks until pred() holds; the caller holds `lock`.
template <class Pred>
void Wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Pred pred) {
  detail::WaitCore(cv, lock, kForever, pred);
}

// Blocks until pred() holds or timeout_ms passed; returns pred().
template <class Pred>
bool WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
             std::uint64_t timeout_ms, Pred pred) {
  return detail::WaitCore(cv, lock, detail::DeadlineAfter(timeout_ms), pred);
}

// A wait point without a wait: a suspended calling thread is held here until resumed.
// Pending interruptions are left pending.
void SuspensionPoint();

}  // namespace zt
