/*
 * Tests the snap centre's tree of collections, groups and snaps on the fixture's temp data folder,
 * fixed clock and recording listener. Most tests call LoadAll first. That builds the root, the
 * special nodes and the two fixed groups. A test then either creates real snaps from temp folders
 * and runs their queued jobs on this thread, or builds in-memory snaps with AddSnap. ListFiles
 * writes its results into the root's VFile, and the tests read result_nodes from there straight
 * after each call. A restart is simulated with Destroy, Instance and LoadAll over the same data
 * folder.
 */
#include "catalogue/snap_centre.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/catalogue_ops.h"
#include "snap_centre_fixture.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

// Walks the sibling chain from the first child, so only direct children are named, in tree order.
std::vector<std::string> ChildNames(VNode* node) {
  std::vector<std::string> out;
  for (VNode* c = node->child; c; c = c->next) out.push_back(c->name);
  return out;
}

// An in-memory snap under `group` with files of the given names and sizes.
VNode* AddSnap(CSnapCenter* centre, VNode* group, const char* name, const std::string& source,
               const std::vector<std::pair<std::string, int64_t>>& files = {}) {
  // The node gets its own VFile whose source is the given path. Setting loaded is what lets
  // IsSnapUnusable pass its children; FixedCategoriesAndSnapPredicates clears it and a child turns
  // unusable.
  VNode* snap = VNode_New(name, VNODE_SNAP);
  VFile* catalogue = VFile_New(snap);
  catalogue->source = source;
  catalogue->loaded = 1;
  for (const auto& [file, size] : files) {
    VNode* f = VNode_AddChild(snap, file.c_str(), VNODE_FILE);
    f->size = size;
  }
  VNode_AppendChild(group, snap);
  // The gallery entry is registered after the node is in the group, and the tests below find it as
  // a VNODE_ENTRY child of the root whose snap points back here.
  centre->AddGalleryEntry(snap);
  return snap;
}

TEST_F(SnapCentreTest, EmptyDataFolderGivesRootSpecialNodesAndTheTwoFixedGroups) {
  VNode* root = centre_->LoadAll();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "Collections");
  // The four special nodes come first with their counts in brackets, then the two fixed groups;
  // later tests reach those groups by the keys "HDisk" and "DBase".
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Search results(0)", "Downloads(0)", "History(0)",
                                                        "Hidden(0)", "Databases", "Folders"}));
  // The group folders are created on disk even though no catalogue exists yet.
  EXPECT_TRUE(fs::is_directory(Vmgr() + "/Folders"));
  EXPECT_TRUE(fs::is_directory(Vmgr() + "/Databases"));
  EXPECT_EQ(centre_->gallery_count, 0);
  for (VNode* c = root->child; c; c = c->next) {
    EXPECT_TRUE(IsFixedCategory(c)) << c->name;
    EXPECT_EQ(c->child, nullptr);
  }
  // With no catalogues on disk, no load job is queued.
  EXPECT_EQ(centre_->QueuedWork(), 0u);
}

// The snap names of the "Folders" group, in tree order.
std::vector<std::string> FolderSnapNames(VNode* folders) {
  std::vector<std::string> snaps;
  for (VNode* c = folders->child; c; c = c->next)
    if (c->kind != VNODE_ENTRY) snaps.push_back(c->name);
  return snaps;
}

