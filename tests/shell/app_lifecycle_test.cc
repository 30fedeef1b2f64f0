// Start-up and shutdown without windows, in a temp home: the folders, the first-start copy
// that keeps the user's files, and the settings written only when they changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "shell/app_lifecycle.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void UseHome(const tess_test::TempDir& home) {
  setenv("HOME", home.str().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
}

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
  // On the disk before the exit: a start that ends any other way is not a first start again.
  AppSettingsRecord stored;
  ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(settings), &stored));
  EXPECT_EQ(stored.FirstStart, 0);
  AppShutdown();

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

TEST(AppLifecycleTest, TempFilesOfInterruptedWritesGoAtStartAndNothingElse) {
  tess_test::TempDir home;
  UseHome(home);
  const fs::path data = home.path() / "Documents/Tessaryn";
  const char* stale[] = {".tess-a1B2c3", "vmgr/.tess-XXXXXX", "vmgr/group/.tess-Zz9Yy8", "histroy/hrefcache/.tess-000000"};
  const char* kept[] = {"setting.ini.bad", ".tess-short", ".tess-a1B2c3d", "vmgr/group/snap.ctl", "histroy/w-1-2.cmm",
                        "Nevlora/.tess-a1B2c3"};
  for (const char* name : stale) home.Write(("Documents/Tessaryn/" + std::string(name)).c_str(), "partial");
  for (const char* name : kept) home.Write(("Documents/Tessaryn/" + std::string(name)).c_str(), "kept");
  std::string error;
  ASSERT_TRUE(AppInit(&error)) << error;
  for (const char* name : stale) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
  AppShutdown();
}

TEST(AppLifecycleTest, ADataFolderTooLongForTheDownloadFolderIsRefused) {
  tess_test::TempDir base;
  // The data folder "<home>/Documents/Tessaryn" comes to 255 bytes: one too many for the
  // download folder inside it to fit the settings.
  const size_t fixed = base.str().size() + std::string("/Documents/Tessaryn").size();
  ASSERT_LT(fixed + 2, 255u);
  const fs::path home = base.path() / std::string(255 - fixed - 1, 'h');
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::string error;
  EXPECT_FALSE(AppInit(&error));
  EXPECT_NE(error.find("255 bytes"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(home / "Documents/Tessaryn/vmgr"));
}

TEST(AppLifecycleTest, UnusableDataFoldersAreReportedAndTheFirstStartWorkWaits) {
  struct Case {
    const char* what;
    const char* file;  // a file in the place of this folder, or null
    bool read_only;    // the data folder cannot be written to
  } cases[] = {{"vmgr is a file", "vmgr", false}, {"histroy is a file", "histroy", false},
               {"read-only data folder", nullptr, true}};
  for (const Case& c : cases) {
    tess_test::TempDir home;
    UseHome(home);
    const fs::path data = home.path() / "Documents/Tessaryn";
    fs::create_directories(data);
    if (c.file) home.Write(("Documents/Tessaryn/" + std::string(c.file)).c_str(), "not a folder");
    auto check = [&]() -> int {
      AppSettings = AppSettingsRecord{};  // as a process that starts without setting.ini
      std::string error;
      if (!AppInit(&error)) return 10;
      const std::string problem = DataFolderProblem();
      if (problem.find(c.read_only ? "cannot write in " + data.string() : (data / c.file).string() + " is not a folder") ==
          std::string::npos)
        return 11;
      FirstStartWork();
      return AppSettings.FirstStart == 1 ? 0 : 12;
    };
    if (!c.read_only) {
      EXPECT_EQ(check(), 0) << c.what << ": " << DataFolderProblem();
      AppShutdown();
      continue;
    }
    // Root writes anywhere; another user finds the folder read-only.
    chmod(home.str().c_str(), 0755);
    if (tess_test::CanBecomeAnotherUser()) {
      for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        lchown(entry.path().c_str(), tess_test::AnotherUid(), static_cast<gid_t>(-1));
      lchown(home.str().c_str(), tess_test::AnotherUid(), static_cast<gid_t>(-1));
    }
    chmod(data.c_str(), 0555);
    EXPECT_EQ(tess_test::RunAsAnotherUser(check), 0) << c.what;
  }
}

}  // namespace
