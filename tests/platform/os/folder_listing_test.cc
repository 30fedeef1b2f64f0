/*
 * Lists and copies folder trees on a small tree. The tree holds a hidden file, mixed-case
 * extensions, an empty folder, a link to a file, and a folder link back to the root that would
 * loop if followed. ListFolderEntries and ListSubFolders fill a vector in name order and return
 * how many entries they added; CopyFolderTree returns 1 or -1.
 */
#include "platform/os/folder_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/shell_utils.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("root/b.xml", "b");
    dir_.Write("root/a.txt", "a");
    dir_.Write("root/.hidden.xml", "h");
    dir_.Write("root/sub/c.XML", "c");
    dir_.Write("root/sub/deeper/d.xml", "d");
    dir_.Write("root/other/e.txt", "e");
    fs::create_directory(dir_.path() / "root/empty");
    fs::create_directory_symlink(dir_.path() / "root", dir_.path() / "root/sub/loop");
    fs::create_symlink(dir_.path() / "root/a.txt", dir_.path() / "root/link.txt");
    root_ = (dir_.path() / "root").string();
  }
  tess_test::TempDir dir_;
  std::string root_;
};

TEST_F(FolderTree, ListsFilesInNameOrder) {
  Names out;
  // With true, false the top level comes back as bare names, links to files included; with false,
  // true the paths are full and the listing descends, and IsXmlFile matches c.XML too.
  EXPECT_EQ(ListFolderEntries(root_.c_str(), &out, nullptr, true, false), 4);
  EXPECT_EQ(out, (Names{".hidden.xml", "a.txt", "b.xml", "link.txt"}));

  out.clear();
  EXPECT_EQ(ListFolderEntries(root_.c_str(), &out, IsXmlFile, false, true), 4);
  EXPECT_EQ(out, (Names{root_ + "/.hidden.xml", root_ + "/b.xml", root_ + "/sub/c.XML",
                        root_ + "/sub/deeper/d.xml"}));  // the link back to root is not entered
}

TEST_F(FolderTree, ListsSubFoldersWithTheirOwnBelowThem) {
  Names out;
  EXPECT_EQ(ListSubFolders(root_.c_str(), &out, true, false), 3);
  EXPECT_EQ(out, (Names{"empty", "other", "sub"}));
  out.clear();
  // sub/loop is counted among the 5 but not entered.
  EXPECT_EQ(ListSubFolders(root_.c_str(), &out, false, true), 5);
  EXPECT_EQ(out, (Names{root_ + "/empty", root_ + "/other", root_ + "/sub",
                        root_ + "/sub/deeper", root_ + "/sub/loop"}));
}

TEST_F(FolderTree, UnreadableOrMissingFoldersGiveNothing) {
  Names out;
  EXPECT_EQ(ListFolderEntries((root_ + "/missing").c_str(), &out, nullptr, true, true), 0);
  EXPECT_EQ(ListSubFolders((root_ + "/a.txt").c_str(), &out, true, true), 0);
  // An empty path gives 0 like a missing folder or a file, and out stays empty.
  EXPECT_EQ(ListFolderEntries("", &out, nullptr, true, true), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(FolderTree, CopiesIntoAnExistingFolderOrAsANewOne) {
  fs::path target = dir_.path() / "data";
  fs::create_directory(target);
  dir_.Write("data/root/b.xml", "old");
  // An existing target receives the folder itself as data/root, replacing a file already there.
  EXPECT_EQ(CopyFolderTree(root_.c_str(), target.c_str()), 1);
  EXPECT_EQ(tess_test::TempDir::Read(target / "root/b.xml"), "b");  // replaced
  EXPECT_EQ(tess_test::TempDir::Read(target / "root/sub/deeper/d.xml"), "d");
  EXPECT_TRUE(fs::is_symlink(target / "root/sub/loop"));

  fs::path fresh = dir_.path() / "fresh";
  // A missing target, parents included, receives the contents directly: fresh/e.txt, not
  // fresh/other/e.txt.
  EXPECT_EQ(CopyFolderTree((root_ + "/other").c_str(), fresh.c_str()), 1);
  EXPECT_EQ(tess_test::TempDir::Read(fresh / "e.txt"), "e");

  fs::path nested = dir_.path() / "new/deeper/copy";
  EXPECT_EQ(CopyFolderTree((root_ + "/sub").c_str(), nested.c_str()), 1);
  EXPECT_EQ(tess_test::TempDir::Read(nested / "deeper/d.xml"), "d");
}

TEST_F(FolderTree, RefusesImpossibleCopies) {
  EXPECT_EQ(CopyFolderTree((root_ + "/missing").c_str(), (root_ + "/x").c_str()), -1);
  EXPECT_EQ(CopyFolderTree((root_ + "/a.txt").c_str(), (root_ + "/x").c_str()), -1);
  // Copying a folder into its own sub folder is refused before anything is written.
  EXPECT_EQ(CopyFolderTree(root_.c_str(), (root_ + "/sub").c_str()), -1);  // into itself
  EXPECT_FALSE(fs::exists(root_ + "/sub/root"));
}

}  // namespace
