/*
 * Collects hook snapshots added by static initializers. After the first install, it runs every
 * reset at the end of each test.
 */
#include "support/hook_reset.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tess_test {
namespace {

// This is a function-local static, so it exists before any other file's static initializer calls
// AddProcessHook.
std::vector<HookSnapshot>& Snapshots() {
  static std::vector<HookSnapshot> snapshots;  // filled by static initializers
  return snapshots;
}

class ResetHooks : public ::testing::EmptyTestEventListener {
 public:
  explicit ResetHooks(std::vector<std::function<void()>> resets) : resets_(std::move(resets)) {}
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& reset : resets_) reset();
  }

 private:
  std::vector<std::function<void()>> resets_;
};

}  // namespace

bool AddProcessHook(HookSnapshot snapshot) {
  Snapshots().push_back(std::move(snapshot));
  return true;
}

void ResetHooksAfterEachTest() {
  // Later calls do nothing, so only one listener is appended.
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::vector<std::function<void()>> resets;
  // Calling each snapshot here reads the hook's starting value. The reset it returns is kept for
  // after each test.
  for (const HookSnapshot& snapshot : Snapshots()) resets.push_back(snapshot());
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetHooks(std::move(resets)));  // gtest owns it
}

}  // namespace tess_test
