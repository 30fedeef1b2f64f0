// The help database the build puts beside the program, and the first start that makes it a snap
// of the databases group, in a temp home with a program folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "netenginer/node_pool.h"
#include "platform/image/picture.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/run_program.h"
#include "shell/app_lifecycle.h"
#include "support/temp_dir.h"
#include "views/browse_fixture.h"
#include "views/global_signals.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kPages = {
    "\\01-welcome.png",           "\\02-pictures\\01-snaps.png", "\\02-pictures\\02-thumbnails.png",
    "\\02-pictures\\03-viewer.png", "\\03-downloads\\01-tasks.png", "\\04-chat\\01-room.png",
    "\\05-your-data.png"};

fs::path BuiltHelpDb() { return fs::read_symlink("/proc/self/exe").parent_path() / "help.db"; }

std::string SnapDbPrefix(const std::string& db) { return std::string(catalogue::kSnapDbPrefix) + db + ">"; }

// 2024-01-01 UTC: the maker gives every page and folder this time, so that a build made at
// another hour stores the same records.
constexpr uint32_t kPageTime = 1704067200;

// The desc of every picture below `node`, in the catalogue's order.
void CollectPages(const VNode* node, const std::string& above, std::vector<std::string>* out) {
  for (const VNode* c = node->child; c; c = c->next) {
    std::string path = above + "\\" + c->name;
    EXPECT_EQ(c->time, kPageTime) << path;
    if (c->kind == VNODE_FILE) out->push_back(path);
    if (c->kind == VNODE_FOLDER) CollectPages(c, path, out);
  }
}

// Reads the picture named by `virtual_path` the way the views do and decodes it as PNG.
void ExpectPageDecodes(const std::string& virtual_path) {
  ByteBuffer buffer;
  size_t count = 0;
  ASSERT_TRUE(catalogue::LoadFileBytes(virtual_path, buffer, count)) << virtual_path;
  tess::Picture page;
  ASSERT_TRUE(page.Decode(buffer.data.get(), count, tess::kPicturePng)) << virtual_path << ": " << page.LastError();
  EXPECT_EQ(page.Width(), 560) << virtual_path;
  EXPECT_EQ(page.Height(), 320) << virtual_path;
}

TEST(HelpDatabaseTest, TheBuiltDatabaseListsItsPagesAndEachDecodes) {
  const std::string db = BuiltHelpDb().string();
  ASSERT_TRUE(fs::exists(db)) << db << " is made by the build (target help_database)";
  // Its pages pass through the page transform: no plain SQLite header.
  EXPECT_NE(tess_test::TempDir::Read(db).rfind("SQLite format 3", 0), 0u);

  catalogue::CSnapDbReader reader;
  ASSERT_EQ(reader.Open(db, "null"), 0);
  ByteBuffer stored;
  stored.Replace(512 * 1024);
  size_t count = 0;
  ASSERT_GT(reader.ReadDescriptor(stored, count), 0);
  reader.Close();
  tess_test::TempDir dir;
  ASSERT_EQ(NodePool_Init(), 1);
  const fs::path snap = dir.Write("help.snap", std::string(reinterpret_cast<const char*>(stored.data.get()), count));
  VFile catalogue;
  ASSERT_EQ(VFile_OpenAndLoad(&catalogue, snap.c_str()), 0);
  EXPECT_STREQ(catalogue.root->name, "<Help>");  // the name a gallery of the "Help" snap gets
  std::vector<std::string> pages;
  CollectPages(catalogue.root, "", &pages);
  VFile_Close(&catalogue);
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, kPages);
  for (const std::string& page : pages) ExpectPageDecodes(SnapDbPrefix(db) + page);
  catalogue::CloseCachedSnapDb(SnapDbPrefix(db));
}

