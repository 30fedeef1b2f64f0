// The main frame with the views it hosts: a dropped folder of pictures becomes a snap of the
// folder group, its thumbnails are drawn from the pictures, and a picture opens in the viewer.
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "frame_fixture.h"
#include "platform/ui/ui_timers.h"
#include "platform/ui/virtual_keys.h"
#include "support/fake_clock.h"
#include "imaging/picture_convert.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "views/image_window.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;
using browse_test::RunUntil;
using frame_test::FrameTest;

namespace {

using FrameBrowseTest = FrameTest;

TEST_F(FrameBrowseTest, ADroppedFolderBecomesASnapWhoseThumbnailsShowAndOpenInTheViewer) {
  const std::string folder = PictureFolder("dropped", 6, 64);
  OpenFrame();

  // A file stands for its folder; only the first of the dropped paths counts.
  Drop({folder + "/p100.png", work_.str()});
  // Looked at before the wait: the tree slides away again once the pointer stays off it.
  EXPECT_TRUE(frame_->GetLeftPanel()->IsWindowVisible()) << "a drop shows the tree";
  ASSERT_TRUE(WaitIdle());
  int snaps = 0;
  VNode* snap = FolderSnap(folder, &snaps);
  ASSERT_NE(snap, nullptr) << "the dropped folder is a snap of the folder group";
  EXPECT_EQ(snaps, 1);

  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 5);  // one of the six lies in "sub"
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  SIZE size{};
  EXPECT_TRUE(thumbs_->GetItemOrigResolution(0, &size.cx, &size.cy));
  EXPECT_EQ(size.cx, 64);

  thumbs_->OpenViewer(1, false);
  ASSERT_NE(thumbs_->Viewer(), nullptr);
  EXPECT_EQ(thumbs_->CurrentIndex(), 1);
}

// Each pop-up window of the frame closed by the desktop (its close button, Alt+F4) goes as its
// own close does and opens again on its button: the viewer and the panels only hide, the chat
// room hides, a dialog ends with Cancel. Nothing of a closed viewer runs on: its slideshow no
// longer moves the selection.
TEST_F(FrameBrowseTest, EveryPopUpWindowClosedByTheDesktopOpensAgain) {
  const std::string folder = PictureFolder("closing", 4, 64);
  OpenFrame();
  Drop({folder});
  ASSERT_TRUE(WaitIdle());
  VNode* snap = FolderSnap(folder);
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 4);
  const auto desktop_close = [](WindowImplBase* w) {
    ASSERT_NE(w, nullptr);
    w->m_PaintManager.GetPaintDC()->close();
    QCoreApplication::processEvents();
  };
  const auto chat_button = [&] { return frame_->m_PaintManager.FindControl("online")->IsVisible() ? "online" : "offline"; };
  const struct {
    const char* window;
    std::function<WindowImplBase*()> open;  // shows the window by its button, and returns it
  } modeless[] = {
      {"viewer", [&]() -> WindowImplBase* { thumbs_->DoubleClickItem(1); return thumbs_->Viewer(); }},
      {"left panel", [&]() -> WindowImplBase* { tess_test::Click(window_, "btnSnapTreeShow"); return frame_->GetLeftPanel(); }},
      {"bottom panel", [&]() -> WindowImplBase* { tess_test::Click(window_, "btnWorkInfoShow"); return frame_->GetBottomPanel(); }},
      {"chat room", [&]() -> WindowImplBase* { tess_test::Click(window_, chat_button()); return frame_->GetChatWindow(); }},
  };
  for (const auto& c : modeless) {
    SCOPED_TRACE(c.window);
    WindowImplBase* shown = c.open();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(RunUntil([&] { return shown->IsWindowVisible(); }));
    const HWND h = shown->GetHWND();
    desktop_close(shown);
    EXPECT_FALSE(shown->IsWindowVisible());
    EXPECT_EQ(FindWindowByHandle(h), shown) << "the desktop's close destroyed the window";
    WindowImplBase* again = c.open();
    EXPECT_EQ(again, shown);
    EXPECT_TRUE(RunUntil([&] { return again && again->IsWindowVisible(); }));
    if (again == thumbs_->Viewer()) {
      EXPECT_EQ(thumbs_->CurrentIndex(), 1);
      EXPECT_TRUE(RunUntil([&] { return !thumbs_->Viewer()->View().last_shown_path.empty(); }));
    }
    desktop_close(again);
  }

  // The slideshow of a viewer the desktop closed stops with it.
  {
    tess_test::ScopedFakeClock clock;
    thumbs_->DoubleClickItem(0);
    CImageWindowUI* viewer = thumbs_->Viewer();
    viewer->Press("iplay");
    ASSERT_TRUE(viewer->SlideshowOn());
    desktop_close(viewer);
    EXPECT_FALSE(viewer->SlideshowOn());
    for (int t = 0; t < 10000; t += 100) {
      clock.Advance(100);
      RunDueTimers();
    }
    EXPECT_EQ(thumbs_->CurrentIndex(), 0);
  }

  // A dialog closed by the desktop is cancelled; the same command opens it again.
  for (int round = 0; round < 2; ++round) {
    bool shown = false;
    tess_test::WhenShown("RenameDlg", [&](QWidget* dialog) {
      shown = true;
      dialog->close();
    });
    frame_->HandleMenu("RenamePic");
    EXPECT_TRUE(shown) << round;
  }
}

