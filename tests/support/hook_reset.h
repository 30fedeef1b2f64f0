#pragma once
// Puts every process-wide hook that tests fill (the clock, the log level, the desktop's
// launcher, the readers the program installs, the folders it is pointed at...) back to the
// value it had when the test program started, after each test, so that a test that forgets a
// reset cannot leak into the next one. Each library with such hooks adds them in a file of
// hooks/ of its own, which the build links into every test program that links the library.
#include <functional>

namespace tess_test {

// Reads a hook's value at the start of the test program and returns what puts it back.
using HookSnapshot = std::function<std::function<void()>()>;

// Adds a hook to be reset; for static initializers (returns true).
bool AddProcessHook(HookSnapshot snapshot);

// Takes the starting value of every added hook and resets them all after each test, once the
// test's fixture is gone. The test mains call it once, after InitGoogleTest.
void ResetHooksAfterEachTest();

}  // namespace tess_test
