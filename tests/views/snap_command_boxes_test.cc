// What the user reads when a command asks or refuses, run from the main frame and its left
// panel over the real snap tree and the shipped skin: deleting a snap, a search for duplicates
// in an item without pictures, a conversion with nothing checked, and a gallery saved over a
// file that exists.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/snap_centre.h"
#include "frame_fixture.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "support/qt/ui_driver.h"
#include "views/global_signals.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using browse_test::RunUntil;

namespace {

class SnapCommandBoxesTest : public frame_test::FrameTest {
 protected:
  // Opens the tree menu on `item` with every command on and chooses `command`, as the user's
  // right click and click do; dialog steps scheduled before run inside.
  void Choose(TreeItem item, const char* command) {
    uint8_t all[kTreeMenuCommands];
    std::fill(std::begin(all), std::end(all), uint8_t(1));
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    CLeftWnd* panel = frame_->GetLeftPanel();
    SigTreeMenu.emit(&mouse, all, item, {"name", ""});
    ASSERT_NE(panel->GetMenu(), nullptr);
    EXPECT_TRUE(panel->GetMenu()->ChooseItem(command));
    QApplication::processEvents();
  }
  // Answers the next message box with OK and keeps its text.
  void AnswerNextBox() {
    tess_test::WhenShown("MsgDlg", [this](QWidget* w) {
      auto* text = qobject_cast<QLabel*>(tess_test::FindControlWidget(w, "editSearch"));
      told_.push_back(text ? text->text().toStdString() : "<no text>");
      tess_test::Click(w, "OK");
    });
  }
  static int SnapsOf(const char* group_word) {
    int n = 0;
    for (VNode* c = CSnapCenter::Instance()->GroupNamed(SnapText(group_word))->child; c; c = c->next) n += c->kind == VNODE_SNAP;
    return n;
  }

  std::vector<std::string> told_;
};

std::string SkinText(const char* key) {
  const char* text = CPacketUI::GetString(key);
  return text ? text : "";
}

bool Says(const std::string& text, const char* words) { return text.find(words) != std::string::npos; }

// Deleting a snap asks about the snap, not about pictures; the pictures stay, as it says.
TEST_F(SnapCommandBoxesTest, DeletingASnapAsksAboutTheSnapAndLeavesItsPictures) {
  const std::string folder = PictureFolder("pics", 3);
  OpenFrame();
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  AnswerNextBox();
  Choose(tree_->ItemOf(snap), "DeleteSnap");
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], SkinText("MessageStr\\DeleteTreeHint"));
  EXPECT_TRUE(Says(told_[0], "snap")) << told_[0];
  EXPECT_TRUE(Says(told_[0], "pictures stay")) << told_[0];
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FolderSnap(folder), nullptr);
  for (const char* name : {"p100.png", "p101.jpg", "p102.png"}) EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / name)) << name;
}

// A snap of an empty folder has nothing to compare: the refusal says so instead of speaking of
// a search that is not running.
TEST_F(SnapCommandBoxesTest, ADuplicateSearchInAnItemWithoutPicturesIsRefusedForThatReason) {
  const fs::path empty = work_.path() / "empty";
  fs::create_directories(empty);
  OpenFrame();
  VNode* snap = MakeSnap(empty.string());
  ASSERT_NE(snap, nullptr);
  tess_test::WhenShown("SearchDlg", [](QWidget* w) {
    tess_test::Click(w, "optionduplicate");
    tess_test::Click(w, "OK");
  });
  AnswerNextBox();
  Choose(tree_->ItemOf(snap), "Search");
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], SkinText("SnapTree\\DuplicateFindFail"));
  EXPECT_TRUE(Says(told_[0], "holds no pictures")) << told_[0];
  EXPECT_EQ(CSnapCenter::Instance()->result_state, RESULT_IDLE);
}

// The thumbnail menu's conversion with no picture checked is refused for that reason.
TEST_F(SnapCommandBoxesTest, AConversionWithNoPictureCheckedIsRefusedForThatReason) {
  const std::string folder = PictureFolder("pics", 3);
  OpenFrame();
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_TRUE(WaitIdle());
  ASSERT_GT(thumbs_->GetItemCount(), 0);
  AnswerNextBox();
  frame_->HandleMenu("FormatConvert");
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], SkinText("SnapTree\\FormatConvertFail"));
  EXPECT_TRUE(Says(told_[0], "no picture is checked")) << told_[0];
  EXPECT_EQ(CSnapCenter::Instance()->result_state, RESULT_IDLE);
}