// The status line names the picture the viewer shows, whether a click, a step, the slideshow
// or a key brought it, and forgets it when another snap is chosen.
TEST_F(FrameBrowseTest, TheStatusLineNamesThePictureOnShow) {
  const std::string folder = PictureFolder("status", 4, 64);
  const std::string other = PictureFolder("other", 2, 64);
  OpenFrame();
  Drop({other});
  ASSERT_TRUE(WaitIdle());
  Drop({folder});
  ASSERT_TRUE(WaitIdle());
  VNode* snap = FolderSnap(folder);
  VNode* second = FolderSnap(other);
  ASSERT_NE(snap, nullptr);
  ASSERT_NE(second, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 4);
  CControlUI* status = frame_->m_PaintManager.FindControl("thumbinfo");
  ASSERT_NE(status, nullptr);
  const auto names = [&](int index) { return status->GetText().find(tree_->GetPath(index)) != std::string::npos; };
  tess_test::ScopedFakeClock clock;
  thumbs_->ClickItem(0);
  EXPECT_TRUE(names(0)) << status->GetText();
  thumbs_->DoubleClickItem(0);
  CImageWindowUI* viewer = thumbs_->Viewer();
  ASSERT_NE(viewer, nullptr);
  viewer->Press("next");
  EXPECT_TRUE(names(1)) << status->GetText();
  viewer->Press("ieffxdisable");
  viewer->Press("iplay");
  for (int t = 0; t < 2100; t += 100) {
    clock.Advance(100);
    RunDueTimers();
  }
  ASSERT_EQ(thumbs_->CurrentIndex(), 2);
  EXPECT_TRUE(names(2)) << status->GetText();
  viewer->Press("ipause");
  viewer->OnDirectKey(VK_DOWN);
  EXPECT_TRUE(names(3)) << status->GetText();
  viewer->Press("closeXbtn");
  tree_->ClickItem(tree_->ItemOf(second));
  ASSERT_EQ(thumbs_->GetItemCount(), 2);
  EXPECT_EQ(status->GetText().find(folder), std::string::npos) << status->GetText();
}

