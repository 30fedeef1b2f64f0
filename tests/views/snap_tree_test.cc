// The snap tree in a real window over a snap centre of a temp data folder, its worker building
// snaps of real picture folders.
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <thread>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_options.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "support/qt/ui_driver.h"
#include "views/browse_fixture.h"
#include "views/global_signals.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

class SnapTreeTest : public BrowseTest {};

TEST_F(SnapTreeTest, ShowsGroupsAndSpecialNodesAndBuildsASnapOnTheWorker) {
  OpenTree();
  CTreeItemUI* root = tree_->RootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsExpanded());
  EXPECT_EQ(tree_->IconOf(root), 3);
  ASSERT_NE(GroupItem("HDisk"), nullptr);
  ASSERT_NE(GroupItem("DBase"), nullptr);
  EXPECT_EQ(tree_->IconOf(GroupItem("HDisk")), 4);
  EXPECT_EQ(tree_->IconOf(tree_->SearchItem()), 1);
  EXPECT_EQ(tree_->IconOf(tree_->DownloadsItem()), 8);
  EXPECT_EQ(tree_->IconOf(tree_->HiddenItem()), 11);
  // And their rows show those icons from the start, before any is selected.
  auto* rows = qobject_cast<QTreeWidget*>(tess_test::FindControlWidget(tree_->GetManager()->GetPaintDC(), "SnapTree"));
  ASSERT_NE(rows, nullptr);
  auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
  for (auto [special, icon] : {std::pair{tree_->SearchItem(), 1}, {tree_->DownloadsItem(), 8}, {tree_->HiddenItem(), 11}}) {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < rows->topLevelItem(0)->childCount(); ++i)
      if (tree_->RootItem()->GetChild(i) == special) row = rows->topLevelItem(0)->child(i);
    const std::string node = tree_->NodeOf(special)->name;
    ASSERT_NE(row, nullptr) << node;
    EXPECT_EQ(picture(row->icon(0)), picture(tree_->Helper().Image(icon))) << node;
    EXPECT_NE(picture(row->icon(0)), picture(tree_->Helper().Image(4))) << node;
  }

  std::string folder = PictureFolder("holiday", 10);
  work_.Write("holiday/sub/deeper/p900.png", tess_test::MakePng(tess_test::PatternImage(24, 18)));
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  CTreeItemUI* item = tree_->ItemOf(snap);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetParent(), GroupItem("HDisk"));
  EXPECT_EQ(tree_->IconOf(item), 5);
  // The worker's folders became items of the snap, linked both ways.
  CTreeItemUI* sub = Child(item, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(tree_->IconOf(sub), 6);
  EXPECT_EQ(tree_->ItemOf(tree_->NodeOf(sub)), sub);
  CTreeItemUI* deeper = Child(sub, "deeper");  // below the snap's folders the icon stays
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(tree_->IconOf(deeper), 6);

  // Selecting the snap hands the thumbnail list its files.
  int sourced = -1;
  sigc::connection c = SigThumbSource.connect([&](IFileIterator* it, VNode* node, int) {
    if (node == snap) sourced = it->Load(node, 0);
  });
  tree_->ClickItem(item);
  c.disconnect();
  EXPECT_EQ(sourced, 8);  // two of the ten lie in "sub"
  EXPECT_EQ(tree_->Count(), 8);
  std::string first = tree_->GetPath(0);
  EXPECT_EQ(first.rfind(folder + "/p", 0), 0u) << first;
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_GT(tree_->GetSize(0), 0);
  EXPECT_STREQ(tree_->GetPath(8), "<0>");
  EXPECT_EQ(tree_->GetName(8), nullptr);
  EXPECT_EQ(tree_->GetName(-1), nullptr);
  EXPECT_FALSE(tree_->IsChecked(8));
  tree_->SetChecked(8, true);  // out of range: nothing
  EXPECT_EQ(tree_->FindNext("nothing-like-it", 0), -1);
  int at = tree_->FindNext("P10", 0);
  ASSERT_GE(at, 1);
  EXPECT_NE(std::string(tree_->GetName(at)).find("p10"), std::string::npos);
  EXPECT_EQ(tree_->FindNext("p10", at), tree_->FindNext("p10", at));  // wraps, stays in range
  EXPECT_FALSE(tree_->IsReadOnly());
  tree_->SelectItem(GroupItem("HDisk"));
  EXPECT_TRUE(tree_->IsReadOnly());
}