// Made twice at one path, the file is the same: nothing of the run (its work folder, the hour)
// gets into it.
TEST(HelpDatabaseTest, TheMakerMakesTheSameFileEachTimeAndLeavesNothingElse) {
  tess_test::TempDir dir;
  const std::string db = (dir.path() / "help.db").string();
  ASSERT_EQ(RunProgram({TESS_MAKE_HELP_DB, db}, nullptr), 0);
  const std::string first = tess_test::TempDir::Read(db);
  ASSERT_EQ(RunProgram({TESS_MAKE_HELP_DB, db}, nullptr), 0);
  EXPECT_TRUE(first == tess_test::TempDir::Read(db)) << "the second database differs";
  // Nothing of its work is left beside the output.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A start in a temp home whose program folder holds the built help database and a shipped
// history.
class FirstStartTest : public browse_test::BrowseTest {
 protected:
  void SetUp() override {
    setenv("HOME", home_.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    fs::copy_file(BuiltHelpDb(), program_.path() / "help.db");
    program_.Write("histroy/hrefcache/shipped.log", "shipped cache");
    program_.Write("histroy/pubic.txt", "shipped log");
    Start();
  }
  void TearDown() override {
    host_.reset();
    AppShutdown();
    MapList_Free();
  }

  // A new process: the default settings, AppInit as the program runs it, then the program
  // folder moved to the test's own.
  void Start() {
    AppSettings = AppSettingsRecord{};
    std::string error;
    ASSERT_TRUE(AppInit(&error)) << error;
    ASSERT_TRUE(InitAppFolders((program_.path() / "tessaryn").string()));
    ASSERT_EQ(ProgramFolder(), program_.str());
  }

  std::string HelpDb() const { return (program_.path() / "help.db").string(); }
  fs::path HelpSnapFile() const { return fs::path(VmgrFolder()) / SnapText("DBase") / "help.db.snap"; }

  VNode* HelpSnap() {
    VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("DBase"));
    for (VNode* c = group ? group->child : nullptr; c; c = c->next)
      if (c->file && c->file->source == SnapDbPrefix(HelpDb())) return c;
    return nullptr;
  }

  tess_test::TempDir home_;
  tess_test::TempDir program_;
};

TEST_F(FirstStartTest, ImportsTheHelpOnceAndCopiesTheHistoryKeepingTheUsersFiles) {
  const fs::path user_log = fs::path(HistoryFolder()) / "pubic.txt";
  std::ofstream(user_log) << "the user's log";
  ASSERT_EQ(AppSettings.FirstStart, 1);
  FirstStartWork();
  EXPECT_EQ(AppSettings.FirstStart, 0);
  EXPECT_EQ(tess_test::TempDir::Read(user_log), "the user's log");
  EXPECT_EQ(tess_test::TempDir::Read(fs::path(HistoryFolder()) / "hrefcache/shipped.log"), "shipped cache");

  ASSERT_TRUE(fs::exists(HelpSnapFile())) << HelpSnapFile();
  VFile stored;
  ASSERT_EQ(VFile_Open(&stored, HelpSnapFile().c_str()), 0);
  EXPECT_EQ(stored.source, SnapDbPrefix(HelpDb()));
  VFile_Close(&stored);

  // A later first start (the settings were lost) leaves the catalogue the user may have changed.
  AppShutdown();
  fs::remove(fs::path(DataFolder()) / "setting.ini");
  const auto backdated = fs::last_write_time(HelpSnapFile()) - std::chrono::hours(1);
  fs::last_write_time(HelpSnapFile(), backdated);
  const std::string before = tess_test::TempDir::Read(HelpSnapFile());
  Start();
  ASSERT_EQ(AppSettings.FirstStart, 1);
  FirstStartWork();
  EXPECT_EQ(fs::last_write_time(HelpSnapFile()), backdated);
  EXPECT_EQ(tess_test::TempDir::Read(HelpSnapFile()), before);
}

TEST_F(FirstStartTest, TheHelpCommandSelectsTheHelpSnapWhosePagesShow) {
  FirstStartWork();
  OpenTree();
  VNode* help = HelpSnap();
  ASSERT_NE(help, nullptr);
  ASSERT_NE(tree_->ItemOf(help), nullptr);
  EXPECT_EQ(tree_->ItemOf(help)->GetParent(), GroupItem("DBase"));

  int listed = -1;
  sigc::connection c = SigThumbSource.connect([&](DuiLib::IFileIterator* it, VNode* node, int) {
    if (node == help) listed = it->Load(node, 0);
  });
  SigShowHelp.emit();
  c.disconnect();
  EXPECT_EQ(tree_->GetSelectedItem(), tree_->ItemOf(help));
  // The snap shows its own two pages; its folders hold the others.
  ASSERT_EQ(listed, 2);
  for (int i = 0; i < listed; ++i) ExpectPageDecodes(tree_->GetPath(i));
  for (const char* folder : {"02-pictures", "03-downloads", "04-chat"})
    EXPECT_NE(Child(tree_->ItemOf(help), folder), nullptr) << folder;
  catalogue::CloseCachedSnapDb(SnapDbPrefix(HelpDb()));
}

TEST_F(FirstStartTest, TheHelpCommandImportsTheHelpWhenItsSnapIsGone) {
  OpenTree();  // no first-start work: no help snap yet
  ASSERT_EQ(HelpSnap(), nullptr);
  SigShowHelp.emit();
  VNode* help = HelpSnap();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(tree_->GetSelectedItem(), tree_->ItemOf(help));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(fs::exists(HelpSnapFile()));
  catalogue::CloseCachedSnapDb(SnapDbPrefix(HelpDb()));
}

}  // namespace
