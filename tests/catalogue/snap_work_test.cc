/*
 * Tests the catalogue centre's snap jobs: building folder and archive snaps, filling gallery
 * databases, converting checked pictures and deleting a group, and how a CSnapWorker thread runs
 * queued jobs. Each test starts from the SnapCentreTest fixture with the centre loaded. It then
 * either runs queued jobs on its own thread, through RunQueued or SnapWork_Run on the node
 * NextWork hands back, or starts a real worker that centre_->wake kicks. Results are checked in
 * the node tree, on disk under the fixture's work and data folders, and by reading produced
 * databases back. ProgressGate holds the worker inside a job so a test can probe which commands a
 * busy snap refuses.
 */
#include "catalogue/snap_work.h"

#include <gtest/gtest.h>
#include <sigc++/sigc++.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/loading_progress.h"
#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "imaging/picture_convert.h"
#include "platform/os/run_program.h"
#include "snap_centre_fixture.h"
#include "support/archive_maker.h"
#include "support/picture_maker.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

// Collects the names of the direct children of `node` in list order, skipping VNODE_ENTRY nodes.
// Tests compare the whole vector, so both order and count matter.
std::vector<std::string> Names(VNode* node) {
  std::vector<std::string> out;
  for (VNode* c = node->child; c; c = c->next)
    if (c->kind != VNODE_ENTRY) out.push_back(c->name);
  return out;
}

// Holds the snap worker in the first progress report of its job until the test opens it.
class ProgressGate : public sigc::trackable {
 public:
  // The gate derives from sigc::trackable, so the connection made here ends when the gate is
  // destroyed and no report reaches a dead gate.
  ProgressGate() { SigLoadingProgress.connect(sigc::mem_fun(*this, &ProgressGate::OnProgress)); }
  bool WaitArrived() {
    std::unique_lock<std::mutex> hold(lock_);
    // Gives up after 20 seconds and returns false, so a worker that never reports fails the test
    // instead of hanging it.
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return arrived_; });
  }
  // open_ never goes back to false, so once the gate is open every later report passes straight
  // through.
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // Runs on the worker thread. It flags the arrival, wakes WaitArrived, then blocks until Open.
  // While it blocks, the worker cannot reach a second report, so only the first one is held.
  void OnProgress(int) {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_ = true;
    changed_.notify_all();
    // wait releases lock_ while blocked; without that, Open could never take the lock to set
    // open_.
    changed_.wait(hold, [&] { return open_; });
  }
  // lock_ guards both flags, and the one condition variable carries signals in both directions:
  // arrival to the test, opening to the worker.
  std::mutex lock_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

class SnapWorkTest : public SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    // Loads the centre before each test, so the commands act on a populated tree whose groups the
    // tests look up through Group.
    centre_->LoadAll();
  }
  // A loaded folder snap of `files` in the "HDisk" group.
  VNode* FolderSnap(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // EXPECT rather than ASSERT is used because gtest's fatal assertions need a void function, and
    // this one returns the snap. RunQueued then builds the snap before it is returned.
    VNode* snap = centre_->CreateSnap(MakeFolder(name, files).c_str(), nullptr, Group("HDisk"));
    EXPECT_NE(snap, nullptr);
    RunQueued();
    return snap;
  }
  bool ReadDb(const std::string& db, const std::string& item, std::string* bytes) {
    ByteBuffer buffer;
    size_t count = 0;
    // The item is appended to a "<direct@:=" + db + ">" source prefix, for example
    // "\\0001\\a.jpg". The function returns false when the item is absent, which the leave-out
    // test relies on, and copies exactly `count` bytes otherwise.
    if (!catalogue::ReadSnapDbItem("<direct@:=" + db + ">" + item, buffer, count)) return false;
    bytes->assign(reinterpret_cast<char*>(buffer.data.get()), count);
    return true;
  }
};

