// The snap worker builds a large snap while the user keeps clicking in the tree: every change
// the worker makes reaches the tree as a posted event, so the tree's thread and the worker
// never share an item or a field (run under ThreadSanitizer).
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "views/browse_fixture.h"
#include "views/global_signals.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

class SnapTreeThreadsTest : public BrowseTest {};

TEST_F(SnapTreeThreadsTest, WorkerBuildsALargeSnapWhileTheTreeIsClicked) {
  OpenTree();
  VNode* small = MakeSnap(PictureFolder("small", 6));
  ASSERT_NE(small, nullptr);
  // What the thumbnail list does with every new source.
  int listed = 0;
  sigc::connection c = SigThumbSource.connect([&](IFileIterator* it, VNode* node, int) {
    int n = it->Load(node, 0);
    for (int i = 0; i < n; ++i) listed += *it->GetPath(i) ? 1 : 0;
  });
  // A large folder: 40 folders of 60 files each.
  std::string big = (work_.path() / "big").string();
  for (int f = 0; f < 40; ++f)
    for (int i = 0; i < 60; ++i)
      work_.Write("big/f" + std::to_string(f) + "/img" + std::to_string(i) + ".jpg", "not decoded here");

  CTreeItemUI* group = GroupItem("HDisk");
  SigCreateSnap.emit(group, big.c_str());
  CTreeItemUI* items[] = {tree_->RootItem(), group, tree_->ItemOf(small), tree_->SearchItem(),
                          tree_->DownloadsItem(), group->GetChild(group->GetChildCount() - 1)};
  int clicks = 0;
  ASSERT_TRUE(RunUntil([&] {
    for (CTreeItemUI* item : items) {
      tree_->ClickItem(item);
      host_->m_PaintManager.SendNotify(tree_, "itemrclick", WPARAM(item), 0);
      tree_->RefreshItem(item);
      ++clicks;
    }
    TEventUI tick;
    tick.Type = UIEVENT_TIMER;
    tick.wParam = kSnapTreeIdleTimer;
    tree_->DoEvent(tick);  // the idle check never piles up while the job runs
    return Idle();
  }));
  EXPECT_GT(clicks, 0);
  EXPECT_GT(listed, 0);
  CTreeItemUI* made = group->GetChild(group->GetChildCount() - 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetChildCount(), 40);
  VNode* node = tree_->NodeOf(made);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, VNODE_SNAP);
  EXPECT_EQ(tree_->ItemOf(node), made);
  tree_->ClickItem(made->GetChild(0));
  EXPECT_EQ(tree_->Count(), 60);
  c.disconnect();
}

// The exit takes the left panel's tree before the frame's list: here the tree leaves the window
// while its worker catalogues a large folder and the list shows one of its snaps. The worker
// still reports progress on the bus as its job ends, and the list still reads its source.
TEST_F(SnapTreeThreadsTest, TheTreeGoesWhileALargeSnapLoadsAndTheListLetsGoOfIt) {
  OpenBrowser();
  VNode* small = MakeSnap(PictureFolder("small", 6));
  ASSERT_NE(small, nullptr);
  tree_->ClickItem(tree_->ItemOf(small));
  ASSERT_TRUE(RunUntil([&] { return thumbs_->GetItemCount() == 5 && PageDrawn(); }));
  ASSERT_EQ(thumbs_->Source(), tree_);

  for (int f = 0; f < 100; ++f)
    for (int i = 0; i < 100; ++i)
      work_.Write("big/f" + std::to_string(f) + "/img" + std::to_string(i) + ".jpg", "x");
  CTreeItemUI* group = GroupItem("HDisk");
  SigCreateSnap.emit(group, (work_.path() / "big").string().c_str());
  CTreeItemUI* made = group->GetChild(group->GetChildCount() - 1);
  ASSERT_NE(made, nullptr);
  // The job has reported progress on its row: it is cataloguing the folder.
  ASSERT_TRUE(RunUntil([&] {
    QList<QTreeWidgetItem*> rows = tree_->GetTreeWidget()->findItems("big (", Qt::MatchStartsWith | Qt::MatchRecursive);
    return !rows.empty() && !rows[0]->text(0).endsWith("(0%)");
  }));
  ASSERT_FALSE(Idle());

  auto* layout = dynamic_cast<DuiLib::CContainerUI*>(tree_->GetParent());
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(layout->Remove(tree_));
  tree_ = nullptr;
  EXPECT_EQ(thumbs_->Source(), nullptr);
  EXPECT_EQ(thumbs_->GetItemCount(), 0);
  EXPECT_EQ(thumbs_->ItemText(0), "");
  thumbs_->GetWidget()->grab();  // a paint of the list reads no source
}

}  // namespace
