// A download task run through the main frame: the frame shows its bottom panel, the panel's
// add-task dialog makes a task from the shipped local-folder certificate, the start button runs
// it through the real engine, the pictures land in the download folder, and the folder becomes
// a snap of the tree whose thumbnails are drawn from the stored files.
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine_pump.h"
#include "frame_fixture.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "views/task_lists.h"
#include "webengine/search_fixture.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using browse_test::RunUntil;

namespace {

// Every file below `folder`, by its bytes.
std::multimap<std::string, std::string> FilesByContent(const fs::path& folder) {
  std::multimap<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file()) files.emplace(tess_test::TempDir::Read(it->path().string()), it->path().string());
  return files;
}

// Picks the item of a combo box with the keyboard, as a user does.
void ChooseItem(QWidget* window, const char* control, const QString& text) {
  auto* combo = qobject_cast<QComboBox*>(tess_test::FindControlWidget(window, control));
  ASSERT_NE(combo, nullptr) << control;
  const int index = combo->findText(text);
  ASSERT_GT(index, 0) << text.toStdString() << " is not offered";
  combo->setFocus();
  while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
}

class FrameDownloadTest : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    setenv("HOME", home_.str().c_str(), 1);
    // As start-up does: the folders of the program (the shipped certificates and parser beside
    // the test program), the user's settings, the parser, the registry's certificate reader.
    ASSERT_TRUE(InitAppFolders());
    fs::create_directories(HistoryFolder());
    AppSettings = AppSettingsRecord{};
    LoadSettings();
    AppSettings.MinFileSize = 25;  // the test's pictures are small
    qorrobot::instance();
    NetLog_SetLevel(0);
    ASSERT_TRUE(qorParser::create()->load(kParserLibrary));
    InstallCertificateReader();
  }
  void TearDown() override {
    FrameTest::TearDown();
    tess_test::ResetEngineState();
  }

  tess_test::TempDir home_;
};

TEST_F(FrameDownloadTest, ALocalFolderTaskFromTheFrameStoresThePicturesAndBecomesASnap) {
  const std::string source = PictureFolder("holiday", 6, 48);
  OpenFrame();

  tess_test::Click(window_, "btnWorkInfoShow");
  CBottomWnd* panel = frame_->GetBottomPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->IsWindowVisible()) << "the frame's button shows the bottom panel";
  QWidget* panel_window = tess_test::FindTopWindow("CBottomWnd");
  ASSERT_NE(panel_window, nullptr);

  bool offered = false;
  tess_test::WhenShown("AddFileDlg", [&](QWidget* dialog) {
    ChooseItem(dialog, "SelectCert", "f-LocalFolder.xml");
    tess_test::Type(dialog, "webentry", source);
    offered = true;
    tess_test::Click(dialog, "OK");
  });
  tess_test::Click(panel_window, "addfile");
  ASSERT_TRUE(offered);
  ASSERT_EQ(panel->GetTaskList()->GetTaskCount(), 1);
  TaskRecord* task = panel->GetTaskList()->GetTask(0);
  EXPECT_STREQ(task->entry, source.c_str());
  EXPECT_EQ(task->net_mode, uint32_t(NETMODE_LOCAL));

  tess_test::Click(panel_window, "btnStart");
  ASSERT_NE(qorrobot::instance()->bridge(), nullptr) << "the start button opens the engine";
  ASSERT_TRUE(tess_test::RunEngineUntil([] { return qorrobot::instance()->bridge() == nullptr; }))
      << "the search never ended";
  EXPECT_EQ(task->state, TASKSTATE_STOPPED);
  EXPECT_EQ(task->files, 6u);

  // Each picture of the folder and its sub-folder is stored once, byte for byte, under the
  // task's folder in the download folder.
  const std::string stored_folder = task->folder;
  ASSERT_TRUE(stored_folder.starts_with(AppSettings.DownloadFolder)) << stored_folder;
  const auto sources = FilesByContent(source);
  const auto stored = FilesByContent(stored_folder);
  ASSERT_EQ(stored.size(), sources.size());
  for (const auto& [bytes, path] : sources)
    EXPECT_EQ(stored.count(bytes), 1u) << path << " was not stored once";

  // The task's folder is a new snap of the folder group, shown in the tree with its pictures.
  ASSERT_TRUE(WaitIdle());
  VNode* snap = FolderSnap(stored_folder);
  ASSERT_NE(snap, nullptr) << "no snap of " << stored_folder;
  ASSERT_NE(tree_->ItemOf(snap), nullptr);
  // The files lie in the task folder's first numbered sub-folder.
  VNode* numbered = snap->child;
  ASSERT_NE(numbered, nullptr);
  EXPECT_STREQ(numbered->name, "1");
  tree_->Expand(tree_->ItemOf(snap), true);
  ASSERT_NE(tree_->ItemOf(numbered), nullptr);
  tree_->ClickItem(tree_->ItemOf(numbered));
  ASSERT_TRUE(RunUntil([&] { return thumbs_->GetItemCount() == 6 && PageDrawn(); }));
  SIZE size{};
  EXPECT_TRUE(thumbs_->GetItemOrigResolution(0, &size.cx, &size.cy));
  EXPECT_EQ(size.cx, 48);
}

}  // namespace
