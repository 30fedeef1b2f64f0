// Start-up and shutdown without windows, in a temp home: the folders, the first-start copy
// that keeps the user's files, and the settings written only when they changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "shell/app_lifecycle.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(CopyTreeKeepingExistingTest, CopiesWhatIsMissingAndKeepsWhatTheUserHas) {
  tess_test::TempDir dir;
  dir.Write("shipped/pubic.txt", "shipped log");
  dir.Write("shipped/hrefcache/a.log", "shipped cache");
  dir.Write("shipped/w-1-2.cmm", "shipped entry");
  dir.Write("user/pubic.txt", "the user's log");
  EXPECT_EQ(CopyTreeKeepingExisting((dir.path() / "shipped").string(), (dir.path() / "user").string()), 2);
  EXPECT_EQ(tess_test::TempDir::Read(dir.path() / "user/pubic.txt"), "the user's log");
  EXPECT_EQ(tess_test::TempDir::Read(dir.path() / "user/hrefcache/a.log"), "shipped cache");
  EXPECT_EQ(tess_test::TempDir::Read(dir.path() / "user/w-1-2.cmm"), "shipped entry");
  EXPECT_EQ(CopyTreeKeepingExisting((dir.path() / "none").string(), (dir.path() / "user").string()), 0);
}

TEST(AppLifecycleTest, AFirstStartMakesTheFoldersAndWritesTheSettingsOnlyWhenChanged) {
  tess_test::TempDir home;
  setenv("HOME", home.str().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  std::string error;
  ASSERT_TRUE(AppInit(&error)) << error;
  ASSERT_EQ(DataFolder().rfind(home.str(), 0), 0u) << DataFolder();
  for (const std::string& folder : {DataFolder(), VmgrFolder(), HistoryFolder(),
                                    DataFolder() + "/Nevlora"})
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  const fs::path settings = fs::path(DataFolder()) / "setting.ini";
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_EQ(AppSettings.FirstStart, 1);
  FirstStartWork();
  AppShutdown();
  ASSERT_TRUE(fs::exists(settings));

  // The next start finds the settings, changes nothing and leaves the file alone.
  const auto written = fs::last_write_time(settings);
  fs::last_write_time(settings, written - std::chrono::hours(1));
  const auto backdated = fs::last_write_time(settings);
  ASSERT_TRUE(AppInit(&error)) << error;
  EXPECT_EQ(AppSettings.FirstStart, 0);
  EXPECT_EQ(AppSettings.Dirty, 0);
  FirstStartWork();
  AppShutdown();
  EXPECT_EQ(fs::last_write_time(settings), backdated);
}

}  // namespace
