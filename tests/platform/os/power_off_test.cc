/*
 * Checks that PowerOff runs "systemctl poweroff" found through PATH. It should return 1 when that
 * exits 0, and 0 when it fails or is absent. The fixture points PATH at a folder holding only a
 * fake script.
 */
#include "platform/os/power_off.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs PowerOff with PATH holding only a fake systemctl that records its arguments, so the
// real login manager is never reached.
class PowerOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = getenv("PATH")) saved_path_ = p;
    setenv("PATH", dir_.str().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  void FakeSystemctl(int exit_code) {
    fs::path script = dir_.Write(
        "systemctl", "#!/bin/sh\necho \"$@\" > \"${0%/*}/called\"\nexit " +
                         std::to_string(exit_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  tess_test::TempDir dir_;
  std::string saved_path_;
};

TEST_F(PowerOffTest, AsksTheLoginManagerAndReportsItsAnswer) {
  FakeSystemctl(0);
  EXPECT_EQ(PowerOff(), 1);
  EXPECT_EQ(tess_test::TempDir::Read(dir_.path() / "called"), "poweroff\n");
  FakeSystemctl(1);
  EXPECT_EQ(PowerOff(), 0);
}

TEST_F(PowerOffTest, ReportsFailureWhenNoLoginManagerIsThere) { EXPECT_EQ(PowerOff(), 0); }

}  // namespace