TEST_F(FrameBrowseTest, SnapCoversAreDrawnAfterARestart) {
  const std::string first = PictureFolder("first", 3, 64);
  const std::string second = PictureFolder("second", 3, 64);
  OpenFrame();
  Drop({first});
  ASSERT_TRUE(WaitIdle());
  Drop({second});
  ASSERT_TRUE(WaitIdle());

  Restart();
  if (HasFatalFailure()) return;
  tree_->ClickItem(tree_->RootItem());
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(thumbs_->GetItemCount(), 2) << "a gallery entry for each snap";
  ASSERT_TRUE(RunUntil([&] { return thumbs_->GetCachedCount() >= 2; }));
  for (int i = 0; i < 2; ++i) {
    SIZE size{};
    EXPECT_TRUE(thumbs_->GetItemOrigResolution(i, &size.cx, &size.cy)) << "the cover of " << thumbs_->ItemText(i);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The thumbnail menu's picture commands on the checked pictures of a snap made by a drop, with
// real files: each dialog first refuses what it cannot take, with the skin's tip, then the
// command changes the disk, the catalogue and the thumbnails, and a box tells how many; the
// list and a search of the snap then show what is on the disk.
class FramePictureMenuTest : public FrameTest {
 protected:
  // The folder's snap shown in the list with its thumbnails drawn, every picture checked.
  void ShowCheckedSnap(const std::string& folder) {
    OpenFrame();
    Drop({folder});
    ASSERT_TRUE(WaitIdle());
    snap_ = FolderSnap(folder);
    ASSERT_NE(snap_, nullptr);
    tree_->ClickItem(tree_->ItemOf(snap_));
    ASSERT_TRUE(RunUntil([&] { return thumbs_->GetItemCount() > 0 && PageDrawn(); }));
    frame_->HandleMenu("SelectAll");
  }

  // Answers the next message box (OK or its close button) and keeps what it said; `then` runs
  // once it is answered (the driver's waits inside a step could reach a box still shown).
  void AnswerBox(bool ok, std::string* said, std::function<void()> then = nullptr) {
    tess_test::WhenShown("MsgDlg", [ok, said, then](QWidget* box) {
      *said = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
      if (ok) tess_test::Click(box, "OK");
      else box->close();
      box->hide();  // gone for the next look, while its run ends
      if (then) then();
    });
  }

  // Renames the checked pictures through the picture menu's dialog, putting `prefix` before
  // each name, and keeps what the box after it said.
  void RenameWithPrefix(const char* prefix, std::string* said) {
    tess_test::WhenShown("RenameDlg", [this, prefix, said](QWidget* dialog) {
      tess_test::Click(dialog, "optioninsertbefore");
      tess_test::Type(dialog, "finsertbefore2", prefix);
      AnswerBox(true, said);
      tess_test::Click(dialog, "OK");
    });
    frame_->HandleMenu("RenamePic");
  }

  // The names of the files the snap's catalogue file lists, sorted: what a start after a kill
  // would show.
  std::vector<std::string> StoredNames() {
    VFile stored;
    std::vector<std::string> names;
    if (VFile_OpenAndLoad(&stored, snap_->file->path.c_str()) == 0)
      for (VNode* n = VNode_NextPreOrder(stored.root, stored.root, nullptr); n; n = VNode_NextPreOrder(n, stored.root, nullptr))
        if (n->kind == VNODE_FILE) names.push_back(n->name);
    VFile_Close(&stored);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The tip a dialog's refusal shows: its title and text.
  static std::string Tip() { return QToolTip::text().toStdString(); }
  static bool TipSays(const char* text) {
    return Tip().find(QString::fromUtf8(text).toHtmlEscaped().toStdString()) != std::string::npos;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < thumbs_->GetItemCount(); ++i) names.push_back(thumbs_->ItemText(i));
    return names;
  }

  // The list's names once every cell has its thumbnail made from its file (a file that is
  // gone, or a name the disk does not have, leaves its cell blank and fails the test). The
  // cache may still hold pictures of names the list had before.
  std::vector<std::string> DrawnNames() {
    const int n = thumbs_->GetItemCount();
    auto all_drawn = [&] {
      for (int i = 0; i < n; ++i)
        if (!thumbs_->IsCached(i)) return false;
      return true;
    };
    if (!RunUntil(all_drawn)) {
      for (int i = 0; i < n; ++i) EXPECT_TRUE(thumbs_->IsCached(i)) << "a blank thumbnail for " << thumbs_->ItemText(i);
      return {};
    }
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    return names;
  }

  // What searching the whole snap lists: the snap's row right-clicked and "SearchAll" chosen
  // from its menu, as the user does.
  std::vector<std::string> SearchedNames() {
    QTreeWidget* widget = tree_->GetTreeWidget();
    QList<QTreeWidgetItem*> rows =
        widget->findItems(QString::fromUtf8(snap_->name), Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(rows.size(), 1);
    if (rows.size() != 1) return {};
    widget->scrollToItem(rows[0]);
    const QPoint at = widget->visualItemRect(rows[0]).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->viewport()->mapToGlobal(at));
    QApplication::sendEvent(widget->viewport(), &click);
    CTreeMenuWnd* menu = frame_->GetLeftPanel()->GetMenu();
    EXPECT_NE(menu, nullptr);
    if (!menu || !menu->ChooseItem("SearchAll")) return {};
    QApplication::processEvents();
    EXPECT_EQ(tree_->GetSelectedItem(), tree_->SearchItem());
    return DrawnNames();
  }

  // Every file name in the snap's folder (not below), sorted.
  static std::vector<std::string> OnDisk(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  VNode* snap_ = nullptr;
};

TEST_F(FramePictureMenuTest, RenameRefusesAnIllegalTextThenRenamesTheFilesAndTheirThumbnails) {
  const std::string folder = PictureFolder("trip", 5, 40);
  ShowCheckedSnap(folder);
  ASSERT_EQ(Names(), (std::vector<std::string>{"p100.png", "p101.jpg", "p102.png", "p103.jpg"}));

  bool refused = false;
  std::string said;
  tess_test::WhenShown("RenameDlg", [&](QWidget* dialog) {
    tess_test::Click(dialog, "optioninsertbefore");
    tess_test::Type(dialog, "finsertbefore2", "a/b");
    tess_test::Click(dialog, "OK");
    refused = dialog->isVisible() && TipSays(CPacketUI::GetString("Rename\\IllegalInput"));
    tess_test::Click(dialog, "Cancel");
  });
  frame_->HandleMenu("RenamePic");
  EXPECT_TRUE(refused) << Tip();
  EXPECT_TRUE(fs::exists(folder + "/p100.png")) << "a cancelled dialog renames nothing";

  RenameWithPrefix("x_", &said);
  EXPECT_EQ(said, FormatText(GetGplText("RenameTreeHint"), 4));
  for (const char* name : {"p100.png", "p101.jpg", "p102.png", "p103.jpg"}) {
    EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(folder + "/x_" + name)) << name;
  }
  EXPECT_TRUE(fs::exists(folder + "/sub/p104.png")) << "only the listed pictures were checked";
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"x_p100.png", "x_p101.jpg", "x_p102.png", "x_p103.jpg"}));
  EXPECT_EQ(std::string(tree_->GetPath(0)), folder + "/x_p100.png");
  // Writing the catalogue back leaves the pictures checked for the next command.
  for (int i = 0; i < tree_->Count(); ++i) EXPECT_TRUE(tree_->IsChecked(i)) << Names()[static_cast<size_t>(i)];
}

