#pragma once
// Waiting in a test that runs a Qt event loop: the loop's events run between the polls.
#include <functional>
#include <source_location>

#include "support/wait_until.h"

namespace tess_test {

// Runs the user-interface thread's events until `done` holds; WaitUntil's deadline and failure.
bool RunUntil(const std::function<bool()>& done,
              std::source_location where = std::source_location::current());

}  // namespace tess_test
