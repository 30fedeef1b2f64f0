// The thumbnail list of the main frame as the tree and the user move it: the keys after a
// snap is chosen in the tree, the highlight and the status line after a find or a new list,
// the list after a lock and an unlock, and the status line of a picture inside an archive.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/virtual_path.h"
#include "frame_fixture.h"
#include "support/archive_maker.h"
#include "support/picture_maker.h"
#include "views/image_window.h"

using namespace DuiLib;
using browse_test::RunUntil;
using frame_test::FrameTest;

namespace {

namespace fs = std::filesystem;

class FrameListsTest : public FrameTest {
 protected:
  // A snap of `count` pictures made by a drop, shown by a click on its tree item.
  VNode* ShowDroppedSnap(const std::string& name, int count) {
    const std::string folder = PictureFolder(name, count, 64);
    Drop({folder});
    if (!WaitIdle()) return nullptr;
    VNode* snap = FolderSnap(folder);
    if (snap) tree_->ClickItem(tree_->ItemOf(snap));
    return snap;
  }
  std::string Status() { return frame_->m_PaintManager.FindControl("thumbinfo")->GetText(); }
  QAbstractScrollArea* Grid() { return qobject_cast<QAbstractScrollArea*>(thumbs_->GetWidget()); }
  // A key pressed wherever the keyboard is.
  static void Press(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
  }
};

// A snap clicked in the tree gives the keys to its thumbnails: End and Home move through the
// list at once, without a click into it, and the tree keeps its selection. A group clicked keeps
// the keys in the tree.
TEST_F(FrameListsTest, TheKeysGoToTheThumbnailsOfASnapClickedInTheTree) {
  OpenFrame();
  const std::string folder = PictureFolder("many", 60, 64);
  Drop({folder});
  ASSERT_TRUE(WaitIdle());
  VNode* snap = FolderSnap(folder);
  ASSERT_NE(snap, nullptr);
  QWidget* tree = tess_test::FindControlWidget(tess_test::FindTopWindow("CLeftWnd"), "SnapTree");
  ASSERT_NE(tree, nullptr);
  tree->setFocus();
  ASSERT_TRUE(RunUntil([] { return tess_test::FocusedControl() == "SnapTree"; }));
  tree_->ClickItem(GroupItem("HDisk"));
  QApplication::processEvents();
  EXPECT_EQ(tess_test::FocusedControl(), "SnapTree");

  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_GT(thumbs_->GetItemCount(), 40);
  // The frame becomes the active window as the desktop gets round to it.
  ASSERT_TRUE(RunUntil([] { return tess_test::FocusedControl() == "ThumbList"; })) << tess_test::FocusedControl();
  QScrollBar* bar = Grid()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list is longer than its page";
  Press(Qt::Key_End);
  EXPECT_EQ(bar->value(), bar->maximum());
  Press(Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(tree_->GetSelectedItem(), tree_->ItemOf(snap));
}

// The status line names the highlighted picture, also when a find moved the highlight; a new
// list starts with no picture highlighted.
TEST_F(FrameListsTest, TheStatusFollowsTheFoundPictureAndANewListHighlightsNone) {
  OpenFrame();
  const std::string other = PictureFolder("other", 6, 64);
  Drop({other});
  ASSERT_TRUE(WaitIdle());
  ASSERT_NE(ShowDroppedSnap("found", 8), nullptr);
  thumbs_->ClickItem(0);
  ASSERT_NE(Status().find(tree_->GetPath(0)), std::string::npos) << Status();
  SigFindThumb.emit("p103");
  const int found = thumbs_->GetCurSel();
  ASSERT_GT(found, 0);
  EXPECT_NE(std::string(tree_->GetPath(found)).find("p103"), std::string::npos);
  EXPECT_NE(Status().find(tree_->GetPath(found)), std::string::npos) << Status();

  tree_->ClickItem(tree_->ItemOf(FolderSnap(other)));
  ASSERT_EQ(thumbs_->GetItemCount(), 5);
  EXPECT_EQ(thumbs_->GetCurSel(), -1);
}

// Locking moves the snap's files into the vault: the list is read again and its pictures come
// from there, thumbnails and viewer alike; unlocking brings back the folder's own paths.
TEST_F(FrameListsTest, TheListFollowsALockAndAnUnlock) {
  OpenFrame();
  VNode* snap = ShowDroppedSnap("locked", 4);
  ASSERT_NE(snap, nullptr);
  const std::string folder = snap->file->source;
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  auto in_vault = [&](int i) { return std::string(tree_->GetPath(i)).find("[({+})]") != std::string::npos; };

  SigLockSnap.emit(tree_->ItemOf(snap));
  ASSERT_TRUE(WaitIdle());
  ASSERT_FALSE(fs::exists(folder)) << "the folder went into the vault";
  ASSERT_EQ(thumbs_->GetItemCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(in_vault(i)) << tree_->GetPath(i);
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  SIZE size{};
  EXPECT_TRUE(thumbs_->GetItemOrigResolution(1, &size.cx, &size.cy));
  EXPECT_EQ(size.cx, 64);
  thumbs_->OpenViewer(1, false);
  ASSERT_NE(thumbs_->Viewer(), nullptr);
  EXPECT_TRUE(RunUntil([&] { return thumbs_->Viewer()->View().last_shown_path == tree_->GetPath(1); }));
  thumbs_->Viewer()->Press("closeXbtn");

  SigUnLockSnap.emit(tree_->ItemOf(snap));
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(fs::exists(folder));
  ASSERT_EQ(thumbs_->GetItemCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(tree_->GetPath(i)).rfind(folder, 0), 0u) << tree_->GetPath(i);
}

// A picture inside an archive is named on the status line by the archive's path and its own
// path inside it, as a user reads them.
TEST_F(FrameListsTest, TheStatusNamesAPictureInsideAnArchiveByReadablePaths) {
  OpenFrame();
  const fs::path zip = work_.path() / "real.zip";
  const tess_test::RgbaImage image = tess_test::PatternImage(40, 30, 2);
  tess_test::MakeArchive(zip, "zip", {{"icons/png/x.png", tess_test::MakePng(image)}});
  const std::string one_path = zip.string() + std::string(2, '\0');  // the chooser's list form
  SigImportArchive.emit(GroupItem("HDisk"), one_path.c_str());
  ASSERT_TRUE(WaitIdle());
  const std::string source = std::string(catalogue::kArchivePrefix) + zip.string() + ">";
  VNode* snap = nullptr;
  for (VNode* group = CSnapCenter::Instance()->root->child; group; group = group->next)
    for (VNode* c = group->child; c; c = c->next)
      if (c->file && c->file->source == source) snap = c;
  ASSERT_NE(snap, nullptr);
  CTreeItemUI* png = Child(Child(tree_->ItemOf(snap), "icons"), "png");
  ASSERT_NE(png, nullptr);
  tree_->ClickItem(png);
  ASSERT_EQ(thumbs_->GetItemCount(), 1);
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  thumbs_->ClickItem(0);
  EXPECT_NE(Status().find(zip.string() + "/icons/png/x.png"), std::string::npos) << Status();
  EXPECT_EQ(Status().find("<direct"), std::string::npos) << Status();
  EXPECT_EQ(Status().find(">?<"), std::string::npos) << Status();
  catalogue::ReleaseCachedSource(source);
}

}  // namespace