// The boxes that end a duplicate search and a conversion come when the job is done, by then
// with the tree's panel slid away: they stand in the middle of the main window.
TEST_F(SnapCommandBoxesTest, TheResultsOfADuplicateSearchAndAConversionShowOverTheMainWindow) {
  const std::string folder = PictureFolder("twins", 3, 32);
  fs::copy_file(folder + "/p100.png", folder + "/twin.png");
  OpenFrame();
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  const RECT frame = frame_->GetWindowRect();
  std::vector<QRect> boxes;
  const auto answer = [&] {
    tess_test::WhenShown("MsgDlg", [&](QWidget* w) {
      boxes.push_back(w->geometry());
      tess_test::Click(w, "OK");
    });
  };
  const auto centred = [&](const QRect& box) {
    const int dx = box.center().x() - (frame.left + frame.right) / 2;
    const int dy = box.center().y() - (frame.top + frame.bottom) / 2;
    return std::abs(dx) <= 1 && std::abs(dy) <= 1;
  };
  const auto slide_away = [&] {
    CLeftWnd* panel = frame_->GetLeftPanel();
    panel->OnKillFocus();
    panel->MoveWindow({frame.left, frame.top + 60, frame.left, frame.bottom - 20});  // collapsed at the edge
  };

  tess_test::WhenShown("SearchDlg", [&](QWidget* w) {
    tess_test::Click(w, "optionduplicate");
    tess_test::Click(w, "OK");
    slide_away();
  });
  answer();
  Choose(tree_->ItemOf(snap), "Search");
  ASSERT_TRUE(RunUntil([&] { return boxes.size() == 1; }));
  EXPECT_TRUE(centred(boxes[0])) << boxes[0].x() << "," << boxes[0].y() << " over " << frame;

  ASSERT_TRUE(WaitIdle());
  ASSERT_GT(thumbs_->GetItemCount(), 0);
  SigSelectAllPic.emit(true);
  slide_away();
  answer();
  frame_->HandleMenu("FormatConvert");
  ASSERT_TRUE(RunUntil([&] { return boxes.size() == 2; }));
  EXPECT_TRUE(centred(boxes[1])) << boxes[1].x() << "," << boxes[1].y() << " over " << frame;
  ASSERT_TRUE(WaitIdle());
}

// Watches for a question box over the file dialog (Qt's "replace?"); answers it yes, as a
// user who means to replace the file would.
class ReplaceQuestion {
 public:
  ReplaceQuestion() {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      asked = box->text().toStdString();
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
      else box->accept();
    });
    poll_.start(0);
  }
  std::string asked;

 private:
  QTimer poll_;
};

// A gallery whose chosen file exists: the save dialog takes the name without offering to
// replace it, the gallery is refused with a text that says why, and the file stays as it was.
TEST_F(SnapCommandBoxesTest, AGallerySavedOverAnExistingFileIsRefusedWithoutAQuestionAndTheFileIsKept) {
  const std::string folder = PictureFolder("pics", 2);
  const fs::path old_db = work_.Write("out/old.db", "the user's own data");
  OpenFrame();
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  const int galleries = SnapsOf("DBase");

  // Named in full, and named without the ".db" that the dialog adds.
  for (const std::string& typed : {old_db.string(), (old_db.parent_path() / "old").string()}) {
    SCOPED_TRACE(typed);
    told_.clear();
    ReplaceQuestion question;
    std::string shown;
    tess_test::WhenShown("GalleryDlg", [&](QWidget* w) {
      tess_test::WhenFileDialogShown([&](QFileDialog* d) { tess_test::ChooseFile(d, typed); });
      tess_test::Click(w, "Saveto");
      auto* label = qobject_cast<QLabel*>(tess_test::FindControlWidget(w, "Savepath"));
      shown = label ? label->text().toStdString() : "";
      tess_test::Click(w, "OK");
    });
    AnswerNextBox();
    Choose(tree_->ItemOf(snap), "CreateGallery");
    EXPECT_EQ(question.asked, "") << "the save dialog offered to replace the file";
    EXPECT_EQ(shown, old_db.string());
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], SkinText("SnapTree\\CreateGalleryFail"));
    EXPECT_TRUE(Says(told_[0], "never replaced")) << told_[0];
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(tess_test::TempDir::Read(old_db), "the user's own data");
    EXPECT_EQ(SnapsOf("DBase"), galleries);
  }
}

}  // namespace
