/*
 * Drives the duplicate search of CSnapCenter. StartDuplicateFind queues a job over the snaps below
 * a node and points the result view at it. SnapWork_Run performs the job and returns how many
 * files it found to be copies. CollectDuplicates then moves the groups into the root's result
 * list, each led by a file not marked MARK_DUPLICATE and followed by its marked copies. The
 * fixture snaps one folder whose pictures match fully or differ only at the end, at the start, in
 * a later block or everywhere, so that files differing anywhere fall into no group.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "snap_centre_fixture.h"
#include "support/archive_maker.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

class SnapDuplicatesTest : public SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    centre_->LoadAll();
    std::string x = tess_test::NoiseBytes(5000, 1);
    std::string y = tess_test::NoiseBytes(5000, 2);
    std::string tail = tess_test::NoiseBytes(6000, 3);
    std::string tail2 = tail;
    // tail2 differs from tail only in its very last bit.
    tail2.back() ^= 1;
    std::string head = tess_test::NoiseBytes(7000, 4);
    std::string head2 = head;
    // head2 differs from head across the first 4096 bytes and matches after them.
    for (size_t i = 0; i < 4096; ++i) head2[i] ^= 0x5A;
    std::string big = tess_test::NoiseBytes(100000, 5);
    std::string later = tess_test::NoiseBytes(70000, 6);
    std::string later2 = later;
    later2[40000] ^= 1;  // the same first block, a different second one
    std::string gone = tess_test::NoiseBytes(8000, 7);
    // e1 and e2 are empty and are expected to form no group; the first test removes g2 before the
    // compare.
    snap_ = centre_->CreateSnap(MakeFolder("tree", {{"x1.jpg", x}, {"sub/x2.jpg", x}, {"sub/x3.jpg", x}, {"y.jpg", y},
                                                    {"t1.jpg", tail}, {"t2.jpg", tail2},
                                                    {"h1.jpg", head}, {"h2.jpg", head2},
                                                    {"e1.jpg", ""}, {"e2.jpg", ""},
                                                    {"b1.jpg", big}, {"b2.jpg", big}, {"b3.jpg", big},
                                                    {"l1.jpg", later}, {"l2.jpg", later}, {"l3.jpg", later2},
                                                    {"g1.jpg", gone}, {"g2.jpg", gone}})
                                    .c_str(),
                                nullptr, Group("HDisk"));
    ASSERT_NE(snap_, nullptr);
    RunQueued();
  }
  // The result list after collecting, as groups of names.
  std::vector<std::vector<std::string>> CollectedGroups() {
    std::vector<std::vector<std::string>> out;
    VFile* list = centre_->root->file;
    for (int32_t i = 0; i < list->count; ++i) {
      // result_order maps each list position to an index into result_nodes.
      VNode* n = list->result_nodes[list->result_order[i]];
      // A node not marked as a duplicate opens a new group, and the copies after it join that
      // group.
      if (n->mark != MARK_DUPLICATE) out.push_back({});
      out.back().push_back(n->name);
    }
    // Only the names after the first are sorted, so each group keeps its leader in front; the
    // groups are then sorted into a stable order.
    for (auto& g : out) std::sort(g.begin() + 1, g.end());
    std::sort(out.begin(), out.end());
    return out;
  }
  VNode* snap_ = nullptr;
};

TEST_F(SnapDuplicatesTest, FindsOnlyFilesWhoseEveryByteIsEqual) {
  VNode* view = centre_->StartDuplicateFind(centre_->root);
  ASSERT_NE(view, nullptr);
  // work holds the job kind above the low byte and the node kind in the low byte.
  EXPECT_EQ(view->work, (SNAPWORK_FIND_DUPLICATES << 8) | VNODE_RESULT);
  EXPECT_EQ(centre_->StartDuplicateFind(centre_->root), nullptr);  // the result view is busy
  centre_->root->file->result_nodes[0]->mark = MARK_CHECKED;
  // While the search is pending, a format conversion is refused too, even with a file checked.
  EXPECT_EQ(centre_->StartFormatConvert(0), nullptr);
  centre_->root->file->result_nodes[0]->mark = 0;

  fs::remove(work_.path() / "tree/g2.jpg");  // deleted between listing and comparing
  // The five copies are x2, x3, b2, b3 and l2; g1 lost its only copy when g2 vanished.
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 5);
  EXPECT_STREQ(view->name, "<?>(5)");
  EXPECT_EQ(view->kind, VNODE_RESULT);
  EXPECT_EQ(view->file->count, 5);
  EXPECT_EQ(view->file->records, 4 + 4 + 3);

  centre_->CollectDuplicates();
  std::vector<std::vector<std::string>> groups = CollectedGroups();
  ASSERT_EQ(groups.size(), 3u);
  std::set<std::string> firsts;
  for (const auto& g : groups) firsts.insert(g[0].substr(0, 1));
  // l3 differs from l1 and l2 in one byte of a later block, so the l group holds two files while b
  // and x hold three.
  EXPECT_EQ(firsts, (std::set<std::string>{"b", "l", "x"}));
  for (const auto& g : groups) {
    if (g[0][0] == 'l') EXPECT_EQ(g.size(), 2u);
    else EXPECT_EQ(g.size(), 3u);
  }
  EXPECT_EQ(centre_->result_state, RESULT_IDLE);
  EXPECT_EQ(pushes_.Count(PUSH_REFRESH_THUMBS), 1);

  // Selecting the search results keeps the collected list.
  centre_->pending_node = centre_->result_view;
  // The 8 entries are the collected files: 3 b's, 2 l's and 3 x's.
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->search_node), 8);
  EXPECT_STREQ(centre_->search_node->name, "Search results(8)");
  EXPECT_NE(centre_->StartDuplicateFind(snap_), nullptr);  // idle again
}

// The search holds every snap it reads until it has run; a snap deleted after that takes its
// files out of the groups found and, once collected, out of the result list.
TEST_F(SnapDuplicatesTest, ASnapDeletedAfterTheSearchLeavesNoFileInTheResults) {
  VNode* other = centre_->CreateSnap(MakeFolder("other", {{"x9.jpg", tess_test::NoiseBytes(5000, 1)}}).c_str(),
                                     nullptr, Group("HDisk"));
  ASSERT_NE(other, nullptr);
  RunQueued();
  // Searching the whole HDisk group covers both snaps and marks each busy until the job has run.
  ASSERT_NE(centre_->StartDuplicateFind(Group("HDisk")), nullptr);
  EXPECT_TRUE(SnapIsBusy(other));
  EXPECT_FALSE(centre_->DeleteSnap(other));
  EXPECT_FALSE(centre_->RenameSnap(snap_, "renamed"));
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 7);  // x9 is a fourth copy of x
  EXPECT_FALSE(SnapIsBusy(other));

  // After the run, the delete is accepted and queued as one job.
  ASSERT_TRUE(centre_->DeleteSnap(other));
  EXPECT_EQ(RunQueued(), 1);
  // Collecting after the delete drops x9, leaving four groups: x, b, l and g.
  centre_->CollectDuplicates();
  std::vector<std::vector<std::string>> groups = CollectedGroups();
  ASSERT_EQ(groups.size(), 4u);
  for (const auto& g : groups)
    for (const std::string& name : g) EXPECT_NE(name, "x9.jpg");

  centre_->pending_node = snap_->child;  // a search the tree has set but not yet shown
  ASSERT_TRUE(centre_->DeleteSnap(snap_));
  // Deleting the snap that holds every grouped file empties the result list and clears the pending
  // selection that pointed into it.
  EXPECT_EQ(centre_->root->file->count, 0);
  EXPECT_EQ(centre_->pending_node, nullptr);
  EXPECT_EQ(RunQueued(), 1);
  // Nothing is left to copy, so the call returns 0.
  EXPECT_EQ(CopyCheckedFiles(centre_->root->file, work_.str().c_str()), 0);
}

// A snap of "tree" and one of its sub-folder list sub/x2 and sub/x3 twice; a hard link to y is
// y itself. Neither is a copy, so neither can be offered for deletion.
TEST_F(SnapDuplicatesTest, AFileListedTwiceIsNoDuplicateOfItself) {
  // A snap of tree/sub lists x2 and x3 a second time, as the same files.
  ASSERT_NE(centre_->CreateSnap((work_.path() / "tree/sub").c_str(), nullptr, Group("HDisk")), nullptr);
  fs::create_directories(work_.path() / "linked");
  // The hard link shares y.jpg's data, so y and y2 are one file under two names.
  fs::create_hard_link(work_.path() / "tree/y.jpg", work_.path() / "linked/y2.jpg");
  ASSERT_NE(centre_->CreateSnap((work_.path() / "linked").c_str(), nullptr, Group("HDisk")), nullptr);
  RunQueued();
  ASSERT_NE(centre_->StartDuplicateFind(Group("HDisk")), nullptr);
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 6);  // b2, b3, l2, x2, x3 and g2
  centre_->CollectDuplicates();
  std::set<std::string> paths;
  VFile* list = centre_->root->file;
  for (int32_t i = 0; i < list->count; ++i) {
    // canonical gives one text for a file reached through both tree snaps, so a double listing
    // shows up as a repeated insert.
    std::string path = fs::canonical(catalogue::SnapNodePath(list->result_nodes[list->result_order[i]], true));
    EXPECT_TRUE(paths.insert(path).second) << path << " is listed twice";
  }
  // The 10 files are the three b's, the two l's, the three x's, g1 and g2.
  EXPECT_EQ(paths.size(), 10u);
  // y and its link form no group, so y.jpg is absent.
  EXPECT_EQ(paths.count(fs::canonical(work_.path() / "tree/y.jpg")), 0u);
}

TEST_F(SnapDuplicatesTest, PicturesInsideADatabaseCountAsUnreadable) {
  std::string db = (work_.path() / "copy.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, snap_, db.c_str(), 0);
  RunQueued();
  ASSERT_NE(centre_->StartDuplicateFind(gallery), nullptr);
  // Pictures stored inside the gallery's database are not compared, so no copies are found.
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 0);
  centre_->CollectDuplicates();
  EXPECT_EQ(centre_->root->file->count, 0);
  // The gallery's reader stays in the cache under its virtual prefix until it is closed here.
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapDuplicatesTest, AStopRequestEndsTheSearchWithWhatWasFound) {
  ASSERT_NE(centre_->StartDuplicateFind(snap_), nullptr);
  // With the stop set before the run, the job returns 0, yet the result state still goes back to
  // idle.
  centre_->stop.store(1);
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 0);
  centre_->CollectDuplicates();
  EXPECT_EQ(centre_->root->file->count, 0);
  EXPECT_EQ(centre_->result_state, RESULT_IDLE);
}

TEST_F(SnapDuplicatesTest, NothingBelowTheNodeStartsNoSearch) {
  VNode* empty = centre_->CreateGroup("empty");
  // A group with no snaps gives nothing to search: no view is made and no job is queued.
  EXPECT_EQ(centre_->StartDuplicateFind(empty), nullptr);
  EXPECT_EQ(centre_->result_state, RESULT_IDLE);
  EXPECT_EQ(centre_->QueuedWork(), 0u);
}

}  // namespace