void SetWriteTime(const std::string& path, time_t seconds) {
  // Both access and write time get the same whole-second value; flag 0 follows symlinks.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(SnapCentreTest, CataloguesComeNewestFirstAndABrokenOneIsMovedAside) {
  centre_->LoadAll();
  VNode* folders = Group("HDisk");
  for (const auto& [name, picture] : {std::pair{"alpha", "a.jpg"}, {"beta", "b.png"}, {"gamma", "c.gif"}})
    ASSERT_NE(centre_->CreateSnap(MakeFolder(name, {{picture, Bytes(2000, 'a')}}).c_str(), nullptr, folders), nullptr);
  EXPECT_EQ(RunQueued(), 3);
  // The centre is dropped before the write times change, so the next Instance reads every
  // catalogue from disk again.
  CSnapCenter::Destroy();

  // Written in neither the name order nor its reverse; a file that is no catalogue beside them.
  SetWriteTime(Vmgr() + "/Folders/alpha.snap", 2000);
  SetWriteTime(Vmgr() + "/Folders/beta.snap", 1000);
  SetWriteTime(Vmgr() + "/Folders/gamma.snap", 3000);
  std::string bad = (data_.path() / "vmgr/Folders/bad.snap").string();
  data_.Write("vmgr/Folders/bad.snap", "not a catalogue at all, just some bytes");

  centre_ = CSnapCenter::Instance();
  centre_->listener = &pushes_;
  // A worker may start a load as soon as it is queued: its gallery entry must exist by then.
  int queued_without_entry = 0;
  // The hook fires as each job is queued: it reads the last queued node under the centre's lock
  // and then looks for an entry pointing at it.
  centre_->wake = [&] {
    const VNode* last = nullptr;
    {
      std::lock_guard<std::mutex> hold(centre_->lock);
      last = centre_->queue.back();
    }
    bool has_entry = false;
    for (const VNode* c = centre_->root->child; c; c = c->next) has_entry |= c->kind == VNODE_ENTRY && c->snap == last;
    queued_without_entry += has_entry ? 0 : 1;
  };
  centre_->LoadAll();
  // Cleared so that only the queuing done by LoadAll is counted, not anything queued later.
  centre_->wake = nullptr;
  EXPECT_EQ(queued_without_entry, 0);
  folders = Group("HDisk");
  EXPECT_EQ(FolderSnapNames(folders), (std::vector<std::string>{"gamma", "alpha", "beta"}));
  EXPECT_FALSE(fs::exists(bad));
  // The unreadable file is moved into a "[(broken)]" subfolder, its name suffixed with the fixed
  // clock's seconds and "-0".
  EXPECT_TRUE(fs::exists(Vmgr() + "/Folders/[(broken)]/bad.snap-1700000000-0"));
  // Only the three readable catalogues get gallery entries.
  EXPECT_EQ(centre_->gallery_count, 3);

  // Queued busy for loading, in tree order; once loaded they are ready and listed.
  VNode* first = folders->child;
  EXPECT_EQ(first->kind, VNODE_BUSY);
  // The job kind sits above the low byte and the snap's own kind in it; after the run the node is
  // VNODE_SNAP again.
  EXPECT_EQ(first->work, (SNAPWORK_LOAD << 8) | VNODE_SNAP);
  EXPECT_EQ(SnapGetState(first), SNAP_NOT_LOADED);
  EXPECT_EQ(centre_->NextWork(), first);
  SnapWork_Run(centre_, first);
  EXPECT_EQ(first->kind, VNODE_SNAP);
  EXPECT_EQ(SnapGetState(first), SNAP_READY);
  EXPECT_EQ(centre_->ListFiles(nullptr, first), 1);
  // gamma is first in tree order, and its only picture is c.gif.
  EXPECT_STREQ(centre_->root->file->result_nodes[0]->name, "c.gif");
  EXPECT_EQ(RunQueued(), 2);
}

// Loading a group leaves its catalogues as they were, so its order holds from start to start;
// a command that rewrites a catalogue (a rename) brings that snap to the front.
TEST_F(SnapCentreTest, AGroupListsTheSnapWhoseCatalogueWasWrittenLastFirst) {
  // Each call simulates a full restart over the same data folder and returns the group's snap
  // order once every job has run.
  const auto start = [&] {
    CSnapCenter::Destroy();
    centre_ = CSnapCenter::Instance();
    centre_->listener = &pushes_;
    centre_->LoadAll();
    RunQueued();
    return FolderSnapNames(Group("HDisk"));
  };
  centre_->LoadAll();
  time_t written = 1000;
  for (const char* name : {"one", "two", "three"}) {
    ASSERT_NE(centre_->CreateSnap(MakeFolder(name, {{"a.jpg", Bytes(2000, 'a')}}).c_str(), nullptr, Group("HDisk")), nullptr);
    RunQueued();
    // The write times become 2000, 3000 and 4000, and each is set after its job has run, so the
    // job's own write cannot replace it.
    SetWriteTime(Vmgr() + "/Folders/" + name + ".snap", written += 1000);
  }
  const std::vector<std::string> newest_first{"three", "two", "one"};
  EXPECT_EQ(start(), newest_first);
  // A second start gives the same order, showing that loading did not rewrite any catalogue.
  EXPECT_EQ(start(), newest_first);
  VNode* middle = Group("HDisk")->child;
  while (middle && (middle->kind == VNODE_ENTRY || middle->name != std::string("two"))) middle = middle->next;
  ASSERT_NE(middle, nullptr);
  // The rename writes the catalogue now, which is far later than the 2000–4000 set above, so this
  // snap moves to the front.
  ASSERT_TRUE(centre_->RenameSnap(middle, "renamed"));
  const std::vector<std::string> renamed_first{"renamed", "three", "one"};
  EXPECT_EQ(start(), renamed_first);
  EXPECT_EQ(start(), renamed_first);
}