// The status line speaks of the list as it is: the count after a deletion, and after a sort
// the highlighted picture, which the highlight follows to its new place.
TEST_F(FramePictureMenuTest, TheStatusLineFollowsASortAndADeletion) {
  const std::string folder = PictureFolder("counted", 4, 40);  // p100.png p101.jpg p102.png p103.jpg
  ShowCheckedSnap(folder);
  frame_->HandleMenu("UnselectAll");
  CControlUI* snapinfo = frame_->m_PaintManager.FindControl("snapinfo");
  CControlUI* thumbinfo = frame_->m_PaintManager.FindControl("thumbinfo");
  ASSERT_NE(snapinfo, nullptr);
  ASSERT_NE(thumbinfo, nullptr);
  auto pictures = [&] { return std::atoi(snapinfo->GetText().c_str()); };
  EXPECT_EQ(pictures(), 4) << snapinfo->GetText();

  thumbs_->ClickItem(0);
  const std::string chosen = tree_->GetPath(0);
  ASSERT_NE(thumbinfo->GetText().find(chosen), std::string::npos) << thumbinfo->GetText();
  frame_->HandleMenu("SortPicByType");  // the JPEG files come first
  ASSERT_TRUE(WaitIdle());
  QCoreApplication::processEvents();
  ASSERT_NE(std::string(tree_->GetPath(0)), chosen) << "the sort moved the picture";
  ASSERT_GE(thumbs_->GetCurSel(), 0);
  EXPECT_EQ(std::string(tree_->GetPath(thumbs_->GetCurSel())), chosen);
  EXPECT_NE(thumbinfo->GetText().find(chosen), std::string::npos) << thumbinfo->GetText();

  frame_->HandleMenu("EditPic");
  thumbs_->ClickCheck(1);
  std::string said;
  AnswerBox(true, &said, [&] { AnswerBox(true, &said); });
  frame_->HandleMenu("DeletePic");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(thumbs_->GetItemCount(), 3);
  EXPECT_EQ(pictures(), 3) << snapinfo->GetText();
}