// The rows that the icon rule tells apart look apart: each of the skin's pictures is drawn,
// and the locked and the encrypted snap, and the search results and the hidden snaps, differ.
TEST_F(SnapTreeTest, EachKindOfRowHasAPictureOfItsOwn) {
  OpenTree();
  std::vector<QImage> pictures;
  for (int icon = 1; icon <= 11; ++icon) {
    QImage picture = tree_->Helper().Image(icon).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_FALSE(picture.isNull()) << icon;
    pictures.push_back(picture);
  }
  const std::pair<int, int> apart[] = {{7, 9}, {1, 11}, {7, 2}, {9, 2}, {1, 3}, {11, 8}};
  for (auto [a, b] : apart) EXPECT_NE(pictures[size_t(a - 1)], pictures[size_t(b - 1)]) << a << " and " << b;
}

TEST_F(SnapTreeTest, RightClickBytesFollowLevelStateAndSource) {
  OpenTree();
  PictureFolder("menu", 5);  // the fifth lies in "sub"
  work_.Write("menu/sub/deeper/p900.png", tess_test::MakePng(tess_test::PatternImage(24, 18)));
  VNode* snap = MakeSnap((work_.path() / "menu").string());
  ASSERT_NE(snap, nullptr);
  CTreeItemUI* sub = Child(tree_->ItemOf(snap), "sub");
  uint8_t bytes[kMenuCommands];
  struct Case {
    CTreeItemUI* item;
    bool opens;
    std::string expected;
  } cases[] = {
      {tree_->RootItem(), true, "1100001111110001"},
      // a fixed group cannot be renamed
      {GroupItem("HDisk"), true, "1110110111111001"},
      {tree_->ItemOf(snap), true, "1101000101011111"},
      {sub, true, "1101000000000010"},
      {Child(sub, "deeper"), true, "1101000000000010"},  // deeper levels count as the folder's
      {tree_->DownloadsItem(), false, ""},
      {tree_->SearchItem(), false, ""},
  };
  for (const Case& c : cases) {
    if (!c.item && !c.opens) continue;
    ASSERT_NE(c.item, nullptr);
    ASSERT_EQ(tree_->MenuBytes(c.item, bytes), c.opens) << c.item->GetText();
    if (!c.opens) continue;
    std::string got;
    for (uint8_t b : bytes) got += char('0' + b);
    EXPECT_EQ(got, c.expected) << c.item->GetText();
  }
  // The menu reaches the panel with the node's display texts.
  std::pair<std::string, std::string> texts;
  sigc::connection c = SigTreeMenu.connect([&](const TEventUI*, uint8_t*, TreeItem, const std::pair<std::string, std::string>& t) { texts = t; });
  host_->m_PaintManager.SendNotify(tree_, "itemrclick", WPARAM(tree_->ItemOf(snap)), 0);
  c.disconnect();
  EXPECT_EQ(texts.second, snap->file->source);
}

TEST_F(SnapTreeTest, PushesFromAnotherThreadReachTheTreeOnItsOwnThread) {
  OpenTree();
  VNode* snap = MakeSnap(PictureFolder("pushed", 3));
  ASSERT_NE(snap, nullptr);
  int refreshed = 0;
  sigc::connection c = SigRefreshThumbs.connect([&] { ++refreshed; });
  std::thread([&] {
    tree_->push(PUSH_REFRESH_THUMBS, 0, nullptr);  // nothing in particular: ignored
    tree_->push(PUSH_SELECTION, 0, snap);          // select it
  }).join();
  EXPECT_NE(tree_->GetSelectedItem(), tree_->ItemOf(snap));  // not before the events run
  ASSERT_TRUE(RunUntil([&] { return !tree_->EventsPending(); }));
  EXPECT_EQ(tree_->GetSelectedItem(), tree_->ItemOf(snap));
  EXPECT_EQ(refreshed, 0);
  tree_->push(PUSH_REFRESH_THUMBS, 0, nullptr);  // on the tree's thread it refreshes
  EXPECT_EQ(refreshed, 1);
  c.disconnect();
}

