// The folder chooser over a temp tree given as its drives and places, with a folder link that
// loops back and a folder whose name holds a colon.
#include <QLineEdit>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/fold_dlg.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// Fixture over a temp tree with three roots, disk, cd and desk, given as drives and a place;
// "other" lies outside all of them and is reached only through a link.
class FoldDlgTest : public ::testing::Test {
 protected:
  // Each Write names a file, so its folders exist; the "keep" files are there only so that the
  // otherwise empty folders c, cd, pics and other exist.
  void SetUp() override {
    disk = (tmp.path() / "disk").string();
    cd = (tmp.path() / "cd").string();
    desk = (tmp.path() / "desk").string();
    tmp.Write("disk/a/b/photo.jpg", "x");
    tmp.Write("disk/a:b/c/keep", "x");
    tmp.Write("disk/note.txt", "x");
    tmp.Write("cd/keep", "x");
    tmp.Write("desk/pics/keep", "x");
    tmp.Write("other/keep", "x");
    fs::create_directory_symlink("../..", tmp.path() / "disk/a/loop");  // back to disk
    // An absolute link to a folder outside the drives and places, expected to be listed like any
    // folder.
    fs::create_directory_symlink(tmp.path() / "other", tmp.path() / "disk/a/elsewhere");
    places.drives = {{disk, kDriveFixed}, {cd, kDriveCdrom}};
    places.places = {{"Desktop", desk}};
  }

  // The child of `item` with that text.
  static CTreeItemUI* Child(CTreeItemUI* item, const std::string& text) {
    // A null item or no match gives nullptr; with several matches the first wins.
    for (int i = 0; item && i < item->GetChildCount(); ++i)
      if (item->GetChild(i)->GetText() == text) return item->GetChild(i);
    return nullptr;
  }

  // The texts of the direct children in tree order; `item` must not be null.
  static std::vector<std::string> Names(CTreeItemUI* item) {
    std::vector<std::string> names;
    for (int i = 0; i < item->GetChildCount(); ++i) names.push_back(item->GetChild(i)->GetText());
    return names;
  }

  tess_test::TempDir tmp;
  std::string disk, cd, desk;
  ShellPlaces places;
};

TEST_F(FoldDlgTest, TreeListsDrivesAndPlacesThenFoldersOnFirstOpening) {
  QShellTree tree(places);
  CTreeItemUI* root = tree.GetRootItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetText(), GetGplText("Computer"));
  EXPECT_TRUE(root->IsExpanded());
  EXPECT_EQ(Names(root), (std::vector<std::string>{disk, cd, GetGplText("Desktop")}));
  // The root stands for no folder, so it has no path.
  EXPECT_EQ(tree.ItemPath(root), nullptr);

  CTreeItemUI* d = root->GetChild(0);
  // Folders are read only on expansion, so an unopened drive has no children.
  EXPECT_EQ(d->GetChildCount(), 0);  // listed only when opened
  tree.ClickExpander(d);
  EXPECT_TRUE(d->IsExpanded());
  EXPECT_EQ(tree.GetSelectedItem(), d);
  // note.txt is missing because only folders are rows; "a:b" keeps its colon as part of one name.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"a", "a:b"}));

  CTreeItemUI* a = Child(d, "a");
  tree.ClickExpander(a);
  // The link back up to the drive is not followed; a link elsewhere is an ordinary folder.
  EXPECT_EQ(Names(a), (std::vector<std::string>{"b", "elsewhere"}));
  // The path is built from the drive's path plus each row's name.
  EXPECT_STREQ(tree.ItemPath(Child(a, "b")), (disk + "/a/b").c_str());

  CTreeItemUI* colon = Child(d, "a:b");
  tree.ClickExpander(colon);
  // The colon must not split the path, so the child's path still runs through "a:b".
  EXPECT_STREQ(tree.ItemPath(Child(colon, "c")), (disk + "/a:b/c").c_str());

  // Index 2 because the two drives come before the one place.
  CTreeItemUI* desktop = root->GetChild(2);
  EXPECT_STREQ(tree.ItemPath(desktop), desk.c_str());
  tree.ClickExpander(desktop);
  EXPECT_STREQ(tree.ItemPath(Child(desktop, "pics")), (desk + "/pics").c_str());

  // Closing and opening again lists nothing twice.
  tree.ClickExpander(d);
  // The first click closes the row, and the second reopens it without listing the folders again.
  EXPECT_FALSE(d->IsExpanded());
  tree.ClickExpander(d);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"a", "a:b"}));
}

// Each of the user's folders the chooser offers is named by the skin; one the skin does not
// name is shown by its path, never as an empty row.
TEST_F(FoldDlgTest, EveryPlaceRowHasAName) {
  ShellPlaces offered = places;
  // The place list has desk twice and repeats the cd drive; each entry still gets its own row.
  offered.places = {{"Home", tmp.str()}, {"Documents", desk}, {"Desktop", desk}, {"Elsewhere", cd}};
  QShellTree tree(offered);
  CTreeItemUI* root = tree.GetRootItem(0);
  ASSERT_NE(root, nullptr);
  // "Elsewhere" has no name in the skin, so its row shows its path, cd.
  EXPECT_EQ(Names(root), (std::vector<std::string>{disk, cd, "Home", "Documents", "Desktop", cd}));
}