TEST_F(FramePictureMenuTest, TheListAndASearchShowWhatEachPictureCommandLeftOnTheDisk) {
  const std::string folder = PictureFolder("ops", 5, 40);
  ShowCheckedSnap(folder);
  CSnapCenter::Instance()->SetConverter(tess::ConvertPictureFile);  // as the program installs it
  // The list holds the snap's own folder; a search of the snap also the picture in "sub".
  auto expect_disk = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(DrawnNames(), OnDisk(folder));
    std::vector<std::string> searched = OnDisk(folder);
    for (const std::string& name : OnDisk(folder + "/sub")) searched.push_back(name);
    std::sort(searched.begin(), searched.end());
    EXPECT_EQ(SearchedNames(), searched);
    EXPECT_EQ(StoredNames(), searched) << "the catalogue file is written when the command ends";
    tree_->ClickItem(tree_->ItemOf(snap_));
    EXPECT_EQ(DrawnNames(), OnDisk(folder));
  };
  // Checks only the cell of `name` in the snap's list.
  auto check_only = [&](const std::string& name) {
    frame_->HandleMenu("UnselectAll");
    if (!thumbs_->InEditMode()) frame_->HandleMenu("EditPic");
    std::vector<std::string> names = Names();
    auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    thumbs_->ClickCheck(int(at - names.begin()));
  };
  std::string said;

  RenameWithPrefix("x_", &said);
  ASSERT_EQ(OnDisk(folder), (std::vector<std::string>{"x_p100.png", "x_p101.jpg", "x_p102.png", "x_p103.jpg"}));
  expect_disk("renamed");

  check_only("x_p100.png");
  AnswerBox(true, &said, [&] { AnswerBox(true, &said); });
  frame_->HandleMenu("DeletePic");
  ASSERT_FALSE(fs::exists(folder + "/x_p100.png"));
  expect_disk("deleted");

  // A copy into the snap's own sub-folder.
  check_only("x_p101.jpg");
  tess_test::WhenShown("FoldDlg", [&](QWidget* dialog) {
    auto* edit = qobject_cast<QLineEdit*>(tess_test::FindControlWidget(dialog, "editSearch"));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    tess_test::Type(dialog, "editSearch", folder + "/sub");
    AnswerBox(true, &said);
    tess_test::Click(dialog, "OK");
  });
  frame_->HandleMenu("CopyPic");
  ASSERT_TRUE(fs::exists(folder + "/sub/x_p101.jpg"));
  expect_disk("copied");

  // A conversion that keeps the picture in its old format, then one that removes it.
  auto convert = [&](const char* command, bool remove_old, const char* made) {
    check_only("x_p102.png");
    AnswerBox(remove_old, &said);
    std::vector<std::string> told;
    sigc::connection task = SigTaskInfo.connect([&](const char* text) { told.push_back(text); });
    frame_->HandleMenu(command);
    ASSERT_NE(CPacketUI::GetString("SnapTree\\FormatConvert"), nullptr);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), CPacketUI::GetString("SnapTree\\FormatConvert"));
    task.disconnect();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(RunUntil([&] { return CSnapCenter::Instance()->result_state == RESULT_IDLE; }));
    ASSERT_TRUE(fs::exists(folder + "/" + made));
    ASSERT_EQ(fs::exists(folder + "/x_p102.png"), !remove_old);
  };
  convert("FormatConvert", false, "x_p102.jpg");
  expect_disk("converted, the old kept");
  convert("FormatConvertBmp", true, "x_p102.bmp");
  expect_disk("converted, the old removed");

  // And the catalogue says the same after the exit.
  Restart();
  if (HasFatalFailure()) return;
  snap_ = FolderSnap(folder);
  ASSERT_NE(snap_, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap_));
  expect_disk("after a restart");
}