TEST_F(SnapCentreTest, AnOlderCatalogueIsUpgradedWithItsOwnRootTime) {
  data_.Write("vmgr/Folders/old.snap", cat_test::OldCatalogueBytes(2, 1234));
  centre_->LoadAll();
  VNode* snap = Group("HDisk")->child;
  ASSERT_NE(snap, nullptr);
  // The time is read from the old catalogue at LoadAll, before the queued upgrade runs.
  EXPECT_EQ(snap->time, 1234u);  // the queue keeps the job apart
  EXPECT_EQ(RunQueued(), 1);
  VFile stored;
  // A return of 0 means the upgraded catalogue reopened from disk.
  ASSERT_EQ(VFile_Open(&stored, (Vmgr() + "/Folders/old.snap").c_str()), 0);
  EXPECT_EQ(stored.version, VFILE_VERSION);
  EXPECT_EQ(stored.root->time, 1234u);
  VFile_Close(&stored);
}

TEST_F(SnapCentreTest, ListingFollowsTheSelectedNode) {
  centre_->LoadAll();
  VNode* folders = Group("HDisk");
  VNode* snap = AddSnap(centre_, folders, "pics", "/p/pics", {{"x.jpg", 10}, {"y.jpg", 20}});
  AddSnap(centre_, folders, "more", "/p/more");

  EXPECT_EQ(centre_->ListFiles(nullptr, folders), 2);  // its gallery entries
  EXPECT_EQ(centre_->root->file->result_nodes[0]->kind, VNODE_ENTRY);
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->root), 2);
  // A snap lists its own files; y.jpg, added second, is second.
  EXPECT_EQ(centre_->ListFiles(nullptr, snap), 2);
  EXPECT_STREQ(centre_->root->file->result_nodes[1]->name, "y.jpg");

  for (int i = 1; i <= 3; ++i)
    centre_->AddDownloaded(("/d/file" + std::to_string(i) + ".jpg").c_str(), 100 * i);
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->downloads_node), 3);
  VFile* list = centre_->root->file;
  EXPECT_STREQ(list->result_nodes[0]->name, "file3.jpg");
  EXPECT_STREQ(list->result_nodes[2]->name, "file1.jpg");
  EXPECT_STREQ(list->result_nodes[0]->text, "/d/file3.jpg");
  EXPECT_EQ(list->total, 600u);
  EXPECT_STREQ(centre_->downloads_node->name, "Downloads(3)");

  SearchSpec query;
  query.tags = {"y"};
  // Only y.jpg matches the tag "y".
  EXPECT_EQ(centre_->ListFiles(&query, snap), 1);
  // The search node lists the pending search and shows its count.
  centre_->pending_node = snap;
  centre_->pending_query = query;
  // Listing the search node uses the pending search, then clears pending_node.
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->search_node), 1);
  EXPECT_STREQ(centre_->search_node->name, "Search results(1)");
  EXPECT_EQ(centre_->pending_node, nullptr);
  EXPECT_EQ(centre_->RefreshSpecialNode(centre_->search_node), 1);
  EXPECT_EQ(pushes_.Count(PUSH_REFRESH_ITEM, centre_->search_node), 1);
}