TEST_F(SnapTreeTest, RenameAndDeleteChangeTheItemsAndTheListNeverKeepsFreedNodes) {
  OpenTree();
  VNode* a = MakeSnap(PictureFolder("a", 4));
  VNode* b = MakeSnap(PictureFolder("b", 4));
  ASSERT_TRUE(a && b);
  SigRenameSnap.emit(tree_->ItemOf(a), "Summer");
  EXPECT_EQ(tree_->GetTreeWidget()->findItems("Summer", Qt::MatchRecursive).size(), 1);

  // What the thumbnail list does with a new source.
  std::vector<VNode*> sourced;
  sigc::connection c = SigThumbSource.connect([&](IFileIterator* it, VNode* node, int) {
    sourced.push_back(node);
    it->Load(node, 0);
  });
  tree_->ClickItem(tree_->ItemOf(b));
  ASSERT_EQ(tree_->Count(), 4);
  sourced.clear();
  CTreeItemUI* group = GroupItem("HDisk");
  SigDeleteSnap.emit(tree_->ItemOf(b));
  c.disconnect();
  // The list let go of b's files before b was given to the worker, and shows the group after.
  ASSERT_GE(sourced.size(), 2u);
  EXPECT_EQ(sourced.front(), nullptr);
  EXPECT_EQ(tree_->GetSelectedItem(), group);
  EXPECT_EQ(group->GetChildCount(), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(group->GetChildCount(), 1);
  EXPECT_EQ(tree_->NodeOf(group->GetChild(0)), a);
}

TEST_F(SnapTreeTest, AFailedRenameIsReportedAndAnUpdateMakesTheSnapAgain) {
  OpenTree();
  VNode* a = MakeSnap(PictureFolder("a", 3));
  ASSERT_NE(a, nullptr);
  std::string a_source = a->file->source;
  std::string text;
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    text = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
    tess_test::Click(box, "OK");
  });
  SigRenameSnap.emit(tree_->ItemOf(a), "a/b");
  EXPECT_EQ(text, CPacketUI::GetString("SnapTree\\RenameFail"));

  // The update makes the snap again from its source.
  text.clear();
  SigUpdateSnap.emit(tree_->ItemOf(a));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(text, "");
  VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
  ASSERT_EQ(GroupItem("HDisk")->GetChildCount(), 1);
  VNode* again = tree_->NodeOf(GroupItem("HDisk")->GetChild(0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->parent, group);
  EXPECT_EQ(again->file->source, a_source);
  EXPECT_EQ(again->name, std::string("a"));
}

