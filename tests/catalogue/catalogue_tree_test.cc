/*
 * Checks the node tree and catalogue helpers: walking, unlinking, recounting records up through a
 * group and freeing with removal from disk. It also covers building a node's full path, ASCII
 * lowercasing and renaming a snap in place. Most tests use Snap from the fixture, which owns its
 * catalogue and frees it at the end. Tests that build groups by hand free them themselves.
 */
#include "catalogue/catalogue_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "support/temp_dir.h"

namespace {

using cat_test::Snap;

TEST(CatalogueTree, DeepWalkVisitsPreOrderAndNeverEntersRemovedNodes) {
  Snap snap("s", "/src", {{"a/x.jpg"}, {"a/y.jpg"}, {"b/c/z.jpg"}, {"top.jpg"}});
  VNode* b = snap.At("b");
  b->kind = VNODE_REMOVED;  // its child c must not be visited
  std::vector<std::string> seen;
  auto record = [](VNode* n, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(n->name);
    return 0;
  };
  // A deep walk visits each node before its children. The removed b is itself visited, but c below
  // it is not. The return is null because no callback asked to stop.
  EXPECT_EQ(VNode_Walk(snap.root(), record, &seen, true), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "x.jpg", "y.jpg", "b", "top.jpg"}));

  seen.clear();
  // A shallow walk sees only the snap's own children, and here it skips the removed b as well.
  VNode_Walk(snap.root(), record, &seen, false);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "top.jpg"}));
}

TEST(CatalogueTree, WalkStopsAtTheFirstNegativeCallback) {
  Snap snap("s", "/src", {{"a/x.jpg"}, {"a/y.jpg"}, {"z.jpg"}});
  auto stop_at_y = [](VNode* n, void*) { return std::string(n->name) == "y.jpg" ? -1 : 0; };
  // The walk returns the node whose callback gave -1, here y.jpg, and goes no further.
  EXPECT_EQ(VNode_Walk(snap.root(), stop_at_y, nullptr, true), snap.At("a/y.jpg"));
}

TEST(CatalogueTree, UnlinkReturnsTheNodeBeforeOrTheNewFirst) {
  Snap snap("s", "/src", {{"a"}, {"b"}, {"c"}});
  VNode* a = snap.At("a");
  VNode* b = snap.At("b");
  VNode* c = snap.At("c");
  EXPECT_EQ(VNode_Unlink(b), a);  // middle: the sibling before it
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_EQ(VNode_Unlink(a), c);  // first: its new first sibling
  EXPECT_EQ(VNode_Unlink(b), nullptr);  // detached
  // Both detached nodes are freed by hand; only c is still below the snap, which frees it with the
  // catalogue.
  VNode_FreeTree(a);
  VNode_FreeTree(b);
  EXPECT_EQ(snap.root()->child, c);
}

TEST(CatalogueTree, RecountSumsGroupsAndGivesTheRootAtLeast512) {
  cat_test::EnsurePools();
  VNode* root = VNode_New("all", VNODE_ROOT);
  VFile* all = VFile_New(root);
  // With nothing below it, the root still gets the minimum of 512 records.
  VFile_Recount(root);
  EXPECT_EQ(all->records, 512);
  EXPECT_EQ(all->folder_records, 0);

  VNode* group = VNode_AddChild(root, "g", VNODE_GROUP);
  VFile_New(group);
  const int counts[][3] = {{400, 20, 30}, {300, 10, 55}};
  for (int i = 0; i < 2; ++i) {
    // The second snap is busy, yet its counts are still added.
    VNode* s = VNode_AddChild(group, "s", i == 0 ? VNODE_SNAP : VNODE_BUSY);
    VFile* c = VFile_New(nullptr);
    // The catalogue and its node are linked both ways by hand, since the catalogue was made
    // without a root.
    c->root = s;
    s->file = c;
    c->records = counts[i][0];
    c->folder_records = counts[i][1];
    c->line_width = counts[i][2];
  }
  // Recounting from the group sums the records, 400 + 300 = 700, into both the group and the root.
  // It also sums the folder records to 30 and keeps the widest line, 55.
  VFile_Recount(group);
  EXPECT_EQ(group->file->records, 700);
  EXPECT_EQ(all->records, 700);
  EXPECT_EQ(all->folder_records, 30);
  EXPECT_EQ(all->line_width, 55);
  VFile_FreeTree(all, false);
}

TEST(CatalogueTree, FreeingAGroupWithRemoveDeletesEverySnapFile) {
  cat_test::EnsurePools();
  tess_test::TempDir dir;
  VNode* group = VNode_New("g", VNODE_GROUP);
  VFile* g = VFile_New(group);
  std::vector<std::string> files;
  for (const char* name : {"a", "b"}) {
    VNode* s = VNode_AddChild(group, name, VNODE_SNAP);
    VFile* c = VFile_New(s);
    c->path = dir.Write(std::string(name) + ".snap", "x").string();
    files.push_back(c->path);
  }
  // Freeing with true deletes each snap's file on disk, so access fails for both afterwards.
  VFile_Free(g, true);
  for (const std::string& f : files) EXPECT_NE(access(f.c_str(), F_OK), 0) << f;
}

