// The main of the screenshot programs: GoogleTest on Qt's X11 platform with the built skin
// loaded, given an output folder for the pictures and a scratch folder; the process-wide hooks
// are put back after each test, as in every other test program.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/hook_reset.h"
#include "support/qt/ui_driver.h"
#include "support/screen/screenshot_folders.h"

// Qt's X11 platform keeps a D-Bus connection whose last buffer libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
std::string g_out, g_scratch;
}  // namespace

namespace tess_test {
const std::string& ShotFolder() { return g_out; }
const std::string& ScratchFolder() { return g_scratch; }
}  // namespace tess_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [gtest options] <output folder> <scratch folder>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  tess_test::ResetHooksAfterEachTest();
  if (!tess_test::LoadBuiltSkin()) {
    std::fprintf(stderr, "default.res is missing beside the program\n");
    return 2;
  }
  g_out = argv[1];
  g_scratch = argv[2];
  std::filesystem::create_directories(g_out);
  std::filesystem::create_directories(g_scratch);
  return RUN_ALL_TESTS();
}