TEST_F(SnapCentreTest, TagTextsAndGalleryEntries) {
  centre_->LoadAll();
  VNode* folders = Group("HDisk");
  VNode* bases = Group("DBase");
  VNode* pics = AddSnap(centre_, folders, "pics", "/p/pics", {{"small.jpg", 100}, {"mid.jpg", 600000}, {"big.jpg", 5000}});
  VNode* sample = AddSnap(centre_, bases, "<sample>", "<direct@:=/d/sample.db>");
  // Folder snaps and database snaps get different tag labels; the database snap's name loses its
  // angle brackets in the tag.
  EXPECT_STREQ(SnapTagText(pics->file, pics), "<Folder : pics>");
  EXPECT_STREQ(SnapTagText(sample->file, sample), "<Database : sample>");

  // The first file in the first size band is the cover; the entry and its twin carry it.
  centre_->RefreshGallery(pics, true);
  // mid.jpg (600000) comes before big.jpg but is passed over; big.jpg (5000), the third child,
  // becomes the cover.
  EXPECT_EQ(pics->file->cover, pics->child->next->next);
  VNode* entry = nullptr;
  for (VNode* c = centre_->root->child; c; c = c->next)
    if (c->kind == VNODE_ENTRY && c->snap == pics) entry = c;
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->text, nullptr);
  EXPECT_NE(std::strstr(entry->text, "overlay=(/p/pics/big.jpg)"), nullptr) << entry->text;
  EXPECT_NE(std::strstr(entry->text, "tag=(pics)"), nullptr);
  ASSERT_NE(entry->child, nullptr);
  // The twin lives in the snap's own group and carries the same text as the entry.
  EXPECT_EQ(entry->child->parent, folders);
  EXPECT_STREQ(entry->child->text, entry->text);
  // Refreshing pushes one reselect for the root and one for the group.
  EXPECT_EQ(pushes_.Count(PUSH_RESELECT_IF_SHOWN, centre_->root), 1);
  EXPECT_EQ(pushes_.Count(PUSH_RESELECT_IF_SHOWN, folders), 1);

  centre_->RemoveGalleryEntry(pics);
  // Only the database snap's entry is left.
  EXPECT_EQ(centre_->gallery_count, 1);
  EXPECT_EQ(centre_->ListFiles(nullptr, folders), 0);
  EXPECT_EQ(centre_->ListFiles(nullptr, bases), 1);
}

TEST_F(SnapCentreTest, CoverChoice) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> files;
    const char* cover;  // null: none
  } cases[] = {
      {{{"a.jpg", 5000}, {"my_icover.jpg", 10}}, "my_icover.jpg"},
      {{{"a.jpg", 100}, {"b.jpg", 700000}, {"c.jpg", 1024}}, "c.jpg"},  // bounds inclusive
      {{{"a.jpg", 100}, {"b.jpg", 1500000}, {"c.jpg", 700000}}, "c.jpg"},
      {{{"a.jpg", 100}, {"b.jpg", 90000000}}, "a.jpg"},
      {{}, nullptr},
  };
  centre_->LoadAll();
  for (const Case& c : cases) {
    VNode* snap = AddSnap(centre_, Group("HDisk"), "s", "/s", c.files);
    VNode* cover = SnapPickCover(snap);
    if (c.cover) {
      ASSERT_NE(cover, nullptr);
      EXPECT_STREQ(cover->name, c.cover);
    } else {
      EXPECT_EQ(cover, nullptr);
    }
    // Undoes AddSnap's entry and frees its catalogue before the next case adds another snap named
    // "s".
    centre_->RemoveGalleryEntry(snap);
    VFile_Detach(snap->file);
    VFile_Free(snap->file, false);
  }
}

