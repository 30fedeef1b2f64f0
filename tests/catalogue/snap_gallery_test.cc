/*
 * Checks galleries, catalogues whose pictures CreateGallery copies into one SQLite database that
 * is read back through sources of the form <direct@:=database path>. A parameterised test builds a
 * source from a plain folder, a tar.gz archive or a locked folder. It makes a gallery with or
 * without numbered folders, then reads every file node through its own node path and reopens the
 * stored catalogue. GalleryFillTest covers a fill that fails before its commit and the start-up
 * check that sets aside a gallery whose database lost its pictures, using Restart to rebuild the
 * CSnapCenter singleton over the same data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "snap_centre_fixture.h"
#include "support/archive_maker.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

enum class Source { kFolder, kArchive, kLockedFolder };

struct GalleryCase {
  const char* what;
  Source source;
  // Passed to CreateGallery unchanged: 0 in the ungrouped cases and 2 in the grouped ones.
  int per_folder;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const GalleryCase& c, std::ostream* os) { *os << c.what; }

// Two pictures of one name in different folders, so that a grouped gallery puts both into
// its first numbered folder.
const std::vector<std::pair<std::string, std::string>>& Pictures() {
  // Built once, in three sizes of 1500, 1600 and 1700 bytes, so no two pictures are alike.
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"x/same.jpg", tess_test::NoiseBytes(1500, 1)},
      {"y/same.jpg", tess_test::NoiseBytes(1600, 2)},
      {"z.jpg", tess_test::NoiseBytes(1700, 3)}};
  return files;
}

class NewGalleryTest : public SnapCentreTest, public ::testing::WithParamInterface<GalleryCase> {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    centre_->LoadAll();
  }
  void TearDown() override {
    // Releases every cached source that MakeSource or a test recorded, before the base fixture
    // tears down.
    for (const std::string& s : sources_) catalogue::ReleaseCachedSource(s);
    SnapCentreTest::TearDown();
  }

  VNode* MakeSource(Source kind) {
    VNode* snap = nullptr;
    if (kind == Source::kArchive) {
      std::vector<tess_test::ArchiveEntrySpec> entries;
      for (const auto& [path, bytes] : Pictures()) entries.push_back({path, bytes});
      fs::path archive = work_.path() / "pics.tar.gz";
      tess_test::MakeArchive(archive, "tar.gz", entries);
      snap = centre_->ImportArchive(archive.c_str());
    } else {
      snap = centre_->CreateSnap(MakeFolder("pics", Pictures()).c_str(), nullptr, Group("HDisk"));
    }
    if (!snap) return nullptr;
    RunQueued();
    // A locked source is first snapped like a plain folder and then moved into the vault.
    if (kind == Source::kLockedFolder && !centre_->LockSnap(snap)) return nullptr;
    // A locked snap is read through its vault_source, so that is the text recorded for release.
    sources_.push_back(snap->file->state == SNAP_LOCKED ? snap->file->vault_source : snap->file->source);
    return snap;
  }

  std::vector<std::string> sources_;
};

TEST_P(NewGalleryTest, EveryPictureReadsBackThroughItsOwnNodePath) {
  const GalleryCase& c = GetParam();
  VNode* source = MakeSource(c.source);
  ASSERT_NE(source, nullptr);
  std::string db = (work_.path() / "gallery.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), c.per_folder);
  ASSERT_NE(gallery, nullptr);
  // The whole fill runs as one queued job.
  ASSERT_EQ(RunQueued(), 1);
  sources_.push_back(gallery->file->source);

  EXPECT_EQ(SnapGetState(gallery), SNAP_READY);
  // A gallery starts ready with no vault source, even when the snap it was copied from is locked.
  EXPECT_TRUE(gallery->file->vault_source.empty());
  std::vector<std::string> read, expected;
  // Visits every node below the gallery in pre-order and reads only the file nodes.
  for (VNode* n = VNode_NextPreOrder(gallery, gallery, nullptr); n; n = VNode_NextPreOrder(n, gallery, nullptr)) {
    if (n->kind != VNODE_FILE) continue;
    std::string path = catalogue::SnapNodePath(n, true);
    ByteBuffer buffer;
    size_t count = 0;
    // SnapNodePath with true gives the full virtual path that LoadFileBytes resolves to a database
    // row.
    ASSERT_TRUE(catalogue::LoadFileBytes(path, buffer, count)) << path;
    read.emplace_back(reinterpret_cast<char*>(buffer.data.get()), count);
  }
  for (const auto& [path, bytes] : Pictures()) expected.push_back(bytes);
  std::sort(read.begin(), read.end());
  std::sort(expected.begin(), expected.end());
  // The contents are compared after sorting, so the order and folders of the nodes do not matter.
  EXPECT_EQ(read, expected);

  // The catalogue as a restart reads it.
  VFile stored;
  // Reopens the catalogue from disk as a start would, so state and source must have been written
  // and not just held in memory.
  ASSERT_EQ(VFile_Open(&stored, gallery->file->path.c_str()), 0);
  EXPECT_EQ(stored.state, SNAP_READY);
  EXPECT_EQ(stored.source, "<direct@:=" + db + ">");
  VFile_Close(&stored);
}

// The last argument names each instance by its case's what field.
INSTANTIATE_TEST_SUITE_P(SourcesAndGrouping, NewGalleryTest,
                         ::testing::Values(GalleryCase{"Folder", Source::kFolder, 0},
                                           GalleryCase{"FolderGrouped", Source::kFolder, 2},
                                           GalleryCase{"Archive", Source::kArchive, 0},
                                           GalleryCase{"ArchiveGrouped", Source::kArchive, 2},
                                           GalleryCase{"LockedFolder", Source::kLockedFolder, 0},
                                           GalleryCase{"LockedFolderGrouped", Source::kLockedFolder, 2}),
                         [](const ::testing::TestParamInfo<GalleryCase>& info) { return info.param.what; });

class GalleryFillTest : public SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    centre_->LoadAll();
  }
  VNode* FolderSnap(const std::string& name, int pictures) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < pictures; ++i) files.push_back({"p" + std::to_string(i) + ".jpg", tess_test::NoiseBytes(1500, i)});
    VNode* snap = centre_->CreateSnap(MakeFolder(name, files).c_str(), nullptr, Group("HDisk"));
    RunQueued();
    return snap;
  }
  // Destroys the singleton, builds a new one over the same data, and returns the first child of
  // DBase, or null if that group is gone.
  VNode* Restart() {
    CSnapCenter::Destroy();
    centre_ = CSnapCenter::Instance();
    centre_->LoadAll();
    RunQueued();
    VNode* group = Group("DBase");
    return group ? group->child : nullptr;
  }
  VNode* GalleryNamed(const std::string& name) {
    // Galleries are matched whether they are ready snaps or busy.
    for (VNode* c = Group("DBase")->child; c; c = c->next)
      if ((c->kind == VNODE_SNAP || c->kind == VNODE_BUSY) && name == c->name) return c;
    return nullptr;
  }
};

// The database refusing a picture ends the fill before its commit: no catalogue is written, so
// no gallery appears that lists pictures its database never got.
TEST_F(GalleryFillTest, AFillEndedBeforeItsCommitLeavesNoCatalogue) {
  VNode* source = FolderSnap("src", 3);
  ASSERT_NE(source, nullptr);
  // Two pictures under one record key: the second is refused.
  VNode* twin = VNode_AddChild(source, "p0.jpg", VNODE_FILE);
  twin->size = 1500;
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  ASSERT_NE(gallery, nullptr);
  const std::string catalogue = gallery->file->path;
  RunQueued();
  // The catalogue path is known before the job runs, but no file is there after the fill fails.
  EXPECT_FALSE(fs::exists(catalogue));
  EXPECT_NE(SnapGetState(gallery), SNAP_READY);
  // Released before the restart so the cache holds no reader on g.db across the rebuild.
  catalogue::ReleaseCachedSource("<direct@:=" + db + ">");
  Restart();
  // After the new start, no gallery named <src> is loaded.
  EXPECT_EQ(GalleryNamed("<src>"), nullptr);
}

// At start, a gallery whose database is there but holds none of the pictures its catalogue
// lists is set aside (its catalogue moved to "[(broken)]"); every other gallery loads.
TEST_F(GalleryFillTest, AGalleryWhoseDatabaseHoldsNoneOfItsPicturesIsSetAsideAtStart) {
  // rebuilt(true) replaces the database with one whose picture table is empty, and rebuilt(false)
  // with one that has no picture table.
  const auto rebuilt = [](bool with_table) {
    return [with_table](const std::string& db) {
      fs::remove(db);
      catalogue::CSnapDbWriter writer;
      ASSERT_EQ(writer.Open(db, "null"), 0);
      if (with_table) {
        ASSERT_EQ(writer.BeginPictures(), 0);
        ASSERT_EQ(writer.EndPictures(), 0);
      }
      writer.Close();
    };
  };
  const struct {
    const char* what;
    int pictures;
    std::function<void(const std::string&)> change;
    bool loads;
  } cases[] = {
      {"database whole", 2, [](const std::string&) {}, true},
      {"picture table empty", 2, rebuilt(true), false},
      {"no picture table", 2, rebuilt(false), false},
      {"database missing", 2, [](const std::string& db) { fs::remove(db); }, true},
      {"a gallery of no pictures", 0, rebuilt(true), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "s" + std::to_string(n);
    const std::string db = (work_.path() / (name + ".db")).string();
    VNode* gallery = centre_->CreateGallery(nullptr, nullptr, FolderSnap(name, c.pictures), db.c_str(), 0);
    ASSERT_NE(gallery, nullptr);
    RunQueued();
    const std::string catalogue = gallery->file->path;
    ASSERT_TRUE(fs::exists(catalogue));
    // The reader is released before the database is changed, so the change is made to a closed
    // file.
    catalogue::ReleaseCachedSource(gallery->file->source);
    c.change(db);
    Restart();
    gallery = GalleryNamed("<" + name + ">");
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(SnapGetState(gallery) == SNAP_READY, c.loads);
    EXPECT_EQ(fs::exists(catalogue), c.loads);
    // A set-aside catalogue lands in [(broken)] beside it, under its file name plus the suffix
    // given here.
    EXPECT_EQ(fs::exists(fs::path(catalogue).parent_path() / "[(broken)]" / (fs::path(catalogue).filename().string() + "-1700000000-0")), !c.loads);
    catalogue::ReleaseCachedSource(gallery->file->source);
    // A second restart shows whether a set-aside gallery stays gone.
    Restart();
    EXPECT_EQ(GalleryNamed("<" + name + ">") != nullptr, c.loads);
    ++n;
  }
}

// A "%s" in the database's path or in the source snap's name is only text: the gallery keeps
// its name and reads its pictures from its own database.
TEST_F(SnapCentreTest, APercentSInTheDatabasePathOrTheSnapNameStaysAsItIs) {
  centre_->LoadAll();
  // The source folder's name holds a %s.
  VNode* source = centre_->CreateSnap(MakeFolder("50%sale", Pictures()).c_str(), nullptr, Group("HDisk"));
  ASSERT_NE(source, nullptr);
  RunQueued();
  ASSERT_STREQ(source->name, "50%sale");
  fs::create_directories(work_.path() / "a%sb");
  // Both a folder and the database file name hold a %s.
  const std::string db = (work_.path() / "a%sb/g%s.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  ASSERT_NE(gallery, nullptr);
  ASSERT_EQ(RunQueued(), 1);
  EXPECT_STREQ(gallery->name, "<50%sale>");
  EXPECT_EQ(gallery->file->source, "<direct@:=" + db + ">");
  SearchSpec everything;
  everything.recursive = true;
  // A recursive listing finds all 3 pictures.
  ASSERT_EQ(centre_->ListFiles(&everything, gallery), 3);
  VFile* list = centre_->root->file;
  for (int32_t i = 0; i < list->count; ++i) {
    const std::string path = catalogue::SnapNodePath(list->result_nodes[i], true);
    ByteBuffer buffer;
    size_t count = 0;
    EXPECT_TRUE(catalogue::LoadFileBytes(path, buffer, count)) << path;
  }
  VFile stored;
  ASSERT_EQ(VFile_Open(&stored, gallery->file->path.c_str()), 0);
  EXPECT_EQ(stored.source, "<direct@:=" + db + ">");
  // The stored root name keeps the %s just as written.
  EXPECT_STREQ(stored.root->name, "<50%sale>");
  VFile_Close(&stored);
  catalogue::ReleaseCachedSource(gallery->file->source);
}

}  // namespace