// A catalogue that cannot be written when a command ends (a full disk) is said in a box after
// the command's own; its changes are kept and written when the disk takes them again.
TEST_F(FramePictureMenuTest, ARenameWhoseCatalogueCannotBeWrittenSaysSo) {
  const std::string folder = PictureFolder("full", 3, 40);
  ShowCheckedSnap(folder);
  // A file in place of the group's folder: nothing can be written there.
  const fs::path group = fs::path(snap_->file->path).parent_path();
  fs::rename(group, group.string() + ".away");
  work_.Write("blocker", "");
  fs::rename(work_.path() / "blocker", group);
  std::string said, told;
  tess_test::WhenShown("RenameDlg", [&](QWidget* dialog) {
    tess_test::Click(dialog, "optioninsertbefore");
    tess_test::Type(dialog, "finsertbefore2", "x_");
    AnswerBox(true, &said, [&] { AnswerBox(true, &told); });
    tess_test::Click(dialog, "OK");
  });
  frame_->HandleMenu("RenamePic");
  EXPECT_EQ(said, FormatText(GetGplText("RenameTreeHint"), 3));
  EXPECT_EQ(told, FormatText(CPacketUI::GetString("SnapTree\\SaveFail"), 1));

  fs::remove(group);
  fs::rename(group.string() + ".away", group);
  Restart();
  if (HasFatalFailure()) return;
  snap_ = FolderSnap(folder);
  ASSERT_NE(snap_, nullptr);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"x_p100.png", "x_p101.jpg", "x_p102.png"}));
}

TEST_F(FramePictureMenuTest, CopyRefusesAMissingFolderThenCopiesTheCheckedFiles) {
  const std::string folder = PictureFolder("party", 3, 40);
  const std::string target = work_.str() + "/kept";
  fs::create_directories(target);
  ShowCheckedSnap(folder);

  bool refused = false;
  std::string said;
  tess_test::WhenShown("FoldDlg", [&](QWidget* dialog) {
    auto* edit = qobject_cast<QLineEdit*>(tess_test::FindControlWidget(dialog, "editSearch"));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    tess_test::Type(dialog, "editSearch", work_.str() + "/nowhere");
    tess_test::Click(dialog, "OK");
    refused = dialog->isVisible() && TipSays(GetGplText("SelectFold"));
    edit->clear();
    tess_test::Type(dialog, "editSearch", target);
    AnswerBox(true, &said);
    tess_test::Click(dialog, "OK");
  });
  frame_->HandleMenu("CopyPic");
  EXPECT_TRUE(refused) << Tip();
  EXPECT_EQ(said, FormatText(GetGplText("CopyTreeHint"), 3));
  EXPECT_FALSE(fs::exists(work_.str() + "/nowhere"));
  for (const char* name : {"p100.png", "p101.jpg", "p102.png"}) {
    EXPECT_EQ(tess_test::TempDir::Read(target + "/" + name), tess_test::TempDir::Read(folder + "/" + name)) << name;
  }
  EXPECT_EQ(thumbs_->GetItemCount(), 3) << "the copied pictures stay in the snap";
}

