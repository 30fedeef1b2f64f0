/*
 * Checks how catalogues are written out: scanning a folder into a file, compacting a loaded
 * catalogue in place, exporting a subtree under an ExportSpec, writing back a dirty catalogue,
 * storing archive items with their indexes, and drawing text reports. Each test builds a tree
 * either by scanning a temporary folder made with MakeTree or through the Snap fixture. It writes
 * the tree, reads the file back into a fresh VFile through Load and compares outlines. The
 * progress callback, filter and cancel flag are process-wide, so SetUp resets all three before
 * every test, and g_keys is shared between a test and KeepKey.
 */
#include "catalogue/catalogue_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "catalogue/catalogue_report.h"
#include "catalogue/folder_scan.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

using cat_test::Snap;
using tess_test::TempDir;
namespace fs = std::filesystem;

class CatalogueExport : public ::testing::Test {
 protected:
  // The report test expects dates formatted in UTC, so the zone is pinned here. The callback,
  // filter and cancel flag are reset because earlier tests leave them set and this fixture has no
  // TearDown.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    cat_test::EnsurePools();
    VFile_SetProgress(nullptr, 0, nullptr);
    VFile_SetFilter(nullptr);
    VFile_SetCancel(false);
  }
  // Owns one catalogue for the life of a test step and frees it on destruction, so a reload never
  // leaks the one before it.
  struct Loaded {
    VFile* c = VFile_New(nullptr);
    ~Loaded() { VFile_Free(c, false); }
  };
  std::unique_ptr<Loaded> Load(const std::string& path) {
    auto l = std::make_unique<Loaded>();
    // EXPECT rather than ASSERT, so the holder is returned even when the load fails and the test
    // can go on to check what it finds.
    EXPECT_EQ(VFile_OpenAndLoad(l->c, path.c_str()), 0) << path;
    return l;
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

// Keeps names ending in ".jpg" with at least one character before it. The comparison is
// case-sensitive, so "x.jpg" passes while ".jpg" and "notes.txt" do not.
int OnlyPictures(const char* name) {
  std::string n = name;
  return n.size() > 4 && n.substr(n.size() - 4) == ".jpg";
}

TEST_F(CatalogueExport, ScanThenCompactDropsFoldersWithoutPictures) {
  tess_test::MakeTree(dir_.path() / "src", {{"empty/notes.txt", "x"}, {"pic.jpg", "jpeg"}});
  VFile_SetFilter(OnlyPictures);
  std::string path = Path("s.snap");
  ASSERT_EQ(VFile_CreateFromFolder("S", (dir_.path() / "src").c_str(), path.c_str(), SNAP_READY, nullptr, nullptr), 0);
  auto l = Load(path);
  // Three records: the root, the folder "empty" (kept by the scan although its only file was
  // filtered out) and pic.jpg.
  EXPECT_EQ(l->c->records, 3);
  // Compact returns 1 after it drops the empty folder and rewrites the file, as the reload below
  // confirms; the root is then the only folder record.
  EXPECT_EQ(VFile_Compact(l->c), 1);
  EXPECT_EQ(Snap::OutlineOf(l->c->root, 0), "pic.jpg\n");
  EXPECT_EQ(l->c->records, 2);
  EXPECT_EQ(l->c->folder_records, 1);
  auto again = Load(path);
  EXPECT_EQ(again->c->records, 2);
  EXPECT_EQ(Snap::OutlineOf(again->c->root, 0), "pic.jpg\n");
}

TEST_F(CatalogueExport, CompactOrdersFoldersThenFilesByName) {
  // "gone/" is an empty folder and b.jpg is marked removed below, so compaction must drop both.
  Snap snap("S", "/s", {{"b.jpg"}, {"B/x.jpg"}, {"a.jpg"}, {"a/z.jpg"}, {"a/y.jpg"}, {"gone/"}});
  // Compact writes back to the catalogue's own path, so the fixture snap is given a path and
  // marked loaded first.
  snap.file()->loaded = 1;
  snap.file()->path = Path("s.snap");
  snap.At("b.jpg")->kind = VNODE_REMOVED;
  EXPECT_EQ(VFile_Compact(snap.file()), 1);
  // Folders sort before files and the order ignores case, so "a/" comes before "B/". Seven records
  // remain: root, a, y.jpg, z.jpg, B, x.jpg and a.jpg, three of them folders.
  EXPECT_EQ(snap.Outline(), "a/\n  y.jpg\n  z.jpg\nB/\n  x.jpg\na.jpg\n");
  auto l = Load(snap.file()->path);
  EXPECT_EQ(Snap::OutlineOf(l->c->root, 0), snap.Outline());
  EXPECT_EQ(l->c->records, 7);
  EXPECT_EQ(l->c->folder_records, 3);
}

// Each test points this at a local vector before KeepKey can run. KeepKey copies the record key
// that a file node's mark holds when that node's progress report arrives.
std::vector<std::string>* g_keys;
void KeepKey(void*, int, VNode* node) {
  if (node && node->kind == VNODE_FILE && node->mark) g_keys->push_back(reinterpret_cast<const char*>(node->mark));
}

TEST_F(CatalogueExport, GroupedExportPutsNFilesToANumberedFolder) {
  // Each entry is a path with an optional size and time, so a.jpg has size 1 and time 11.
  Snap snap("S", "/s", {{"p/a.jpg", 1, 11}, {"p/b.jpg", 2, 12}, {"q/c.jpg", 3, 13}, {"q/d.jpg"}, {"e.jpg"}});
  snap.file()->records = 8;  // progress runs only with a known number of records
  std::vector<std::string> keys;
  g_keys = &keys;
  VFile_SetProgress(nullptr, 1, KeepKey);
  // "archive=(2)" regroups the files two to a folder, numbered 0001, 0002 and so on in tree order,
  // so five files make three folders and the last holds only e.jpg.
  ExportSpec spec = ExportSpec_Parse("archive=(2)");
  ASSERT_EQ(VFile_Write(snap.root(), Path("g.snap").c_str(), &spec), 0);
  auto l = Load(Path("g.snap"));
  EXPECT_EQ(Snap::OutlineOf(l->c->root, 0), "0001/\n  a.jpg\n  b.jpg\n0002/\n  c.jpg\n  d.jpg\n0003/\n  e.jpg\n");
  EXPECT_EQ(l->c->root->child->time, 11u);  // a group folder takes its first file's time
  // Keys use backslashes and start below the node being written, as the write of "p" below shows
  // with "\a.jpg".
  EXPECT_EQ(keys, (std::vector<std::string>{"\\0001\\a.jpg", "\\0001\\b.jpg", "\\0002\\c.jpg", "\\0002\\d.jpg",
                                            "\\0003\\e.jpg"}));
  keys.clear();
  ASSERT_EQ(VFile_Write(snap.At("p"), Path("p.snap").c_str(), nullptr), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"\\a.jpg", "\\b.jpg"}));
  keys.clear();
  ASSERT_EQ(VFile_Write(snap.root(), Path("all.snap").c_str(), nullptr), 0);
  // Each key replaces the one before it whole, also when it is shorter.
  EXPECT_EQ(keys, (std::vector<std::string>{"\\p\\a.jpg", "\\p\\b.jpg", "\\q\\c.jpg", "\\q\\d.jpg",
                                            "\\e.jpg"}));
}