TEST_F(SnapWorkTest, BuildingAFolderSnapKeepsPicturesAndReportsProgress) {
  // Created before the snap, so it records every percentage the build reports.
  tess_test::ProgressReceiver progress;
  // Ten files go in. notes.txt is left out as no picture, and sub/b.png sits under "sub", so the
  // snap's top level expects 9 names: "sub" first, then p0.jpg to p7.jpg.
  std::vector<std::pair<std::string, std::string>> files = {{"notes.txt", Bytes(100, 'n')}, {"sub/b.png", Bytes(3000, 'b')}};
  for (int i = 0; i < 8; ++i) files.push_back({"p" + std::to_string(i) + ".jpg", Bytes(2000 + i, 'p')});
  VNode* snap = FolderSnap("pics", files);
  EXPECT_EQ(snap->kind, VNODE_SNAP);
  EXPECT_EQ(snap->time, 0u);
  EXPECT_EQ(SnapGetState(snap), SNAP_READY);
  std::vector<std::string> names = Names(snap);
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[0], "sub");
  EXPECT_TRUE(fs::exists(Vmgr() + "/Folders/pics.snap"));
  EXPECT_FALSE(progress.percents().empty());
  // Building must ask for the root to be reselected at least once.
  EXPECT_GT(pushes_.Count(PUSH_RESELECT_IF_SHOWN, centre_->root), 0);
  ASSERT_NE(snap->file->cover, nullptr);
}

TEST_F(SnapWorkTest, ASnapStaysBusyThroughItsWholeJob) {
  VNode* snap = centre_->CreateSnap(MakeFolder("busy", {{"a.jpg", Bytes(2000, 'a')}}).c_str(), nullptr, Group("HDisk"));
  ASSERT_NE(snap, nullptr);
  // The build job reads the new catalogue's header back halfway; every report after it too
  // must find the snap busy, so that no command takes it meanwhile.
  std::vector<bool> busy;
  // Records SnapIsBusy at each progress report. The lambda captures `busy` by reference, so it is
  // disconnected before the vector can go out of scope.
  sigc::connection watch = SigLoadingProgress.connect([&](int) { busy.push_back(SnapIsBusy(snap)); });
  EXPECT_EQ(RunQueued(), 1);
  watch.disconnect();
  ASSERT_FALSE(busy.empty());
  // No false entry means the snap was busy at every report, including the ones after the header is
  // read back.
  EXPECT_EQ(std::count(busy.begin(), busy.end(), false), 0);
  EXPECT_FALSE(SnapIsBusy(snap));
}

TEST_F(SnapWorkTest, FillJobStoresPicturesFlatOrInNumberedFolders) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}, {"b.jpg", Bytes(1600, 'b')},
                                     {"c.jpg", Bytes(1700, 'c')}, {"d.jpg", Bytes(1800, 'd')}});
  // per_folder 0 stores every picture flat under the root. With 3 per folder, the four pictures
  // split as a, b and c in \0001 and d alone in \0002; both ends of that split are checked.
  struct Case {
    int per_folder;
    const char* item;
    char fill;
  } cases[] = {{0, "\\d.jpg", 'd'}, {3, "\\0002\\d.jpg", 'd'}, {3, "\\0001\\a.jpg", 'a'}};
  int n = 0;
  for (const Case& c : cases) {
    // Parentheses and commas in the path must not change what the job reads.
    std::string db = (work_.path() / ("gal (" + std::to_string(++n) + "), x.db")).string();
    VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), c.per_folder);
    ASSERT_NE(gallery, nullptr);
    // The job kind sits above the low eight bits of `work`, as the shift shows.
    EXPECT_EQ(gallery->work >> 8, SNAPWORK_FILL_DATABASE);
    VNode* job = centre_->NextWork();
    ASSERT_EQ(job, gallery);
    // The gallery node itself is the job, and a finished fill returns 1.
    EXPECT_EQ(SnapWork_Run(centre_, job), 1);
    std::string bytes;
    ASSERT_TRUE(ReadDb(db, c.item, &bytes)) << c.item;
    // The stored bytes must be the picture's fill character throughout, proving the database holds
    // the picture's own contents.
    EXPECT_EQ(bytes, std::string(bytes.size(), c.fill));
    EXPECT_EQ(SnapGetState(gallery), SNAP_READY);
    EXPECT_EQ(gallery->file->source, "<direct@:=" + db + ">");
    // Closes the cached database handle before the next case or teardown.
    catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
  }
}