// One picture gone from the disk after the list was shown: the copy and the conversion each
// say how many pictures they really made, and a file of the same name in the target folder
// stays as it was beside the copy.
TEST_F(FramePictureMenuTest, CopyAndConversionCountThePicturesMadeWhenOneFails) {
  const std::string folder = PictureFolder("some", 3, 40);
  const std::string target = work_.str() + "/kept";
  fs::create_directories(target);
  work_.Write("kept/p100.png", "a different picture of that name");
  ShowCheckedSnap(folder);
  fs::remove(folder + "/p101.jpg");

  std::string said;
  tess_test::WhenShown("FoldDlg", [&](QWidget* dialog) {
    auto* edit = qobject_cast<QLineEdit*>(tess_test::FindControlWidget(dialog, "editSearch"));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    tess_test::Type(dialog, "editSearch", target);
    AnswerBox(true, &said);
    tess_test::Click(dialog, "OK");
  });
  frame_->HandleMenu("CopyPic");
  EXPECT_EQ(said, FormatText(GetGplText("CopyTreeHint"), 2));
  EXPECT_EQ(tess_test::TempDir::Read(target + "/p100.png"), "a different picture of that name");
  EXPECT_EQ(tess_test::TempDir::Read(target + "/p102.png"), tess_test::TempDir::Read(folder + "/p102.png"));
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(target))
    if (e.path().filename() != "p100.png" && e.path().filename() != "p102.png") copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(tess_test::TempDir::Read(copies[0]), tess_test::TempDir::Read(folder + "/p100.png"));

  CSnapCenter::Instance()->SetConverter(tess::ConvertPictureFile);
  said.clear();
  AnswerBox(false, &said);
  frame_->HandleMenu("FormatConvert");
  ASSERT_TRUE(RunUntil([&] { return !said.empty(); }));
  ASSERT_TRUE(RunUntil([&] { return CSnapCenter::Instance()->result_state == RESULT_IDLE; }));
  EXPECT_EQ(said, FormatText(CPacketUI::GetString("SnapTree\\FormatConvertDone"), 2));
  EXPECT_TRUE(fs::exists(folder + "/p100.jpg"));
  EXPECT_TRUE(fs::exists(folder + "/p102.jpg"));
}

TEST_F(FramePictureMenuTest, DeleteAsksFirstThenDeletesTheFilesAndSaysWhichWereLeft) {
  const std::string folder = PictureFolder("old", 5, 40);
  ShowCheckedSnap(folder);

  std::string asked, said;
  AnswerBox(false, &asked);
  frame_->HandleMenu("DeletePic");
  EXPECT_EQ(asked, CPacketUI::GetString("MessageStr\\DeleteTreeFile"));
  EXPECT_TRUE(fs::exists(folder + "/p100.png")) << "a declined question deletes nothing";
  EXPECT_EQ(thumbs_->GetItemCount(), 4);

  // One picture went from the disk behind the catalogue's back: it cannot be deleted again,
  // and the box counts the three that were and says that some were left.
  fs::remove(folder + "/p101.jpg");
  AnswerBox(true, &asked, [&] { AnswerBox(true, &said); });
  frame_->HandleMenu("DeletePic");
  EXPECT_EQ(said, FormatText(GetGplText("DeleteTreeHint"), 3) + GetGplText("DeleteLockTreeHint"));
  for (const char* name : {"p100.png", "p102.png", "p103.jpg"}) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(folder + "/sub/p104.png"));
  ASSERT_TRUE(RunUntil([&] { return thumbs_->GetItemCount() == 1; }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"p101.jpg"}));
}

}  // namespace
