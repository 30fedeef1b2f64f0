#include "platform/os/app_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/app_settings.h"
#include "platform/os/trash.h"
#include "support/other_user.h"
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

// The home folder is only ever a path: nothing in it runs, and the data folder stays inside it
// whatever characters it holds.
TEST_F(AppFoldersTest, AHomeOfAnyCharactersIsTakenAsItIsAndRunsNothing) {
  const std::string marker = dir_.str() + "/ran";
  const std::string homes[] = {"with spaces", "line\nbreak", "h$(touch " + marker + ")", "h`touch " + marker + "`",
                               "quote\"and\\backslash"};
  for (const std::string& name : homes) {
    for (const bool configured : {true, false}) {
      SCOPED_TRACE(name + (configured ? " with" : " without") + " user-dirs.dirs");
      const std::string home = (dir_.path() / name).string();
      fs::remove_all(dir_.path() / "config");
      if (configured) dir_.Write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
      fs::create_directories(home);
      setenv("HOME", home.c_str(), 1);
      ASSERT_TRUE(InitAppFolders(program_));
      EXPECT_EQ(DataFolder(), home + (configured ? "/Dokumente" : "/Documents") + "/Tessaryn");
      EXPECT_TRUE(fs::is_directory(DataFolder()));
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

// What user-dirs.dirs names is taken only as its format reads and only inside a folder of the
// user; anything else leaves the documents folder in the home folder.
TEST_F(AppFoldersTest, TheConfiguredDocumentsFolderIsTakenOnlyInsideAFolderOfTheUser) {
  const std::string home = Home();
  // A folder of another user: "nobody"'s when the test can hand one over, else the system's.
  const bool can_hand_over = tess_test::CanBecomeAnotherUser();
  const std::string theirs = can_hand_over ? (dir_.path() / "theirs").string() : "/usr";
  const std::string theirs_inside = Home() + "/theirs-inside";
  if (can_hand_over) {
    for (const std::string& folder : {theirs, theirs + "/Docs", theirs_inside}) {
      fs::create_directories(folder);
      ASSERT_EQ(chown(folder.c_str(), tess_test::AnotherUid(), static_cast<gid_t>(-1)), 0);
    }
  }
  dir_.Write("home/a-file", "not a folder");
  struct Case {
    const char* what;
    std::string lines;  // of user-dirs.dirs
    std::string documents;  // empty: the default $HOME/Documents
  } cases[] = {
      {"below the home", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home + "/Dokumente"},
      {"an absolute path", "XDG_DOCUMENTS_DIR=\"" + home + "/abs/Docs/\"", home + "/abs/Docs"},
      {"blanks around the equals sign", "  XDG_DOCUMENTS_DIR = \"$HOME/spaced\"", home + "/spaced"},
      {"escaped characters", R"(XDG_DOCUMENTS_DIR="$HOME/My \"Docs\" \$HOME")", home + "/My \"Docs\" $HOME"},
      {"the last of two lines", "XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"", home + "/two"},
      {"a path that leaves the home by ..", "XDG_DOCUMENTS_DIR=\"$HOME/../docs\"", dir_.str() + "/docs"},
      {"the home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"", ""},
      {"a relative path", "XDG_DOCUMENTS_DIR=\"Dokumente\"", ""},
      {"another variable", "XDG_DOCUMENTS_DIR=\"$HOMEX/Dokumente\"", ""},
      {"no closing quote", "XDG_DOCUMENTS_DIR=\"$HOME/open", ""},
      {"another folder's line", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", ""},
      {"a file", "XDG_DOCUMENTS_DIR=\"$HOME/a-file\"", ""},
      {"a folder of another user in the home", "XDG_DOCUMENTS_DIR=\"" + theirs_inside + "\"",
       can_hand_over ? "" : theirs_inside},
      {"inside a folder of another user", "XDG_DOCUMENTS_DIR=\"" + theirs + "/Docs\"", ""},
      {"to be made inside a folder of another user", "XDG_DOCUMENTS_DIR=\"" + theirs + "/New\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("config/user-dirs.dirs", c.lines + "\n");
    ASSERT_TRUE(InitAppFolders(program_));
    EXPECT_EQ(DataFolder(), (c.documents.empty() ? home + "/Documents" : c.documents) + "/Tessaryn");
  }
  EXPECT_FALSE(fs::exists(theirs + "/New"));

  // The configuration folder is $XDG_CONFIG_HOME only when that is absolute.
  dir_.Write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/from-home\"\n");
  setenv("XDG_CONFIG_HOME", "config", 1);
  ASSERT_TRUE(InitAppFolders(program_));
  EXPECT_EQ(DataFolder(), home + "/from-home/Tessaryn");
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

// The data and config folders of the XDG layout are taken only when absolute, as the layout
// says; the Trash lies in the data one, with a home from the password database when $HOME is
// no absolute path.
TEST_F(AppFoldersTest, XdgFoldersAreAbsoluteOrElseInsideTheHomeFolder) {
  std::optional<std::string> data;
  Save("XDG_DATA_HOME", &data);
  struct Case {
    const char* home;
    const char* data;  // null: unset
    std::string trash;
  } cases[] = {
      {nullptr, "/srv/data", "/srv/data/Trash"},
      {nullptr, "relative/data", Home() + "/.local/share/Trash"},
      {nullptr, "", Home() + "/.local/share/Trash"},
      {nullptr, nullptr, Home() + "/.local/share/Trash"},
      {"relative-home", nullptr, std::string(getpwuid(getuid())->pw_dir) + "/.local/share/Trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "") + " " + (c.data ? c.data : "(unset)"));
    setenv("HOME", c.home ? c.home : Home().c_str(), 1);
    if (c.data) {
      setenv("XDG_DATA_HOME", c.data, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(TrashFolder(), c.trash);
  }
  Restore("XDG_DATA_HOME", data);
}

TEST_F(AppFoldersTest, FindsTheRunningProgram) {
  ASSERT_TRUE(InitAppFolders());
  EXPECT_EQ(fs::path(ProgramFolder()), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