TEST_F(CatalogueExport, ExportFiltersAndFillsTemplates) {
  Snap snap("Trip", "/pics/trip", {{"sub/a.jpg", 100, 0}, {"sub/b.png", 5000, 0}, {"c.jpg", 9000, 0}});
  // The size range keeps a.jpg (100) and b.png (5000) and drops c.jpg (9000). "%s" in the dir
  // template takes the old source, while the lone "%" in "100%/" stays literal.
  ExportSpec spec = ExportSpec_Parse("size=(0,6000)dir=(/x/100%/%s)usr=(someone)pwd=(secret)");
  spec.title = "%s (copy)";  // parentheses cannot travel in an option string
  ASSERT_EQ(VFile_Write(snap.root(), Path("e.snap").c_str(), &spec), 0);
  auto l = Load(Path("e.snap"));
  EXPECT_STREQ(l->c->root->name, "Trip (copy)");
  EXPECT_EQ(l->c->source, "/x/100%//pics/trip");
  // The user name is stored cut to six characters, so "someone" comes back as "someon".
  EXPECT_STREQ(l->c->user, "someon");
  // A password in the spec makes the exported snap encrypted.
  EXPECT_EQ(l->c->state, SNAP_ENCRYPTED);
  EXPECT_TRUE(VFile_PasswordPasses(l->c, "secret"));
  EXPECT_EQ(Snap::OutlineOf(l->c->root, 0), "sub/\n  a.jpg\n  b.png\n");

  spec = ExportSpec_Parse("tag=(*.png)");
  // Exports a subfolder: "tag=(*.png)" keeps only the PNG file, the source gains the folder's
  // name, and the new root is named after that folder.
  ASSERT_EQ(VFile_Write(snap.At("sub"), Path("f.snap").c_str(), &spec), 0);
  auto f = Load(Path("f.snap"));
  EXPECT_EQ(f->c->source, "/pics/trip/sub");
  EXPECT_STREQ(f->c->root->name, "sub");
  EXPECT_EQ(Snap::OutlineOf(f->c->root, 0), "b.png\n");
}