TEST_F(SnapWorkTest, PasswordGalleryKeepsTheVerifierOfTheRealPassword) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  std::string db = (work_.path() / "locked.db").string();
  VNode* gallery = centre_->CreateGallery("alice", "secret", source, db.c_str(), 0);
  ASSERT_NE(gallery, nullptr);
  RunQueued();
  VFile* catalogue = gallery->file;
  EXPECT_EQ(catalogue->state, SNAP_ENCRYPTED);
  EXPECT_STREQ(catalogue->user, "alice");
  // The stored verifier must accept the real password, not a substitute.
  EXPECT_TRUE(VFile_PasswordPasses(catalogue, "secret"));
  EXPECT_TRUE(IsSnapUnusable(gallery));
  // Opened with its owner's texts, in place.
  EXPECT_FALSE(centre_->DecryptSnap(gallery, "alice", "wrong!"));
  EXPECT_FALSE(centre_->DecryptSnap(gallery, "bob", "secret"));
  EXPECT_TRUE(centre_->DecryptSnap(gallery, "alice", "secret"));
  EXPECT_EQ(catalogue->state, SNAP_READY);
  EXPECT_TRUE(fs::exists(db));
  VFile reread;
  // Reopening the catalogue from disk shows the decryption was written back, not only applied to
  // the in-memory state.
  ASSERT_EQ(VFile_Open(&reread, catalogue->path.c_str()), 0);
  EXPECT_EQ(reread.state, SNAP_READY);
  VFile_Close(&reread);
}

TEST_F(SnapWorkTest, FillJobLeavesOutPicturesThatCannotBeRead) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}, {"b.jpg", Bytes(1500, 'b')}});
  // The picture is removed after the snap lists it, so the fill job meets an entry it cannot read.
  // The job still returns 1 and leaves only that entry out.
  fs::remove(work_.path() / "src/b.jpg");
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 1);
  std::string bytes;
  EXPECT_TRUE(ReadDb(db, "\\a.jpg", &bytes));
  EXPECT_FALSE(ReadDb(db, "\\b.jpg", &bytes));
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapWorkTest, GalleryRefusesToReplaceASnapSource) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  RunQueued();
  // A gallery cannot serve as the source of another gallery.
  EXPECT_EQ(centre_->CreateGallery(nullptr, nullptr, gallery, db.c_str(), 0), nullptr);
  // The target path may not be the source snap's own source. The following lines show the source
  // folder and the first gallery survive both refusals.
  EXPECT_EQ(centre_->CreateGallery(nullptr, nullptr, source, source->file->source.c_str(), 0), nullptr);
  EXPECT_TRUE(fs::exists(work_.path() / "src/a.jpg"));
  std::string bytes;
  EXPECT_TRUE(ReadDb(db, "\\a.jpg", &bytes));
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapWorkTest, ArchiveWithTopLevelPicturesGivesFilesOnly) {
  fs::path zip = work_.path() / "set.zip";
  tess_test::MakeArchive(zip, "zip", {{"a.jpg", Bytes(1200, 'a')}, {"b.png", Bytes(1300, 'b')},
                                      {"readme.txt", "text"}});
  VNode* snap = centre_->ImportArchive(zip.c_str());
  ASSERT_NE(snap, nullptr);
  // The snap is named after the archive's stem, inside angle brackets.
  EXPECT_STREQ(snap->name, "<set>");
  EXPECT_EQ(RunQueued(), 1);
  // readme.txt is dropped. With pictures only at the top level, every child is a plain file node
  // and no folder node is made.
  EXPECT_EQ(Names(snap), (std::vector<std::string>{"a.jpg", "b.png"}));
  for (VNode* c = snap->child; c; c = c->next) EXPECT_EQ(c->kind, VNODE_FILE);
  EXPECT_TRUE(fs::exists(Vmgr() + "/Databases/set.zip.snap"));
  ByteBuffer buffer;
  size_t count = 0;
  // The second child is b.png, so reading it through its node path must return its 1300 bytes.
  EXPECT_TRUE(catalogue::LoadFileBytes(catalogue::SnapNodePath(snap->child->next, true), buffer, count));
  EXPECT_EQ(count, 1300u);
  // Releases the cached archive source the read opened.
  catalogue::ReleaseCachedSource(snap->file->source);
}