TEST_F(SnapCentreTest, FindNextWrapsAroundAndNeverReturnsTheCurrentEntry) {
  centre_->LoadAll();
  VNode* snap = AddSnap(centre_, Group("HDisk"), "s", "/s",
                        {{"Cat.jpg", 1}, {"dog.jpg", 1}, {"cow.jpg", 1}, {"bird.jpg", 1}, {"fish.jpg", 1}});
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 5);
  char cat[] = "CAT";
  // "CAT" finds "Cat.jpg", so the match ignores case.
  EXPECT_EQ(SnapFindNext(cat, 2), 0);  // tries 3, 4, then 0
  EXPECT_STREQ(cat, "cat");            // lower-cased in place
  char cow[] = "cow";
  // The only match is the current index 2, so the search fails rather than return it.
  EXPECT_EQ(SnapFindNext(cow, 2), -1);
  char fish[] = "fish";
  EXPECT_EQ(SnapFindNext(fish, 2), 4);
  // A start of -1 searches from index 0.
  EXPECT_EQ(SnapFindNext(fish, -1), 4);
}

TEST_F(SnapCentreTest, WalkHandsEachKindOfNodeToTheCallback) {
  centre_->LoadAll();
  VNode* group = centre_->CreateGroup("mine");
  ASSERT_NE(group, nullptr);
  VNode* ready = AddSnap(centre_, group, "ready", "/r");
  VNode* locked = AddSnap(centre_, group, "locked", "/l");
  locked->file->state = SNAP_LOCKED;
  VNode* busy = AddSnap(centre_, group, "busy", "/b");
  busy->kind = VNODE_BUSY;
  struct Seen {
    std::vector<std::string> names;
  };
  auto record = [](void* context, VNode* node) {
    static_cast<Seen*>(context)->names.push_back(node ? node->name : "(null)");
  };
  struct Case {
    int op;
    std::vector<std::string> seen;
  } cases[] = {
      {SnapWalk_Delete, {"ready", "(null)", "(null)", "mine"}},  // a busy snap is unusable too
      {SnapWalk_Update, {"ready", "(null)"}},
      {SnapWalk_Loaded, {"ready", "locked", "busy"}},
      {SnapWalk_AnySnap, {"ready", "locked"}},
      {SnapWalk_BusySnap, {"busy"}},
      {SnapWalk_Collect, {"ready", "locked", "busy"}},
      {99, {"ready", "locked"}},
  };
  for (const Case& c : cases) {
    Seen seen;
    centre_->Walk(group, c.op, &seen, record);
    EXPECT_EQ(seen.names, c.seen) << "op " << c.op;
  }
  // Collecting without a callback gathers the snaps for hiding.
  centre_->hide_collection.clear();
  centre_->Walk(group, SnapWalk_Collect, nullptr, nullptr);
  EXPECT_EQ(centre_->hide_collection.size(), 3u);
  // "/R" finds the snap whose source is "/r", so the path match ignores case.
  EXPECT_EQ(centre_->FindSnapByPath("/R"), ready);
  EXPECT_EQ(centre_->FindSnapByPath("/nowhere"), nullptr);
  // The node was marked busy by hand and never queued, so its kind is put back before teardown.
  busy->kind = VNODE_SNAP;
}

TEST_F(SnapCentreTest, FixedCategoriesAndSnapPredicates) {
  centre_->LoadAll();
  for (VNode* special : {centre_->search_node, centre_->downloads_node, centre_->spare_node, centre_->hidden_node})
    EXPECT_TRUE(IsFixedCategory(special)) << special->name;
  EXPECT_TRUE(IsFixedCategory(Group("HDisk")));
  EXPECT_TRUE(IsFixedCategory(Group("DBase")));
  VNode* mine = centre_->CreateGroup("mine");
  EXPECT_FALSE(IsFixedCategory(mine));
  VNode* db = AddSnap(centre_, mine, "<g>", "<direct@:=/g.db>", {{"a.jpg", 1}});
  EXPECT_TRUE(IsVirtualSnap(db));
  EXPECT_FALSE(IsSnapUnusable(db->child));
  db->file->loaded = 0;
  // Clearing loaded makes the database snap's files unusable.
  EXPECT_TRUE(IsSnapUnusable(db->child));
  EXPECT_TRUE(IsSnapUnusable(mine));
  EXPECT_TRUE(IsSnapFileName("a.SNAP"));
  // A bare ".snap" with nothing before the extension is not taken as a catalogue name, while the
  // upper-case extension in "a.SNAP" is.
  EXPECT_FALSE(IsSnapFileName(".snap"));
}

}  // namespace