TEST_F(CatalogueExport, LockedSnapKeepsItsSourceWhenWrittenBack) {
  Snap snap("S", "/pics/s", {{"a.jpg"}});
  snap.file()->state = SNAP_LOCKED;
  // vault_source gets a value different from source, so the check below can tell which of the two
  // reached the file.
  snap.file()->vault_source = "/pics/[({+})].{x}/($=-=$)../s";
  ASSERT_EQ(VFile_Write(snap.root(), Path("l.snap").c_str(), nullptr), 0);
  EXPECT_EQ(Load(Path("l.snap"))->c->source, "/pics/s");
}

TEST_F(CatalogueExport, AFileWhoseRecordKeyReaches4096BytesStopsTheWrite) {
  // The key is "\\" before each part of the path below the snap: 20 folders take 4020 bytes.
  std::string folders;
  // Each folder name is 199 'f' plus a digit, 200 bytes. With its "\\" each folder adds 201 bytes,
  // so 20 of them make 4020.
  for (int i = 0; i < 20; ++i) folders += std::string(199, 'f') + std::to_string(i % 10) + "/";
  const std::string path = Path("k.snap");
  for (size_t key : {4095, 4096}) {
    SCOPED_TRACE(key);
    // The file part adds one "\\" plus key − 4021 bytes, so the whole key is exactly `key` bytes
    // long: 4095 writes, 4096 fails.
    Snap snap("S", "/pics/s", {{folders + std::string(key - 4021, 'n')}});
    EXPECT_EQ(VFile_Write(snap.root(), path.c_str(), nullptr), key < 4096 ? 0 : -1);
    // A failed write leaves no file behind, and the remove clears the path for the next case.
    EXPECT_EQ(std::filesystem::exists(path), key < 4096);
    std::filesystem::remove(path);
  }
}

// Raises the cancel flag at the first report that names a node, so the write is cancelled at its
// first node.
void CancelAtOnce(void*, int, VNode* node) {
  if (node) VFile_SetCancel(true);
}

TEST_F(CatalogueExport, FailedOrCancelledWriteBackKeepsTheOldFileAndTheDirtyBit) {
  tess_test::MakeTree(dir_.path() / "src", {{"a.jpg", "1"}, {"b.jpg", "2"}});
  std::string path = Path("s.snap");
  ASSERT_EQ(VFile_CreateFromFolder("S", (dir_.path() / "src").c_str(), path.c_str(), SNAP_READY, nullptr, nullptr), 0);
  std::string before = TempDir::Read(path);
  auto l = Load(path);
  VNode* root = l->c->root;
  // Adding a child and setting the dirty flag gives SaveDirty something to write.
  VNode_AddChild(root, "new.jpg", VNODE_FILE);
  l->c->flags |= VFILE_DIRTY;

  VFile_SetProgress(nullptr, 1, CancelAtOnce);
  // The cancelled save returns -1 and keeps both the dirty flag and the old bytes.
  EXPECT_EQ(VFile_SaveDirty(root), -1);
  EXPECT_TRUE(l->c->flags & VFILE_DIRTY);
  EXPECT_EQ(TempDir::Read(path), before);

  // The callback and the cancel flag are cleared first, so the next failure can come only from the
  // depth.
  VFile_SetProgress(nullptr, 0, nullptr);
  VFile_SetCancel(false);
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "d/";
  cat_test::AddPath(root, {deep + "x.jpg"});
  EXPECT_EQ(VFile_SaveDirty(root), -1);  // depth 256 cannot be written
  EXPECT_EQ(TempDir::Read(path), before);

  // Removing the deep chain brings the tree back within depth. The save then succeeds, clears the
  // dirty bit and keeps new.jpg.
  VNode_Delete(cat_test::ChildNamed(root, "d"));
  EXPECT_EQ(VFile_SaveDirty(root), 0);
  EXPECT_FALSE(l->c->flags & VFILE_DIRTY);
  EXPECT_NE(Snap::OutlineOf(Load(path)->c->root, 0).find("new.jpg"), std::string::npos);
}