// Archives as the usual tools write them: "./" before every item, "//" and ".." inside paths,
// non-ASCII names stored as UTF-8 (tar, zip) or UTF-16 (7z). Read under the "C" locale, every
// picture of the snap reads back through its own node path and copies out.
TEST_F(SnapWorkTest, ArchivePicturesReadAndCopyThroughTheirNodePaths) {
  // The reading side runs under the "C" locale, so non-ASCII names cannot depend on the test
  // machine's locale.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::map<std::string, std::string> pictures = {{"a.jpg", tess_test::NoiseBytes(1500, 1)},
                                                       {"b.jpg", tess_test::NoiseBytes(1600, 2)},
                                                       {"\xC3\xBCn\xC3\xAF.jpg", tess_test::NoiseBytes(1700, 3)}};
  const std::string tree = MakeFolder("tree", {{"a.jpg", pictures.at("a.jpg")},
                                               {"sub/b.jpg", pictures.at("b.jpg")},
                                               {"sub/\xC3\xBCn\xC3\xAF.jpg", pictures.at("\xC3\xBCn\xC3\xAF.jpg")},
                                               {"notes.txt", "not a picture"}});
  // The tools store names in UTF-8 whatever locale the tests run in.
  const auto tool = [](std::vector<std::string> argv) {
    // Prefixing "env LC_ALL=C.UTF-8" shifts the tool's own name to argv[2], which the failure
    // message prints.
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
    std::string log;
    EXPECT_EQ(RunProgram(argv, &log), 0) << argv[2] << ": " << log;
  };
  // Listed on the command line, these paths go into p1.tar as written; -P asks bsdtar to keep them
  // that way.
  const std::string odd_paths[] = {"./a.jpg", "sub//b.jpg", "sub/../sub/\xC3\xBCn\xC3\xAF.jpg"};
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"t1.tar.gz", [&](const std::string& out) { tool({"bsdtar", "-C", tree, "-czf", out, "."}); }},
      {"z1.zip", [&](const std::string& out) { tool({"bsdtar", "--format", "zip", "-C", tree, "-cf", out, "."}); }},
      {"s1.7z", [&](const std::string& out) { tool({"7z", "a", "-bd", "-y", out, tree + "/."}); }},
      {"p1.tar", [&](const std::string& out) {
         tool({"bsdtar", "-P", "-C", tree, "-cf", out, odd_paths[0], odd_paths[1], odd_paths[2]});
       }},
  };
  // Every case makes its archive, imports it, runs the one build job and lists the snap
  // recursively. The tree's notes.txt is no picture, so exactly 3 pictures must be listed.
  for (const auto& [file, make] : cases) {
    SCOPED_TRACE(file);
    const std::string archive = (work_.path() / file).string();
    make(archive);
    VNode* snap = centre_->ImportArchive(archive.c_str());
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(RunQueued(), 1);
    SearchSpec everything;
    everything.recursive = true;
    ASSERT_EQ(centre_->ListFiles(&everything, snap), 3);
    VFile* list = centre_->root->file;
    ByteBuffer buffer;
    for (int i = 0; i < 3; ++i) {
      // Each listed name must be one of the three pictures, and its bytes must match that picture.
      // The contents differ in size and seed, so a read of the wrong item would not match.
      VNode* node = list->result_nodes[static_cast<size_t>(i)];
      ASSERT_TRUE(pictures.count(node->name)) << node->name;
      size_t count = 0;
      ASSERT_TRUE(catalogue::LoadFileBytes(catalogue::SnapNodePath(node, true), buffer, count)) << node->name;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), pictures.at(node->name));
      // Checking the node is what makes CopyCheckedFiles pick it up.
      node->mark = MARK_CHECKED;
    }
    const fs::path copies = work_.path() / ("copies-" + file);
    fs::create_directories(copies);
    EXPECT_EQ(CopyCheckedFiles(list, copies.c_str()), 3);
    // Copies land flat in the target folder under their own names, whatever folder or odd path
    // they had in the archive.
    for (const auto& [name, bytes] : pictures) EXPECT_EQ(tess_test::TempDir::Read(copies / name), bytes) << name;
    catalogue::ReleaseCachedSource(snap->file->source);
  }
}