TEST_F(FoldDlgTest, RowsTakeThePictureOfTheirKind) {
  QShellTree tree(places);
  CTreeItemUI* root = tree.GetRootItem(0);
  // Expands the first drive so that its folder "a" exists for the last case.
  tree.ClickExpander(root->GetChild(0));
  struct Case {
    CTreeItemUI* item;
    int image;
  } cases[] = {{root, 0}, {root->GetChild(0), 3}, {root->GetChild(1), 2}, {root->GetChild(2), 3},
               {root->GetChild(0)->GetChild(0), 1}};
  for (const Case& c : cases) {
    CTreeExHelper row;
    tree.GetItemImage(c.item, row, false);
    EXPECT_EQ(row.GetImage(), c.image) << c.item->GetText();
  }
  // Each drive kind is checked in a tree of its own with that one drive, so its row is child 0.
  for (auto [kind, image] : {std::pair{kDriveRemovable, 5}, {kDriveRamDisk, 5}, {kDriveRemote, 4}}) {
    ShellPlaces one;
    one.drives = {{disk, kind}};
    QShellTree t(one);
    CTreeExHelper row;
    t.GetItemImage(t.GetRootItem(0)->GetChild(0), row, false);
    EXPECT_EQ(row.GetImage(), image) << kind;
  }
}

TEST_F(FoldDlgTest, ClicksFillTheEditAndOkTakesOnlyAnExistingFolder) {
  CQFoldDlg dlg(0, GetCenterWindowRect(0, 371, 480), places);
  std::vector<std::string> edits;
  std::vector<TrackTooltip> tips;
  tess_test::WhenShown("FoldDlg", [&](QWidget* window) {
    QShellTree* tree = dlg.GetTree();
    auto* edit = qobject_cast<QLineEdit*>(tess_test::FindControlWidget(window, "editSearch"));
    CTreeItemUI* root = tree->GetRootItem(0);
    CTreeItemUI* d = root->GetChild(0);
    tree->ClickExpander(d);
    tree->ClickItem(Child(d, "a"));
    edits.push_back(edit->text().toStdString());
    // Clicking the root, which has no path, puts the layout's own text back into the edit.
    tree->ClickItem(root);
    edits.push_back(edit->text().toStdString());

    // A file and a missing path are each refused with a tooltip, and the dialog stays open.
    edit->setText(QString::fromStdString(disk + "/note.txt"));  // a file
    tess_test::Click(window, "OK");
    tips.push_back(dlg.m_PaintManager.GetLastTooltip());
    edit->setText(QString::fromStdString(disk + "/missing"));
    tess_test::Click(window, "OK");
    tips.push_back(dlg.m_PaintManager.GetLastTooltip());

    edit->setText(QString::fromStdString(disk + "/a/./b/"));
    tess_test::Click(window, "OK");
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(edits, (std::vector<std::string>{disk + "/a", ""}));  // the root puts the layout's text back
  ASSERT_EQ(tips.size(), 2u);
  for (const TrackTooltip& tip : tips) {
    EXPECT_EQ(tip.control, "editSearch");
    EXPECT_STREQ(tip.text.c_str(), GetGplText("SelectFold"));
    EXPECT_STREQ(tip.title.c_str(), GetGplText("hint"));
  }
  EXPECT_EQ(dlg.GetFolder(), disk + "/a/b");
}

TEST_F(FoldDlgTest, TypedRelativePathComesBackAbsolute) {
  std::error_code ec;
  fs::path before = fs::current_path();
  // The relative "a/b" typed below is resolved against this working directory.
  fs::current_path(disk);
  CQFoldDlg dlg(0, GetCenterWindowRect(0, 371, 480), places);
  tess_test::WhenShown("FoldDlg", [&](QWidget* window) {
    qobject_cast<QLineEdit*>(tess_test::FindControlWidget(window, "editSearch"))->setText("a/b");
    tess_test::Click(window, "OK");
  });
  int result = dlg.ShowModal();
  // Restored before the checks, so that later tests do not run inside disk.
  fs::current_path(before);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg.GetFolder(), disk + "/a/b");
}

TEST(MountTableTest, DrivesAreTheRealFileSystemsOnce) {
  // Pseudo file systems (proc, sysfs, cgroup2) and the tmpfs under /run/user are dropped, while
  // tmpfs /tmp is kept as a RAM disk.
  const char table[] =
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/vda1 / ext4 rw 0 0\n"
      "server:/x /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sr0 /media/cd iso9660 ro 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/vda2 /mnt/with\\040space ext4 rw 0 0\n"
      "overlay / overlay rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n";
  std::vector<ShellDrive> drives = ParseMountTable(table);
  std::vector<std::pair<std::string, int>> seen;
  for (const ShellDrive& d : drives) seen.emplace_back(d.path, d.kind);
  // The result is sorted by path, "/" appears once although the overlay mounts there again, nfs4
  // counts as remote, iso9660 as a CD, and \040 becomes a space.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"/", kDriveFixed},
                                                            {"/media/cd", kDriveCdrom},
                                                            {"/mnt/nfs", kDriveRemote},
                                                            {"/mnt/with space", kDriveFixed},
                                                            {"/tmp", kDriveRamDisk}}));
}

}  // namespace
