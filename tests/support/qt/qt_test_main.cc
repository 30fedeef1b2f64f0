// The main of every window test: Qt on its offscreen platform, so no test needs or touches a
// display (those that a script runs on a private X server excepted), the skin package the
// build made, and the process-wide hooks reset after each test (the skin among them). Qt's
// file dialog keeps its history in the user's settings; they go to a private folder, never
// into the real home.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

#include "netenginer/sanitizer_build.h"
#include "support/hook_reset.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"

namespace {

[[maybe_unused]] const bool skin_reset =
    tess_test::AddProcessHook([] { return [] { tess_test::RestoreBuiltSkin(); }; });

}  // namespace

#if TESS_TSAN
// What the thread sanitizer leaves out of Qt's own libraries, and why, is in the file.
extern "C" const char* __tsan_default_options() { return "suppressions=" TESS_QT_TSAN_SUPPRESSIONS; }
#endif

int main(int argc, char** argv) {
  // Tests that drive a real X server say so (their script starts one); all others stay offscreen.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("TESS_TEST_ON_X") ? "xcb" : "offscreen");
  tess_test::TempDir config;
  qputenv("XDG_CONFIG_HOME", config.str().c_str());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Before the guard: listeners hear a test's end in reverse order, so the hooks are reset
  // after the guard has finished the test's steps.
  tess_test::ResetHooksAfterEachTest();
  tess_test::GuardWindowTests();
  if (!tess_test::LoadBuiltSkin() && !::testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "default.res is missing beside the test program; build skin_package\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