// A name that leads out of the chosen folder (as a catalogue file may carry) is not copied.
TEST_F(SnapWorkTest, ArchiveItemWithAnUnsafeNameIsNotCopied) {
  const fs::path zip = work_.path() / "one.zip";
  tess_test::MakeArchive(zip, "zip", {{"a.jpg", Bytes(1500, 'a')}});
  VNode* snap = centre_->ImportArchive(zip.c_str());
  ASSERT_NE(snap, nullptr);
  RunQueued();
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 1);
  VNode* node = centre_->root->file->result_nodes[0];
  // "../a.jpg" would resolve to work/out/a.jpg, one level above the chosen copies folder.
  ASSERT_TRUE(VNode_SetName(node, "../a.jpg"));
  node->mark = MARK_CHECKED;
  const fs::path copies = work_.path() / "out" / "copies";
  fs::create_directories(copies);
  // None is copied, nothing appears in the parent folder, and the copies folder stays empty.
  EXPECT_EQ(CopyCheckedFiles(centre_->root->file, copies.c_str()), 0);
  EXPECT_FALSE(fs::exists(work_.path() / "out" / "a.jpg"));
  EXPECT_TRUE(fs::is_empty(copies));
  catalogue::ReleaseCachedSource(snap->file->source);
}

TEST_F(SnapWorkTest, DeletingAGroupTrashesItsFolderAndRemovesItsCatalogues) {
  VNode* group = centre_->CreateGroup("trip");
  ASSERT_NE(group, nullptr);
  VNode* snap = centre_->CreateSnap(MakeFolder("p", {{"a.jpg", Bytes(1200, 'a')}}).c_str(), nullptr, group);
  RunQueued();
  std::string catalogue = snap->file->path;
  ASSERT_TRUE(fs::exists(catalogue));
  // Not while one of its snaps is busy.
  snap->work = SNAPWORK_LOAD << 8 | VNODE_SNAP;
  snap->kind = VNODE_BUSY;
  EXPECT_FALSE(centre_->DeleteSnap(group));
  snap->kind = VNODE_SNAP;
  snap->work = 0;

  ASSERT_TRUE(centre_->DeleteSnap(group));
  EXPECT_EQ(centre_->gallery_count, 0);
  EXPECT_EQ(centre_->GroupNamed("trip"), nullptr);
  // The delete queues one job, which removes the catalogue and moves the group's folder to the
  // trash.
  EXPECT_EQ(RunQueued(), 1);
  EXPECT_FALSE(fs::exists(catalogue));
  EXPECT_FALSE(fs::exists(Vmgr() + "/trip"));
  // The trash keeps the folder under files/ and its record as info/<name>.trashinfo.
  EXPECT_TRUE(fs::is_directory(data_.path() / "trash/files/trip"));
  EXPECT_TRUE(fs::exists(data_.path() / "trash/info/trip.trashinfo"));
  // Dated by the process clock, in local time.
  const std::time_t fixed = snap_test::kFixedTime;
  std::tm local{};
  localtime_r(&fixed, &local);
  char date[32];
  // Builds the expected DeletionDate line from the fixture's fixed clock, formatted in local time.
  std::strftime(date, sizeof date, "DeletionDate=%Y-%m-%dT%H:%M:%S\n", &local);
  EXPECT_NE(tess_test::TempDir::Read((data_.path() / "trash/info/trip.trashinfo").string()).find(date),
            std::string::npos);
  // The pictures the snap was made from stay in place.
  EXPECT_TRUE(fs::exists(work_.path() / "p/a.jpg"));
}