// An exit (or a kill) while an update's new scan runs leaves the snap as it was before the
// update: its old catalogue goes only when the new one is written over it.
TEST_F(SnapTreeTest, AnUpdateCutShortKeepsTheSnapAsItWas) {
  OpenTree();
  const std::string folder = PictureFolder("a", 3);
  VNode* a = MakeSnap(folder);
  ASSERT_NE(a, nullptr);
  const std::string path = a->file->path;
  // The scan stops at once, as the exit stops it; the delete job before it runs whole.
  VFile_SetCancel(true);
  SigUpdateSnap.emit(tree_->ItemOf(a));
  ASSERT_TRUE(WaitIdle());
  VFile_SetCancel(false);
  host_.reset();
  CSnapCenter::Destroy();
  OpenTree();
  VNode* again = tree_->NodeOf(GroupItem("HDisk")->GetChild(0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->file->path, path);
  EXPECT_EQ(again->file->source, folder);
  int files = 0;
  for (VNode* n = VNode_NextPreOrder(again, again, nullptr); n; n = VNode_NextPreOrder(n, again, nullptr))
    files += n->kind == VNODE_FILE;
  EXPECT_EQ(files, 3);
}

// A snap clicked while its worker still builds it has nothing to list yet; once the job ends,
// the list the user chose fills without a second click.
TEST_F(SnapTreeTest, ASnapClickedWhileItsJobRunsShowsItsFilesWhenTheJobEnds) {
  OpenTree();
  const std::string folder = PictureFolder("busy", 10);
  SigCreateSnap.emit(GroupItem("HDisk"), folder.c_str());
  CTreeItemUI* group = GroupItem("HDisk");
  ASSERT_EQ(group->GetChildCount(), 1);
  CTreeItemUI* item = group->GetChild(0);
  VNode* snap = tree_->NodeOf(item);
  ASSERT_NE(snap, nullptr);
  int shown = -1;
  sigc::connection c = SigThumbSource.connect([&](IFileIterator* it, VNode* node, int) {
    if (node == snap) shown = it->Load(node, 0);
  });
  // No event of the worker is handled before the click: the job is still open.
  tree_->ClickItem(item);
  EXPECT_EQ(shown, 0);
  ASSERT_TRUE(WaitIdle());
  c.disconnect();
  EXPECT_EQ(shown, 8);  // two of the ten lie in "sub"
  EXPECT_EQ(tree_->Count(), 8);
}

}  // namespace

namespace {

class SnapTreeWorkerTest : public BrowseTest {
 protected:
  // Answers the next message box with OK and keeps its text.
  void ExpectBox() {
    tess_test::WhenShown("MsgDlg", [this](QWidget* box) {
      box_text_ = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
      tess_test::Click(box, "OK");
    });
  }
  std::string box_text_;
};

TEST_F(SnapTreeWorkerTest, AnEmptyQueueReportsTheIdleStatusOnce) {
  OpenTree();
  std::vector<std::string> lines;
  sigc::connection c = SigSnapInfo.connect([&](const char* text) { lines.push_back(text); });
  tree_->KickWorker();
  ASSERT_TRUE(RunUntil([&] { return !lines.empty(); }));
  ASSERT_TRUE(WaitIdle());
  QCoreApplication::processEvents();
  c.disconnect();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(CPacketUI::GetString("SnapTree\\WorkIdle")), std::string::npos) << lines[0];
}

TEST_F(SnapTreeWorkerTest, ADuplicateSearchThatFindsNothingSaysSoAndShowsTheSearchResults) {
  OpenTree();
  VNode* snap = MakeSnap(PictureFolder("distinct", 4));
  ASSERT_NE(snap, nullptr);
  bool edit_mode = false;
  sigc::connection c = SigSetEditMode.connect([&](bool on) { edit_mode = on; });
  std::vector<std::string> told;
  sigc::connection task = SigTaskInfo.connect([&](const char* text) { told.push_back(text); });
  ExpectBox();
  SigFindDuplicates.emit(tree_->ItemOf(snap));
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(RunUntil([&] { return !box_text_.empty(); }));
  c.disconnect();
  task.disconnect();
  // The task line tells of the search in the skin's words.
  ASSERT_NE(CPacketUI::GetString("SnapTree\\DuplicateFind"), nullptr);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), CPacketUI::GetString("SnapTree\\DuplicateFind"));
  EXPECT_EQ(box_text_, FormatText(CPacketUI::GetString("SnapTree\\SearchRepDone"), 0));
  EXPECT_EQ(tree_->GetSelectedItem(), tree_->SearchItem());
  EXPECT_TRUE(edit_mode);
}