TEST(CatalogueTree, NodePaths) {
  Snap plain("s", "/pics/Holiday", {{"Sub/A.jpg"}});
  // A plain source and the names below the snap are joined with "/".
  EXPECT_STREQ(VFile_NodePath(plain.file(), plain.At("Sub/A.jpg")), "/pics/Holiday/Sub/A.jpg");

  // A locked snap builds its paths from vault_source instead of source.
  plain.file()->state = SNAP_LOCKED;
  plain.file()->vault_source = "/pics/vault/($=-=$)../Holiday";
  EXPECT_STREQ(VFile_NodePath(plain.file(), plain.At("Sub/A.jpg")), "/pics/vault/($=-=$)../Holiday/Sub/A.jpg");

  plain.root()->kind = VNODE_BUSY;  // queued for a job: still the snap
  EXPECT_STREQ(VFile_NodePath(plain.file(), plain.At("Sub/A.jpg")), "/pics/vault/($=-=$)../Holiday/Sub/A.jpg");
  EXPECT_STREQ(VFile_NodePath(plain.file(), plain.root()), "/pics/vault/($=-=$)../Holiday");
  plain.root()->kind = VNODE_SNAP;

  Snap db("s", "<direct@:=/g/a.db>", {{"sub/a.jpg"}});
  // A database source joins names with backslashes.
  EXPECT_STREQ(VFile_NodePath(db.file(), db.At("sub/a.jpg")), "<direct@:=/g/a.db>\\sub\\a.jpg");

  cat_test::EnsurePools();
  VNode* group = VNode_New("g", VNODE_GROUP);
  VNode* orphan = VNode_AddChild(group, "x", VNODE_FOLDER);
  char buffer[512];
  EXPECT_EQ(VFile_NodePathInto(plain.file(), orphan, buffer), nullptr);  // no snap above it
  VNode_FreeTree(group);

  // No source (or, locked, no vault source): no path, rather than one below "/".
  Snap bare("s", "", {{"a.jpg"}});
  EXPECT_EQ(VFile_NodePath(bare.file(), bare.At("a.jpg")), nullptr);
  plain.file()->vault_source.clear();
  EXPECT_EQ(VFile_NodePath(plain.file(), plain.At("Sub/A.jpg")), nullptr);
}

TEST(CatalogueTree, NodePathRefusesTooDeepOrTooLongInsteadOfCutting) {
  std::string deep;
  for (int i = 0; i < 63; ++i) deep += "d/";
  Snap snap("s", "/r", {{deep + "f"}, {std::string(300, 'a') + "/" + std::string(300, 'b')}});
  char buffer[512];
  VNode* at63 = snap.At(deep.substr(0, deep.size() - 1));
  // The 63 folders give "/r" plus 63 times "/d", 128 bytes, which fits. The file one level deeper
  // would be only 130 bytes, yet it is refused, so that limit is on depth. The two 300-byte names
  // together exceed the 512-byte buffer.
  EXPECT_NE(VFile_NodePathInto(snap.file(), at63, buffer), nullptr);  // 63 names: fits
  EXPECT_EQ(VFile_NodePathInto(snap.file(), snap.At(deep + "f"), buffer), nullptr);
  EXPECT_EQ(VFile_NodePathInto(snap.file(), snap.At(std::string(300, 'a') + "/" + std::string(300, 'b')), buffer),
            nullptr);
}

TEST(CatalogueTree, LowerCasingTouchesAsciiLettersOnly) {
  char text[] = "ABC\xC3\x89" "D\xE4\xB8\xAD" "Z";  // É and 中 stay as they are
  StrLowerMbcs(text, sizeof text - 1);
  EXPECT_STREQ(text, "abc\xC3\x89" "d\xE4\xB8\xAD" "z");
}

TEST(CatalogueTree, SnapNamesCanBeChangedInPlace) {
  Snap snap("short", "/r");
  char* before = snap.root()->name;
  std::string long_name(64, 'n');
  ASSERT_TRUE(VNode_SetName(snap.root(), long_name.c_str()));
  // The longer name goes into the same buffer, so the name pointer does not change.
  EXPECT_EQ(snap.root()->name, before);
  EXPECT_EQ(std::string(snap.root()->name), long_name);
  ASSERT_TRUE(VNode_SetName(snap.root(), "ab"));  // a shorter name ends where it ends
  EXPECT_EQ(snap.root()->name, before);
  EXPECT_STREQ(snap.root()->name, "ab");
}

}  // namespace