TEST_F(SnapWorkTest, ConvertJobConvertsCheckedPlainFilesWithTheImagingConversion) {
  centre_->SetConverter(tess::ConvertPictureFile);  // as the program installs it
  std::string png = tess_test::MakePng(tess_test::PatternImage(16, 16));
  VNode* snap = FolderSnap("conv", {{"one.png", png}, {"two.png", png}, {"three.png", png}});
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 3);
  VFile* list = centre_->root->file;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(list->result_nodes[i]->name, "two.png") != 0) list->result_nodes[i]->mark = MARK_CHECKED;
  VNode* view = centre_->StartFormatConvert(0);
  ASSERT_NE(view, nullptr);
  // While the first conversion holds the result view, a second start is refused.
  EXPECT_EQ(centre_->StartFormatConvert(1), nullptr);  // the result view is busy
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 2);
  // Finishing renames the converted nodes. Names then lists one.jpg, three.jpg and the untouched
  // two.png, and each converted picture asks for one thumbnail refresh.
  centre_->FinishFormatConvert(true);
  EXPECT_EQ(Names(snap), (std::vector<std::string>{"one.jpg", "three.jpg", "two.png"}));
  EXPECT_TRUE(fs::exists(work_.path() / "conv/one.jpg"));
  EXPECT_FALSE(fs::exists(work_.path() / "conv/one.png"));
  EXPECT_TRUE(fs::exists(work_.path() / "conv/two.png"));
  EXPECT_EQ(centre_->result_state, RESULT_IDLE);
  EXPECT_EQ(pushes_.Count(PUSH_REFRESH_THUMBS), 2);
}

// The job counts only the pictures it converted: never one that no decoder reads, one inside a
// container, or any while no converter is installed. A picture already in the target format is
// left alone and counts for nothing.
TEST_F(SnapWorkTest, ConvertJobCountsOnlyThePicturesItConverted) {
  const std::string png = tess_test::MakePng(tess_test::PatternImage(16, 16));
  VNode* snap = FolderSnap("mixed", {{"good.png", png}, {"broken.png", Bytes(2000, 'x')},
                                     {"done.jpg", tess_test::MakeJpeg(tess_test::PatternImage(16, 16))}});
  const fs::path zip = work_.path() / "inside.zip";
  tess_test::MakeArchive(zip, "zip", {{"in.png", png}});
  VNode* archive = centre_->ImportArchive(zip.c_str());
  ASSERT_NE(archive, nullptr);
  RunQueued();
  // Checks every child of the given snaps, makes them the result list and starts a conversion. The
  // ASSERT may end only this lambda, since it returns void.
  auto start = [&](std::vector<VNode*> snaps) {
    std::vector<VNode*> nodes;
    for (VNode* s : snaps)
      for (VNode* c = s->child; c; c = c->next) {
        c->mark = MARK_CHECKED;
        nodes.push_back(c);
      }
    SnapSetResultList(centre_->root->file, nodes, 0);
    ASSERT_NE(centre_->StartFormatConvert(0), nullptr);
  };

  start({snap});
  // With no converter installed, the job converts nothing and writes no .jpg.
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 0);  // nothing installed: none converted
  centre_->FinishFormatConvert(true);
  EXPECT_FALSE(fs::exists(work_.path() / "mixed/good.jpg"));

  centre_->SetConverter(tess::ConvertPictureFile);
  start({snap, archive});
  // Of the four checked pictures, broken.png cannot be decoded, in.png lies inside the archive and
  // done.jpg is already a JPEG, which leaves only good.png.
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 1);  // good.png; not broken.png or in.png
  // The result view counts only the converted picture.
  EXPECT_EQ(centre_->result_view->file->count, 1);
  centre_->FinishFormatConvert(true);
  EXPECT_EQ(Names(snap), (std::vector<std::string>{"broken.png", "done.jpg", "good.jpg"}));
  EXPECT_TRUE(fs::exists(work_.path() / "mixed/good.jpg"));
  EXPECT_FALSE(fs::exists(work_.path() / "mixed/good.png"));
  EXPECT_TRUE(fs::exists(work_.path() / "mixed/broken.png"));
  EXPECT_FALSE(fs::exists(work_.path() / "mixed/broken.jpg"));
  EXPECT_EQ(centre_->result_state, RESULT_IDLE);
  catalogue::ReleaseCachedSource(archive->file->source);
}

