#include "platform/os/app_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/app_settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Points HOME and XDG_CONFIG_HOME into a temp folder for the test's lifetime.
class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("HOME", &home_);
    Save("XDG_CONFIG_HOME", &config_);
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "config");
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    program_ = (dir_.path() / "opt/tessaryn/tessaryn").string();
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }
  static void Save(const char* name, std::optional<std::string>* slot) {
    if (const char* v = getenv(name)) *slot = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  }
  std::string Home() const { return (dir_.path() / "home").string(); }

  tess_test::TempDir dir_;
  std::string program_;
  std::optional<std::string> home_, config_;
};

TEST_F(AppFoldersTest, FirstStartCreatesTheDataFolderOnly) {
  ASSERT_TRUE(InitAppFolders(program_));
  const std::string data = Home() + "/Documents/Tessaryn";
  EXPECT_EQ(ProgramFolder(), (dir_.path() / "opt/tessaryn").string());
  EXPECT_EQ(ModuleFolder(), ProgramFolder() + "/module");
  EXPECT_EQ(DataFolder(), data);
  EXPECT_EQ(VmgrFolder(), data + "/vmgr");
  EXPECT_EQ(HistoryFolder(), data + "/histroy");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(ModuleFolder()));
  EXPECT_FALSE(fs::exists(ProgramFolder()));
  EXPECT_FALSE(fs::exists(VmgrFolder()));  // start-up makes these two
  EXPECT_FALSE(fs::exists(HistoryFolder()));
}

TEST_F(AppFoldersTest, KeepsAnExistingDataFolderAsItIs) {
  dir_.Write("home/Documents/Tessaryn/vmgr/g/a.snap", "catalogue");
  ASSERT_TRUE(InitAppFolders(program_));
  EXPECT_EQ(tess_test::TempDir::Read(VmgrFolder() + "/g/a.snap"), "catalogue");
}

TEST_F(AppFoldersTest, FollowsTheConfiguredDocumentsFolder) {
  if (!fs::exists("/usr/bin/xdg-user-dir"))
    GTEST_SKIP() << "xdg-user-dir is not installed";
  dir_.Write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  ASSERT_TRUE(InitAppFolders(program_));
  EXPECT_EQ(DataFolder(), Home() + "/Dokumente/Tessaryn");
  EXPECT_TRUE(fs::is_directory(DataFolder()));
}

TEST_F(AppFoldersTest, FailsWhenTheDataFolderCannotBeMade) {
  dir_.Write("home/Documents", "a file where the folder should be");
  EXPECT_FALSE(InitAppFolders(program_));
  EXPECT_EQ(DataFolder(), "");
  EXPECT_FALSE(InitAppFolders("tessaryn"));  // no folder in the program's path
}

// A tool's or a test's own data folder moves everything that lives in the data folder, and
// nothing of the program's.
TEST_F(AppFoldersTest, AnotherDataFolderMovesEveryFolderInside) {
  ASSERT_TRUE(InitAppFolders(program_));
  const std::string program = ProgramFolder(), module = ModuleFolder();
  const std::string other = (dir_.path() / "other").string();
  UseDataFolder(other);
  EXPECT_EQ(DataFolder(), other);
  EXPECT_EQ(VmgrFolder(), other + "/vmgr");
  EXPECT_EQ(HistoryFolder(), other + "/histroy");
  EXPECT_EQ(ProgramFolder(), program);
  EXPECT_EQ(ModuleFolder(), module);
  EXPECT_FALSE(fs::exists(other));
  fs::create_directories(other);
  ASSERT_TRUE(SaveSettings());
  EXPECT_TRUE(fs::exists(other + "/setting.ini"));
  EXPECT_FALSE(fs::exists(Home() + "/Documents/Tessaryn/setting.ini"));

  UseDataFolder("");
  EXPECT_EQ(DataFolder(), "");
  EXPECT_EQ(VmgrFolder(), "");
  EXPECT_EQ(HistoryFolder(), "");
}

TEST_F(AppFoldersTest, FindsTheRunningProgram) {
  ASSERT_TRUE(InitAppFolders());
  EXPECT_EQ(fs::path(ProgramFolder()), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
