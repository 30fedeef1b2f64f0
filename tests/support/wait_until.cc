/*
 * Polls `done` until it holds or kWaitLimit passes, running `step` between polls or else sleeping
 * 1 ms, and reports a timeout at the caller's source location.
 */
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <thread>

namespace tess_test {

bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::source_location where) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // One more check after the deadline, so a state reached during the last step still counts as
      // success.
      if (done()) return true;
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << "the awaited state never came within " << kWaitLimit.count() << " s";
      return false;
    }
    if (step) step();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tess_test