// A snap deleted between the conversion and its finish leaves the other snaps' pictures to be
// renamed and nothing of its own behind.
TEST_F(SnapWorkTest, ASnapDeletedBeforeTheConversionFinishesIsLeftOut) {
  centre_->SetConverter(tess::ConvertPictureFile);
  const std::string png = tess_test::MakePng(tess_test::PatternImage(16, 16));
  VNode* kept = FolderSnap("kept", {{"k.png", png}});
  VNode* gone = FolderSnap("gone", {{"g.png", png}});
  kept->child->mark = gone->child->mark = MARK_CHECKED;
  SnapSetResultList(centre_->root->file, {kept->child, gone->child}, 0);
  ASSERT_NE(centre_->StartFormatConvert(0), nullptr);
  // The running conversion reads from `gone`, so deleting it is refused.
  EXPECT_FALSE(centre_->DeleteSnap(gone));  // the conversion reads it
  EXPECT_EQ(SnapWork_Run(centre_, centre_->NextWork()), 2);
  // Once the job has ended, the delete is accepted and queues one job.
  ASSERT_TRUE(centre_->DeleteSnap(gone));
  EXPECT_EQ(RunQueued(), 1);
  // The deleted snap's node leaves the result view, so the finish renames only k.png, and g.png
  // stays on disk under its own name.
  EXPECT_EQ(centre_->result_view->file->count, 1);
  centre_->FinishFormatConvert(true);
  EXPECT_EQ(Names(kept), (std::vector<std::string>{"k.jpg"}));
  EXPECT_FALSE(fs::exists(work_.path() / "kept/k.png"));
  EXPECT_TRUE(fs::exists(work_.path() / "gone/g.png"));
}