TEST_F(CatalogueExport, ScanOfATooDeepTreeLeavesNoFile) {
  std::string deep = "src/";
  for (int i = 0; i < 256; ++i) deep += "d/";
  // A path ending in "/" makes MakeTree create a folder, here 256 nested ones.
  tess_test::MakeTree(dir_.path(), {{deep, ""}});
  std::string path = Path("deep.snap");
  // The scan fails on the depth and leaves no file at the target path.
  EXPECT_EQ(VFile_CreateFromFolder("S", (dir_.path() / "src").c_str(), path.c_str(), SNAP_READY, nullptr, nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Linked folders are scanned as folders, each folder once; a link back up to the scanned
// folder or above it is a loop and is skipped, as are vaults and special files.
TEST_F(CatalogueExport, ScanFollowsLinkedFoldersOnceAndSkipsLoopsVaultsAndSpecialFiles) {
  fs::path src = dir_.path() / "Src";
  // The two folders with brace names are skipped by the scan, so "zz" is left empty and the
  // Compact call below drops it.
  tess_test::MakeTree(src, {{"Keep/Real.JPG", "x"},
                            {"[({+})].{2559a1f2-21d7-11d4-bdaf-00c04f60b9f0}/($=-=$)../hidden.jpg", "h"},
                            {"zz/+.{21ec2020-3aea-1069-a2dd-08002b30309d}/p.jpg", "p"},
                            {"target.jpg", "t"},
                            {"Other/o.jpg", "o"}});
  tess_test::MakeTree(dir_.path() / "Outside", {{"far.jpg", "f"}});
  tess_test::MakeSymlink("..", src / "Keep" / "up");   // loops back to the scanned folder
  tess_test::MakeSymlink("../..", src / "Keep" / "above");  // and to the folder above it
  tess_test::MakeSymlink("Other", src / "again");  // a sibling, scanned once
  tess_test::MakeSymlink((dir_.path() / "Outside").string(), src / "outside");
  // "root" points at "/", above the scanned folder, so it is skipped as a loop. The fifo "pipe" is
  // a special file and is skipped too.
  tess_test::MakeSymlink("/", src / "root");
  // A link to a file is listed as a file under the link's own name, next to its target.
  tess_test::MakeSymlink("target.jpg", src / "link.jpg");
  tess_test::MakeFifo(src / "pipe");
  std::string path = Path("v.snap");
  ASSERT_EQ(VFile_CreateFromFolder("S", src.c_str(), path.c_str(), SNAP_READY, nullptr, nullptr), 0);
  auto l = Load(path);
  VFile_Compact(l->c);
  // The sibling is listed under whichever of its two names the listing gave first.
  const std::string outline = Snap::OutlineOf(l->c->root, 0);
  const std::string rest = "Keep/\n  Real.JPG\n";
  const std::string tail = "outside/\n  far.jpg\nlink.jpg\ntarget.jpg\n";
  // Names sort without regard to case, so Keep comes before Other and outside, and again sorts
  // first.
  EXPECT_TRUE(outline == rest + "Other/\n  o.jpg\n" + tail || outline == "again/\n  o.jpg\n" + rest + tail) << outline;
  EXPECT_EQ(l->c->root->child->size, 0);  // folders record no size
  // Every listed file opens under its stored name, also one below a linked folder.
  for (VNode* folder = l->c->root->child; folder && folder->kind == VNODE_FOLDER; folder = folder->next)
    EXPECT_TRUE(std::ifstream(VFile_NodePath(l->c, folder->child)).good()) << folder->name;
}

TEST_F(CatalogueExport, ArchiveItemsMergeFoldersAndKeepTheirIndexAcrossRewrites) {
  // The source names an archive rather than a folder, and items are added one by one; the last
  // argument is the item's index in the archive.
  Snap snap("Zip", "<direct&:=/a/x.zip>");
  VFile* c = snap.file();
  VFile_SetFilter(OnlyPictures);
  c->records = 5;
  c->count = 1;
  struct Item {
    const char* path;
    bool folder;
  } items[] = {{"a/b/c.jpg", false}, {"A\\B\\d.jpg", false}, {"a/notes.txt", false}, {"../../e.jpg", false},
               {"f/", true}};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(VFile_AddArchiveItem(c, items[i].path, 10 + i, 100 + i, items[i].folder, i), 0);
  }
  c->records = c->count;
  // The filter drops notes.txt. "A\\B\\d.jpg" joins the existing a/b folder despite its
  // backslashes and case, "../../e.jpg" lands at the root, and "f/" becomes an empty folder.
  EXPECT_EQ(snap.Outline(), "a/\n  b/\n    c.jpg\n    d.jpg\ne.jpg\nf/\n");
  EXPECT_EQ(VNode_ArchiveIndex(snap.At("a/b/d.jpg"), c), 1u);
  EXPECT_EQ(VNode_ArchiveIndex(snap.At("e.jpg"), c), 3u);
  // text holds the file's extension.
  EXPECT_STREQ(snap.At("a/b/d.jpg")->text, "jpg");

  c->path = Path("zip.snap");
  c->loaded = 1;
  EXPECT_EQ(VFile_Compact(c), 1);  // the empty folder f goes
  auto l = Load(c->path);
  VFile* back = l->c;
  // root->child is a, its child is b, and b's second child is d.jpg.
  VNode* d = back->root->child->child->child->next;
  // In the file an item's name carries its index after ">?<". VFile_StripArchiveIndex removes that
  // tail from the names, while VNode_ArchiveIndex still returns the index.
  EXPECT_STREQ(d->name, "d.jpg>?<1");
  VFile_StripArchiveIndex(back);
  EXPECT_STREQ(d->name, "d.jpg");
  EXPECT_EQ(VNode_ArchiveIndex(d, back), 1u);
  // A rewrite of the stripped tree stores the indexes again.
  back->flags |= VFILE_DIRTY;
  // SaveDirty writes the index tails again.
  ASSERT_EQ(VFile_SaveDirty(back->root), 0);
  auto again = Load(c->path);
  EXPECT_STREQ(again->c->root->child->child->child->next->name, "d.jpg>?<1");
  EXPECT_EQ(Snap::OutlineOf(again->c->root, 0), "a/\n  b/\n    c.jpg>?<0\n    d.jpg>?<1\ne.jpg>?<3\n");
}

TEST_F(CatalogueExport, AnIndexMarkInsideAnItemNameStaysPartOfTheName) {
  Snap snap("Zip", "<direct&:=/a/x.zip>");
  VFile* c = snap.file();
  c->records = 1;
  c->count = 1;
  // The name itself contains ">?<9", while the item's index is 4.
  ASSERT_EQ(VFile_AddArchiveItem(c, "odd>?<9.jpg", 10, 100, false, 4), 0);
  c->path = Path("odd.snap");
  c->loaded = 1;
  ASSERT_EQ(VFile_Compact(c), 1);
  auto l = Load(c->path);
  VNode* file = l->c->root->child;
  ASSERT_NE(file, nullptr);
  // Only the last mark counts: the stored name ends in ">?<4", so the index is 4, and stripping
  // removes that tail alone.
  EXPECT_EQ(VNode_ArchiveIndex(file, l->c), 4u);  // the mark behind the name, before stripping
  VFile_StripArchiveIndex(l->c);
  EXPECT_STREQ(file->name, "odd>?<9.jpg");
  EXPECT_EQ(VNode_ArchiveIndex(file, l->c), 4u);
}

TEST_F(CatalogueExport, GroupedFilesOfOneNameGetKeysOfTheirOwn) {
  // "archive=(4)" puts all four files in one folder, where their names clash.
  Snap snap("S", "/s", {{"p/a.jpg"}, {"q/a.jpg"}, {"r/a.jpg"}, {"a_2.jpg"}});
  snap.file()->records = 8;
  std::vector<std::string> keys;
  g_keys = &keys;
  VFile_SetProgress(nullptr, 1, KeepKey);
  ExportSpec spec = ExportSpec_Parse("archive=(4)");
  ASSERT_EQ(VFile_Write(snap.root(), Path("g.snap").c_str(), &spec), 0);
  // Repeats of a.jpg take _2 and _3. The real a_2.jpg then clashes with the renamed one and
  // becomes a_2_2.jpg.
  EXPECT_EQ(keys, (std::vector<std::string>{"\\0001\\a.jpg", "\\0001\\a_2.jpg", "\\0001\\a_3.jpg",
                                            "\\0001\\a_2_2.jpg"}));
  auto l = Load(Path("g.snap"));
  EXPECT_EQ(Snap::OutlineOf(l->c->root, 0), "0001/\n  a.jpg\n  a_2.jpg\n  a_3.jpg\n  a_2_2.jpg\n");
}

TEST_F(CatalogueExport, ArchiveItemTooDeepForTheFileIsLeftOutAndTheRestListed) {
  Snap snap("Zip", "<direct&:=/a/deep.zip>");
  VFile* c = snap.file();
  std::string deepest, too_deep;
  // deepest has VFILE_MAX_DEPTH − 1 folders below the root plus its file; too_deep has one folder
  // more.
  for (int i = 1; i < VFILE_MAX_DEPTH; ++i) deepest += "d/";
  deepest += "last.jpg";
  too_deep = "d/" + deepest;
  const char* items[] = {too_deep.c_str(), "ok.jpg", deepest.c_str()};
  c->records = 3;
  c->count = 1;
  // The too-deep item still returns 0 and is simply left out.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(VFile_AddArchiveItem(c, items[i], 1, 1, false, i), 0);
  c->records = c->count;
  c->path = Path("deep.snap");
  c->loaded = 1;
  ASSERT_EQ(VFile_Compact(c), 1);
  auto l = Load(c->path);
  // The root, ok.jpg, and the deepest item with its 254 folders.
  EXPECT_EQ(l->c->records, 2 + VFILE_MAX_DEPTH);
  // Folders sort first, so ok.jpg follows the "d" folder and keeps its index 1.
  EXPECT_STREQ(l->c->root->child->next->name, "ok.jpg>?<1");
}

TEST_F(CatalogueExport, ReportDrawsTheTreeWithColumns) {
  Snap snap("Snap", "/r", {{"f1/x.jpg", 1500000, 1580428800}, {"f2/"}});
  // Every column is on and both path listings are off.
  ReportSpec all = ReportSpec_Parse("dir=(1)line=(1)file=(1)size=(1)time=(1)dirpath=(0)filepath=(0)");
  ASSERT_EQ(VFile_Report(snap.root(), Path("r.txt").c_str(), all), 0);
  // Column = the widest line (x.jpg at depth 2: 5 + 10 = 15); size at 36, date at 52.
  std::string x_line = "\u2502    \u2514\u2500\u2500x.jpg";
  // Lines end in "\r\n" and the tree is drawn with box-drawing characters. 1580428800 shows as
  // 2020-01-31 00:00:00 because SetUp pinned TZ to UTC.
  std::string expected = "Snap\r\n\u251c\u2500\u2500f1\r\n" + x_line + std::string(36 - 17, ' ') + "1.44" +
                         std::string(52 - 40, ' ') + "2020-01-31 00:00:00\r\n\u2514\u2500\u2500f2\r\n";
  EXPECT_EQ(TempDir::Read(Path("r.txt")), expected);

  ASSERT_EQ(VFile_Report(snap.root(), Path("p.txt").c_str(), ReportSpec_Parse("dirpath=(1)dir=(0)")), 0);
  // With dirpath on and dir off, each folder is printed as its full path built from the source,
  // with no tree drawing, and x.jpg is not listed.
  EXPECT_EQ(TempDir::Read(Path("p.txt")), "/r\r\n/r/f1\r\n/r/f2\r\n");

  ReportSpec no_files = ReportSpec_Parse("dir=(1)file=(0)");
  ASSERT_EQ(VFile_Report(snap.root(), Path("d.txt").c_str(), no_files), 0);
  // file=(0) leaves only the folder lines.
  EXPECT_EQ(TempDir::Read(Path("d.txt")), "Snap\r\n\u251c\u2500\u2500f1\r\n\u2514\u2500\u2500f2\r\n");
  cat_test::EnsurePools();
  VNode* group = VNode_New("g", VNODE_GROUP);
  // A group node is not a snap, so the report is refused with -1.
  EXPECT_EQ(VFile_Report(group, Path("n.txt").c_str(), all), -1);
  VNode_FreeTree(group);
}

}  // namespace
