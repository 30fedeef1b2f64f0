// The left panel with the real snap tree over a temp data folder: the tree menu's commands run
// their dialogs and reach the signal bus with the context item, cancelled dialogs and dead
// items send nothing, and the menu's end re-arms the panel.
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "support/qt/ui_driver.h"
#include "views/browse_fixture.h"
#include "views/left_wnd.h"
#include "views/snap_dialogs.h"
#include "views/snap_tree.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;

namespace {

struct Seen {
  std::string signal;
  TreeItem item;
  std::string text;
};

class LeftWndTest : public browse_test::BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    panel_ = new CLeftWnd({0, 0, 295, 600}, 0);
    tree_ = panel_->GetSnapTree();
    ASSERT_NE(tree_, nullptr);
    ASSERT_TRUE(WaitIdle());
    SigCreateGroup.connect([this](TreeItem i, const char* t) { seen_.push_back({"CreateGroup", i, t}); });
    SigRenameSnap.connect([this](TreeItem i, const char* t) { seen_.push_back({"RenameSnap", i, t}); });
    SigDeleteSnap.connect([this](TreeItem i) { seen_.push_back({"DeleteSnap", i, ""}); });
  }
  void TearDown() override {
    SigCreateGroup.clear();
    SigRenameSnap.clear();
    SigDeleteSnap.clear();
    panel_->Close();
    QApplication::processEvents();
    tree_ = nullptr;
    BrowseTest::TearDown();
  }
  // The menu opened on `item` as a right click opens it.
  void OpenMenu(TreeItem item, const std::string& name) {
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    uint8_t flags[kTreeMenuCommands];
    for (int i = 0; i < kTreeMenuCommands; ++i) flags[i] = i % 2;
    std::string copy = name;
    SigTreeMenu.emit(&mouse, flags, item, {copy, "/data/photos"});
    copy.assign(copy.size(), '#');  // the panel keeps its own copy
  }
  CLeftWnd* panel_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(LeftWndTest, TheMenuEnablesItsItemsByFlagAndItsEndReArmsThePanel) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  EXPECT_FALSE(panel_->Popup().armed());
  CTreeMenuWnd* menu = panel_->GetMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->IsOpened());
  for (int i = 0; i < kTreeMenuCommands; ++i) EXPECT_EQ(menu->IsItemEnabled(kTreeMenuItems[i]), i % 2 == 1) << kTreeMenuItems[i];
  menu->Close();
  QApplication::processEvents();
  EXPECT_TRUE(panel_->Popup().armed());
}

TEST_F(LeftWndTest, CreateGroupAndRenameReachTheirSignalsWithTheContextItem) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  panel_->GetMenu()->Close();
  int threshold = panel_->Popup().threshold();
  tess_test::WhenShown("InputDlg", [](QWidget* window) {
    window->findChild<QLineEdit*>("editSearch")->setText("Trips");
    tess_test::Click(window, "OK");
  });
  panel_->HandleMenu("CreateGroup");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].signal, "CreateGroup");
  EXPECT_EQ(seen_[0].item, root);
  EXPECT_EQ(seen_[0].text, "Trips");
  EXPECT_EQ(panel_->Popup().threshold(), threshold);  // only re-armed
  EXPECT_TRUE(panel_->Popup().armed());

  // Renaming shows the node's name as it was given to the menu.
  TreeItem group = GroupItem("HDisk");
  ASSERT_NE(group, nullptr);
  OpenMenu(group, "Folders");
  panel_->GetMenu()->Close();
  std::string preset;
  tess_test::WhenShown("InputDlg", [&](QWidget* window) {
    QLineEdit* edit = window->findChild<QLineEdit*>("editSearch");
    preset = edit->text().toStdString();
    tess_test::Click(window, "closebtn");
  });
  panel_->HandleMenu("RenameSnap");
  EXPECT_EQ(preset, "Folders");
  EXPECT_EQ(seen_.size(), 1u);  // cancelled: nothing
  EXPECT_EQ(panel_->Popup().threshold(), 3);
}

TEST_F(LeftWndTest, AnItemTheTreeNoLongerHoldsGetsNoCommand) {
  CTreeExUI other;
  TreeItem gone = other.AddItem("gone", nullptr);
  OpenMenu(gone, "gone");
  panel_->GetMenu()->Close();
  tess_test::WhenShown("InputDlg", [&](QWidget* window) {
    window->findChild<QLineEdit*>("editSearch")->setText("Late");
    tess_test::Click(window, "OK");
  });
  panel_->HandleMenu("CreateGroup");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(LeftWndTest, DeleteAsksFirstAndUnknownCommandsDoNothing) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  panel_->GetMenu()->Close();
  std::string asked;
  tess_test::WhenShown("MsgDlg", [&](QWidget* window) {
    for (QLabel* l : window->findChildren<QLabel*>())
      if (l->text().toStdString() == CPacketUI::GetString("MessageStr\\DeleteTreeHint")) asked = l->text().toStdString();
    window->close();
  });
  panel_->HandleMenu("DeleteSnap");
  EXPECT_FALSE(asked.empty());
  panel_->HandleMenu("deletesnap");
  panel_->HandleMenu(nullptr);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