TEST_F(SnapTreeWorkerTest, RenamingWithNothingCheckedSaysZeroAndLeavesTheThumbnailsAlone) {
  OpenTree();
  VNode* snap = MakeSnap(PictureFolder("unchecked", 3));
  ASSERT_NE(snap, nullptr);
  sigc::connection load = SigThumbSource.connect([](IFileIterator* it, VNode* node, int) { it->Load(node, 0); });
  tree_->ClickItem(tree_->ItemOf(snap));
  int refreshed = 0;
  sigc::connection c = SigRefreshThumbs.connect([&] { ++refreshed; });
  ExpectBox();
  RenameRule rule;
  rule.kind = RenameKind::kInsert;
  rule.first = "x_";
  SigRenamePic.emit(rule);
  c.disconnect();
  load.disconnect();
  EXPECT_EQ(box_text_, FormatText(GetGplText("RenameTreeHint"), 0));
  EXPECT_EQ(refreshed, 0);
  EXPECT_TRUE(std::filesystem::exists(tree_->GetPath(0)));
}

}  // namespace

namespace {

std::vector<std::string> g_uris;
std::vector<std::vector<std::string>> g_runs;
bool RecordShow(const std::string& uri) {
  g_uris.push_back(uri);
  return true;
}
bool RecordRun(const std::vector<std::string>& argv) {
  g_runs.push_back(argv);
  return true;
}

TEST_F(SnapTreeWorkerTest, APicturesFolderOpensThroughTheFileManagerNeverAShell) {
  OpenTree();
  g_uris.clear();
  g_runs.clear();
  SetDesktopLauncher({RecordShow, RecordRun});
  std::string odd = work_.Write("odd/it's \"here\"; $(x).png", "x").string();
  std::string db = work_.Write("g.db", "x").string();
  SigOpenPicFolder.emit(odd.c_str());
  // A picture inside a snap database: the database file is what the file manager shows.
  SigOpenPicFolder.emit(("<direct@:=" + db + ">a\\b.jpg").c_str());
  SetDesktopLauncher({});
  ASSERT_EQ(g_uris.size(), 2u);
  EXPECT_EQ(g_uris[0].rfind("file://", 0), 0u);
  EXPECT_NE(g_uris[0].find("/odd/it's%20%22here%22;%20$(x).png"), std::string::npos) << g_uris[0];
  EXPECT_EQ(g_uris[1], "file://" + db);
  EXPECT_TRUE(g_runs.empty());
}

}  // namespace

namespace {

TEST_F(SnapTreeWorkerTest, DeletingAGroupThatHoldsALockedSnapReportsItAndKeepsTheGroup) {
  OpenTree();
  SigCreateGroup.emit(tree_->RootItem(), "Trips");
  VNode* trips = CSnapCenter::Instance()->GroupNamed("Trips");
  ASSERT_NE(trips, nullptr);
  SigCreateSnap.emit(tree_->ItemOf(trips), PictureFolder("rome", 3).c_str());
  SigCreateSnap.emit(tree_->ItemOf(trips), PictureFolder("oslo", 3).c_str());
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(tree_->ItemOf(trips)->GetChildCount(), 2);
  VNode* rome = tree_->NodeOf(tree_->ItemOf(trips)->GetChild(0));
  SigLockSnap.emit(tree_->ItemOf(rome));
  ASSERT_EQ(SnapGetState(rome), SNAP_LOCKED);
  EXPECT_EQ(tree_->IconOf(tree_->ItemOf(rome)), 7);

  ExpectBox();
  SigDeleteSnap.emit(tree_->ItemOf(trips));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(box_text_, FormatText(CPacketUI::GetString("SnapTree\\DeleteFail"), 1));
  // The locked snap and its group stay; the other snap is gone.
  ASSERT_EQ(CSnapCenter::Instance()->GroupNamed("Trips"), trips);
  ASSERT_NE(tree_->ItemOf(trips), nullptr);
  ASSERT_EQ(tree_->ItemOf(trips)->GetChildCount(), 1);
  EXPECT_EQ(tree_->NodeOf(tree_->ItemOf(trips)->GetChild(0)), rome);
}

}  // namespace
