#pragma once
// The one way a test waits for a state that another thread, a server or the event loop brings
// about: poll the condition, run one step between polls, give up at one deadline. A wait that
// gives up fails the test at the caller's line, so a timeout is never silent.
#include <chrono>
#include <functional>
#include <source_location>

namespace tess_test {

// Long enough for the slowest wait under the sanitizers on a loaded machine; a test that
// needs it is already failing.
inline constexpr std::chrono::seconds kWaitLimit{30};

// Runs `step` (by default a 1 ms sleep) until `done` holds or kWaitLimit passes. Returns
// whether `done` held; when it did not, the test fails with the caller's file and line.
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = {},
               std::source_location where = std::source_location::current());

}  // namespace tess_test
