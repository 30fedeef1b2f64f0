#pragma once
// Running a piece of a test as another user. Tests that run as root drop to "nobody" in a child
// process; tests of an ordinary user cannot, and fake the other user where the code under test
// lets them (CanBecomeAnotherUser() says which).
#include <sys/types.h>

#include <functional>

namespace tess_test {

// True when RunAsAnotherUser really changes the user (the tests run as root and "nobody" exists).
bool CanBecomeAnotherUser();
// The user id RunAsAnotherUser runs as ("nobody"), or the caller's own when it cannot change.
uid_t AnotherUid();
// Runs `body` in a forked child as AnotherUid() and returns its exit code (-1 when it did not
// exit normally). Only async-signal-safe work and plain system calls belong in `body`.
int RunAsAnotherUser(const std::function<int()>& body);

}  // namespace tess_test