// While the worker fills a gallery, the source snap it reads and the gallery itself refuse every
// command; once the job has ended they take commands again.
TEST_F(SnapWorkTest, CommandsAreRefusedOnSnapsAJobOnTheWorkerReads) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}, {"b.jpg", Bytes(1600, 'b')}});
  ASSERT_EQ(centre_->ListFiles(nullptr, source), 2);
  VFile* list = centre_->root->file;
  // One checked node gives the checked-file commands below something they would act on.
  list->result_nodes[0]->mark = MARK_CHECKED;
  std::mutex lock;
  std::condition_variable changed;
  // -99 stands for "no fill result yet" in the wait predicate below.
  int fill_result = -99;
  ProgressGate gate;
  // The done callback runs on the worker thread. It records the fill job's result under `lock` and
  // wakes the waiting test.
  CSnapWorker worker(
      centre_,
      [&](VNode*, void*, uint32_t kind, int result) {
        std::lock_guard<std::mutex> hold(lock);
        if (kind == SNAPWORK_FILL_DATABASE) fill_result = result;
        changed.notify_all();
      },
      nullptr);
  // Opens the gate on every exit, including an ASSERT that returns early. It is declared after
  // `worker`, so it runs first and the worker is never left blocked in OnProgress.
  struct OpenAtExit {
    ProgressGate& gate;
    ~OpenAtExit() { gate.Open(); }
  } open_at_exit{gate};
  // Any job the centre queues kicks the worker.
  centre_->wake = [&] { worker.Kick(); };
  worker.Start();
  const std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  ASSERT_NE(gallery, nullptr);
  // From here the worker is stopped inside the fill job's first progress report, so the job is
  // still running.
  ASSERT_TRUE(gate.WaitArrived());

  EXPECT_TRUE(SnapIsBusy(source));
  EXPECT_FALSE(centre_->RenameSnap(source, "renamed"));
  EXPECT_FALSE(centre_->DeleteSnap(source));
  // Deleting the group that holds the busy source is refused as well.
  EXPECT_FALSE(centre_->DeleteSnap(Group("HDisk")));
  EXPECT_FALSE(centre_->LockSnap(source));
  EXPECT_FALSE(centre_->RedirectSnap(source, "/mnt"));
  EXPECT_EQ(centre_->DeleteCheckedFiles(source), 0);
  // Renaming the checked files of the busy source returns -1.
  EXPECT_EQ(VFile_Rename(list, RenameRule_Parse("number=(1,3)"), -1), -1);
  EXPECT_EQ(centre_->StartFormatConvert(0), nullptr);
  EXPECT_EQ(centre_->StartDuplicateFind(source), nullptr);
  const std::string db2 = (work_.path() / "g2.db").string();
  EXPECT_EQ(centre_->CreateGallery(nullptr, nullptr, source, db2.c_str(), 0), nullptr);
  EXPECT_FALSE(centre_->DeleteSnap(gallery));
  EXPECT_FALSE(centre_->RenameSnap(gallery, "other"));

  // Releases the worker and waits up to 20 seconds for the fill result, which must be 1.
  gate.Open();
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return fill_result != -99; }));
    EXPECT_EQ(fill_result, 1);
  }
  worker.Stop();
  // Cleared after Stop, so the centre no longer calls into a worker that is about to be destroyed.
  centre_->wake = nullptr;
  EXPECT_FALSE(SnapIsBusy(source));
  EXPECT_TRUE(fs::exists(work_.path() / "src/a.jpg"));
  EXPECT_TRUE(fs::exists(work_.path() / "src/b.jpg"));
  // With the job over, both snaps accept a rename again.
  EXPECT_TRUE(centre_->RenameSnap(source, "renamed"));
  EXPECT_TRUE(centre_->RenameSnap(gallery, "other"));
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapWorkTest, WorkerRunsQueuedJobsInOrderAndThenReportsIdle) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> done;
  int idles = 0;
  CSnapWorker worker(
      centre_,
      [&](VNode* node, void*, uint32_t kind, int result) {
        std::lock_guard<std::mutex> hold(lock);
        // Each entry reads name:kind:result, with "-" for a job that has no node.
        done.push_back(std::string(node ? node->name : "-") + ":" + std::to_string(kind) + ":" + std::to_string(result));
      },
      [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++idles;
        changed.notify_all();
      });
  // The tree has no lock: both commands are given before the worker runs, as at start-up.
  VNode* group = Group("HDisk");
  centre_->CreateSnap(MakeFolder("one", {{"a.jpg", Bytes(1100, 'a')}}).c_str(), nullptr, group);
  centre_->CreateSnap(MakeFolder("two", {{"b.jpg", Bytes(1100, 'b')}}).c_str(), nullptr, group);
  centre_->wake = [&] { worker.Kick(); };
  worker.Start();
  worker.Kick();
  worker.Kick();  // a second kick while one waits is not posted
  {
    std::unique_lock<std::mutex> hold(lock);
    // Waits for both jobs and at least one idle report, so idle is not counted before the work is
    // done.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return done.size() == 2 && idles > 0; }));
    // The jobs finish in the order they were queued, each with result 1.
    EXPECT_EQ(done, (std::vector<std::string>{"one:3:1", "two:3:1"}));
  }
  worker.Stop();
  centre_->wake = nullptr;
  EXPECT_EQ(centre_->QueuedWork(), 0u);
  // After the worker stops, every non-entry child of the group is a plain snap, so no job left one
  // busy.
  for (VNode* c = group->child; c; c = c->next) {
    if (c->kind != VNODE_ENTRY) {
      EXPECT_EQ(c->kind, VNODE_SNAP);
    }
  }
}

}  // namespace
