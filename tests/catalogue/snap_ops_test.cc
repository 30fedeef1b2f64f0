/*
 * Exercises the snap centre's operations through the SnapCentreTest fixture: choosing snap names,
 * importing archives and databases, redirecting snaps after their disk moves, renaming, deleting
 * and updating snaps, deleting and copying checked files, the downloads ring, time-based unique
 * names and picture extensions. Most tests build folders, archives or databases under the
 * fixture's work directory, create snaps through centre_, and call RunQueued so the scan or delete
 * jobs the centre queued actually run before nodes and catalogue files under Vmgr() are checked.
 * Tests that open a database or archive as a source release it from the catalogue caches before
 * they end, so no cached handle outlives the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/snap_work.h"
#include "netenginer/node_pool.h"
#include "netenginer/time_names.h"
#include "platform/os/app_settings.h"
#include "platform/os/mount_points.h"
#include "platform/os/sound.h"
#include "snap_centre_fixture.h"
#include "support/io_shim/io_shim.h"
#include "support/archive_maker.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

// Names of the sound files handed to the player; RecordSound is installed as the player so the
// downloads test can count how often the hint sounds.
std::vector<std::string> g_played;
void RecordSound(const std::string& file) { g_played.push_back(file); }

// Fixture with two helpers: WriteDatabase builds a database by hand around any catalogue file, and
// FolderSnap makes a scanned folder snap in one call.
class SnapOpsTest : public SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    // Every test starts from a centre that has already loaded its groups, so Group("HDisk") and
    // the centre's fixed nodes exist.
    centre_->LoadAll();
  }
  // A snap database at `db` holding the picture \a.jpg (1500 bytes 'a') and the catalogue file
  // `stored` as its stored catalogue.
  static void WriteDatabase(const std::string& db, const std::string& stored) {
    // The database is written in two sections, pictures first and then the descriptor holding the
    // stored catalogue; each Begin is closed by its End before the next section opens.
    catalogue::CSnapDbWriter writer;
    // ASSERT inside this void helper only leaves the helper, so a caller keeps going after a
    // failed open and must not rely on the file existing.
    ASSERT_EQ(writer.Open(db, "null"), 0);
    const std::string bytes = Bytes(1500, 'a');
    EXPECT_EQ(writer.BeginPictures(), 0);
    // The picture goes in under the path "\a.jpg", which is what the imported catalogue's records
    // point at, so a later read of that child must return exactly these 1500 bytes.
    EXPECT_EQ(writer.InsertPicture("", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "\\a.jpg"), 0);
    EXPECT_EQ(writer.EndPictures(), 0);
    EXPECT_EQ(writer.BeginDescriptor(), 0);
    // The catalogue file is copied in as it is, so a test can store a locked, older or broken
    // catalogue and watch how the import treats it.
    EXPECT_EQ(writer.InsertDescriptorFile(stored), 0);
    EXPECT_EQ(writer.EndDescriptor(), 0);
    writer.Close();
  }
  // Builds the folder with its files, makes a snap of it in the given group or HDisk, then runs
  // the queued scan so the snap's children are present on return; a failed create is only an
  // EXPECT, so the result can be null.
  VNode* FolderSnap(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                    VNode* group = nullptr) {
    VNode* snap = centre_->CreateSnap(MakeFolder(name, files).c_str(), nullptr, group ? group : Group("HDisk"));
    EXPECT_NE(snap, nullptr);
    RunQueued();
    return snap;
  }
};

TEST_F(SnapOpsTest, SnapNamesAreUniqueInTheirGroupAndASourceIsTakenOnce) {
  VNode* group = Group("HDisk");
  std::string first = MakeFolder("a/pics", {});
  std::string second = MakeFolder("b/pics", {});
  // Both folders end in "pics", so the second snap in the same group cannot take that name and
  // gets the suffix the time-based naming adds.
  VNode* one = centre_->CreateSnap(first.c_str(), nullptr, group);
  VNode* two = centre_->CreateSnap(second.c_str(), nullptr, group);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(one->name, "pics");
  EXPECT_STREQ(two->name, "pics_1700000000");
  // The two snaps also get different catalogue files, not only different node names.
  EXPECT_NE(one->file->path, two->file->path);
  // A source that already has a snap is refused even under a fresh name, and a name holding a path
  // separator is refused.
  EXPECT_EQ(centre_->CreateSnap(first.c_str(), "other", group), nullptr);
  EXPECT_EQ(centre_->CreateSnap(MakeFolder("c", {}).c_str(), "../x", group), nullptr);

  // A usable name is at most 63 characters: 63 passes, 64 fails.
  EXPECT_TRUE(IsUsableSnapName(std::string(63, 'n').c_str()));
  EXPECT_FALSE(IsUsableSnapName(std::string(64, 'n').c_str()));
  char text[260];
  const std::string long_name(70, 'n');
  // A 70-character proposed name is cut to the 63-character limit.
  EXPECT_EQ(std::string(SnapUniqueChildName(nullptr, "/x", long_name.c_str(), text, false)), std::string(63, 'n'));
  // For a virtual source the brackets count toward the limit: 61 characters plus '<' and '>' make
  // 63.
  EXPECT_EQ(std::string(SnapUniqueChildName(nullptr, "<direct&:=/a/b.zip>", long_name.c_str(), text, true)),
            "<" + std::string(61, 'n') + ">");
}

// A folder is named by its whole name; a container by its file's name without the extension.
TEST_F(SnapOpsTest, SnapsAreNamedByTheirFolderOrTheirContainerWithoutItsExtension) {
  VNode* group = Group("HDisk");
  VNode* lisbon = centre_->CreateSnap(MakeFolder("a/Trip.Lisbon.2024", {}).c_str(), nullptr, group);
  VNode* porto = centre_->CreateSnap(MakeFolder("b/Trip.Porto.2024", {}).c_str(), nullptr, group);
  VNode* site = centre_->CreateSnap(MakeFolder("Nevlora/[127.0.0.1]", {}).c_str(), nullptr, group);
  ASSERT_NE(lisbon, nullptr);
  ASSERT_NE(porto, nullptr);
  ASSERT_NE(site, nullptr);
  EXPECT_STREQ(lisbon->name, "Trip.Lisbon.2024");
  EXPECT_STREQ(porto->name, "Trip.Porto.2024");
  EXPECT_STREQ(site->name, "[127.0.0.1]");

  const struct {
    const char* source;
    bool is_virtual;
    const char* name;
  } cases[] = {
      {"/", false, "[root]"},
      {"/x/holiday.2019/", false, "holiday.2019"},
      {"/x/ends.", false, "ends."},
      {"<direct&:=/a/b.tar.gz>", true, "<b.tar>"},
      {"<direct&:=/a/Trip.Lisbon.2024.zip>", true, "<Trip.Lisbon.2024>"},
      {"<direct@:=/a/gallery.db>", true, "<gallery>"},
      {"<direct&:=/a/.zip>", true, "<.zip>"},
      {"<direct&:=/a/plain>", true, "<plain>"},
  };
  char text[260];
  // A null proposed name makes the name come from the source alone.
  for (const auto& c : cases)
    EXPECT_STREQ(SnapUniqueChildName(nullptr, c.source, nullptr, text, c.is_virtual), c.name) << c.source;
}

TEST_F(SnapOpsTest, ArchivesOfOneFileNameGetDistinctCatalogues) {
  fs::create_directories(work_.path() / "a");
  fs::create_directories(work_.path() / "c");
  // Two archives with the same file name in different folders, each holding a different picture,
  // so the two catalogues can be told apart.
  tess_test::MakeArchive(work_.path() / "a/b.tar.gz", "tar.gz", {{"x.jpg", Bytes(1100, 'x')}});
  tess_test::MakeArchive(work_.path() / "c/b.tar.gz", "tar.gz", {{"y.jpg", Bytes(1100, 'y')}});
  VNode* one = centre_->ImportArchive((work_.path() / "a/b.tar.gz").c_str());
  VNode* two = centre_->ImportArchive((work_.path() / "c/b.tar.gz").c_str());
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(one->name, "<b.tar>");
  // The second archive's node name and catalogue file both take the same suffix, while the
  // catalogue keeps the archive's whole file name "b.tar.gz" before ".snap".
  EXPECT_STREQ(two->name, "<b.tar_1700000000>");
  EXPECT_EQ(one->file->path, Vmgr() + "/Databases/b.tar.gz.snap");
  EXPECT_EQ(two->file->path, Vmgr() + "/Databases/b.tar.gz_1700000000.snap");
  // One scan job is queued per import, so running the queue reports two.
  EXPECT_EQ(RunQueued(), 2);
  EXPECT_STREQ(one->child->name, "x.jpg");
  EXPECT_STREQ(two->child->name, "y.jpg");
  // Importing an archive that already has a snap, or one that does not exist, gives null.
  EXPECT_EQ(centre_->ImportArchive((work_.path() / "a/b.tar.gz").c_str()), nullptr);
  EXPECT_EQ(centre_->ImportArchive((work_.path() / "none.zip").c_str()), nullptr);
  catalogue::ReleaseCachedSource(one->file->source);
  catalogue::ReleaseCachedSource(two->file->source);
}

TEST_F(SnapOpsTest, ImportingADatabaseBringsItsCatalogueAndSource) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  std::string db = (work_.path() / "g.db").string();
  // A gallery database is made from the scanned folder snap, and its queued job has to run before
  // the file is complete enough to copy.
  ASSERT_NE(centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0), nullptr);
  RunQueued();
  fs::copy_file(db, work_.path() / "copy.db");
  std::string copy = (work_.path() / "copy.db").string();
  VNode* imported = centre_->ImportGallery(copy.c_str());
  ASSERT_NE(imported, nullptr);
  // An imported database becomes its own source, written as the "<direct@:=" form around its path.
  EXPECT_EQ(imported->file->source, "<direct@:=" + copy + ">");
  RunQueued();
  ASSERT_NE(imported->child, nullptr);
  EXPECT_STREQ(imported->child->name, "a.jpg");
  EXPECT_EQ(centre_->ImportGallery(copy.c_str()), nullptr);  // already a snap

  // Importing as a help database fails when a catalogue for that file name already exists, so a
  // fresh copy under another name is used for the success case.
  EXPECT_FALSE(ImportHelpDatabase(copy.c_str()));  // its catalogue exists
  fs::copy_file(db, work_.path() / "help.db");
  std::string help = (work_.path() / "help.db").string();
  EXPECT_TRUE(ImportHelpDatabase(help.c_str()));
  VFile stored;
  // The help import leaves its catalogue under Databases, named after the database file with
  // ".snap" appended.
  ASSERT_EQ(VFile_Open(&stored, (Vmgr() + "/Databases/help.db.snap").c_str()), 0);
  EXPECT_EQ(stored.source, "<direct@:=" + help + ">");
  VFile_Close(&stored);
  EXPECT_FALSE(ImportHelpDatabase((work_.path() / "missing.db").c_str()));
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
  catalogue::CloseCachedSnapDb("<direct@:=" + copy + ">");
}

// A database keeps the catalogue of the snap it was made from, state, owner and password
// included: a copy imported is a ready snap of its own, without them.
TEST_F(SnapOpsTest, AnImportedGalleryIsReadyWhateverStateItsDatabaseStored) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  const std::string sealed = (work_.path() / "sealed.db").string();
  // The sealed database is made from a snap with a user and password, so the catalogue it stores
  // comes out encrypted.
  ASSERT_NE(centre_->CreateGallery("alice", "secret", source, sealed.c_str(), 0), nullptr);
  RunQueued();
  catalogue::CloseCachedSnapDb("<direct@:=" + sealed + ">");

  // A database whose stored catalogue says locked: the folder snap's own catalogue, locked.
  VFile locked_copy;
  const std::string locked_catalogue = (work_.path() / "locked.snap").string();
  // The locked database is built from a copy of the folder snap's own catalogue with its state set
  // to locked, written through WriteDatabase.
  fs::copy_file(source->file->path, locked_catalogue);
  ASSERT_EQ(VFile_Open(&locked_copy, locked_catalogue.c_str()), 0);
  ASSERT_EQ(VFile_SetState(&locked_copy, SNAP_LOCKED, nullptr, nullptr), 0);
  VFile_Close(&locked_copy);
  const std::string locked = (work_.path() / "locked.db").string();
  WriteDatabase(locked, locked_catalogue);

  // Both databases run through the same checks: first that the stored catalogue really carries the
  // expected state, then that an imported copy ignores it.
  for (const auto& [name, stored_state] : {std::pair{"sealed", SNAP_ENCRYPTED}, {"locked", SNAP_LOCKED}}) {
    SCOPED_TRACE(name);
    const std::string original = (work_.path() / (std::string(name) + ".db")).string();
    ByteBuffer buffer;
    size_t count = 0;
    {
      catalogue::CSnapDbReader reader;
      ASSERT_EQ(reader.Open(original, "null"), 0);
      // The buffer is sized before reading; the reader fills it and reports the bytes used in
      // count, and a result of -1 means the read failed.
      buffer.Replace(512 * 1024);
      ASSERT_GT(reader.ReadDescriptor(buffer, count), -1);
      reader.Close();
    }
    // The stored catalogue is written out as a file of its own so VFile_Open can read its state.
    const std::string stored_copy = work_.Write(std::string(name) + "-stored.snap",
                                                std::string(reinterpret_cast<char*>(buffer.data.get()), count)).string();
    VFile stored;
    ASSERT_EQ(VFile_Open(&stored, stored_copy.c_str()), 0);
    EXPECT_EQ(stored.state, stored_state);
    VFile_Close(&stored);

    const std::string copy = (work_.path() / (std::string(name) + "-copy.db")).string();
    fs::copy_file(original, copy);
    VNode* imported = centre_->ImportGallery(copy.c_str());
    ASSERT_NE(imported, nullptr);
    // Whatever the stored state, the import is ready, has no user, and the original password no
    // longer passes.
    EXPECT_EQ(imported->file->state, SNAP_READY);
    EXPECT_STREQ(imported->file->user, "");
    EXPECT_FALSE(VFile_PasswordPasses(imported->file, "secret"));
    EXPECT_EQ(RunQueued(), 1);
    EXPECT_EQ(SnapGetState(imported), SNAP_READY);
    EXPECT_FALSE(IsSnapUnusable(imported));
    ASSERT_NE(imported->child, nullptr);
    ByteBuffer picture;
    // The picture's bytes, read through the imported snap's first child, prove the import is
    // usable and not only marked ready.
    ASSERT_TRUE(catalogue::LoadFileBytes(catalogue::SnapNodePath(imported->child, true), picture, count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(picture.data.get()), count), Bytes(1500, 'a'));
    VFile reread;
    // Reopening the catalogue from disk shows the ready state and empty user were written to the
    // file, not only set on the node.
    ASSERT_EQ(VFile_Open(&reread, imported->file->path.c_str()), 0);
    EXPECT_EQ(reread.state, SNAP_READY);
    EXPECT_STREQ(reread.user, "");
    VFile_Close(&reread);
    catalogue::CloseCachedSnapDb("<direct@:=" + copy + ">");
  }
  catalogue::CloseCachedSnapDb("<direct@:=" + locked + ">");
}

// A database whose stored catalogue is of an older version imports as a catalogue placed in a
// group loads: written anew in the current version, with the database as its source.
TEST_F(SnapOpsTest, ADatabaseWithAnOlderCatalogueImportsAndIsUpgraded) {
  // The old catalogue holds two records; the same file is stored in both databases made below.
  const std::string old = work_.Write("old.snap", cat_test::OldCatalogueBytes(2)).string();
  auto make_db = [&](const std::string& name) {
    std::string db = (work_.path() / name).string();
    WriteDatabase(db, old);
    return db;
  };
  const std::string db = make_db("old.db");
  VNode* imported = centre_->ImportGallery(db.c_str());
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->file->source, "<direct@:=" + db + ">");
  EXPECT_EQ(RunQueued(), 1);
  ASSERT_NE(imported->child, nullptr);
  EXPECT_STREQ(imported->child->name, "a.jpg");
  ByteBuffer buffer;
  size_t count = 0;
  ASSERT_TRUE(catalogue::LoadFileBytes(catalogue::SnapNodePath(imported->child, true), buffer, count));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), Bytes(1500, 'a'));

  const std::string help = make_db("help.db");
  EXPECT_TRUE(ImportHelpDatabase(help.c_str()));
  // Both the gallery import and the help import must have rewritten the catalogue at the current
  // version, with the database as source and both records kept.
  for (const auto& [file, source] : {std::pair{imported->file->path, db}, {Vmgr() + "/Databases/help.db.snap", help}}) {
    VFile stored;
    ASSERT_EQ(VFile_Open(&stored, file.c_str()), 0) << file;
    EXPECT_EQ(stored.version, VFILE_VERSION) << file;
    EXPECT_EQ(stored.source, "<direct@:=" + source + ">");
    EXPECT_EQ(stored.records, 2);
    VFile_Close(&stored);
  }
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

// A disk that now lies at another mount point (here the tmpfs at /dev/shm): a ready snap and an
// encrypted one are both redirected there, and the encrypted one then decrypts from the vault
// at its new place.
TEST_F(SnapOpsTest, ReadyAndEncryptedSnapsAreRedirectedAfterTheirDiskMoved) {
  const std::string mount = "/dev/shm";
  // The test needs /dev/shm to be its own mount point and the work directory not to lie on it
  // already; otherwise there is no second file system to move to, and it is skipped.
  if (MountPointOf(mount) != mount || MountPointOf(work_.str()) == mount) GTEST_SKIP() << "no second file system";
  // The moved work directory is the same path recreated below the mount point.
  const fs::path moved_work = mount + work_.str();
  // The destructor runs on every exit, including an early return from a failed ASSERT, so the copy
  // below the mount point is always removed.
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ec;
      fs::remove_all(path, ec);
      fs::remove(path.parent_path(), ec);  // only when no one else left anything there
    }
  } cleanup{moved_work};
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "ready");
    const std::string name = encrypted ? "sealed" : "open";
    VNode* snap = FolderSnap("disk/" + name, {{"a.jpg", Bytes(1500, 'a')}});
    const fs::path folder = snap->file->source;
    if (encrypted) {
      // Encryption happens before the redirect so the test covers redirecting a snap that is not
      // ready.
      ASSERT_TRUE(centre_->EncryptSnap(snap, "alice", "secret"));
    }
    // The redirect changes the source before any file is moved; the folder is copied below the
    // mount point only afterwards, and the originals are removed so reads cannot fall back to
    // them.
    ASSERT_TRUE(centre_->RedirectSnap(snap, mount.c_str()));
    const fs::path moved = snap->file->source;
    EXPECT_EQ(moved, moved_work / "disk" / name);
    // The disk's folder, with the vault beside the snap's folder, now lies below the mount point.
    fs::create_directories(moved_work);
    fs::copy(work_.path() / "disk", moved_work / "disk", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(work_.path() / "disk");
    if (encrypted) {
      // Decryption runs only after the move, so it has to find the vault at its new place.
      ASSERT_TRUE(centre_->DecryptSnap(snap, "alice", "secret"));
    }
    EXPECT_TRUE(fs::is_directory(moved));
    ByteBuffer buffer;
    size_t count = 0;
    ASSERT_TRUE(catalogue::LoadFileBytes(catalogue::SnapNodePath(snap->child, true), buffer, count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), Bytes(1500, 'a'));
    VFile stored;
    // The redirected source must also be written to the catalogue on disk, not only held on the
    // node.
    ASSERT_EQ(VFile_Open(&stored, snap->file->path.c_str()), 0);
    EXPECT_EQ(stored.source, moved.string());
    VFile_Close(&stored);
  }
}

// An archive and a database below a folder whose name holds '>' show their pictures.
TEST_F(SnapOpsTest, ContainersBelowAFolderNamedWithAnAngleBracketShowTheirPictures) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  // The folder name holds '>', the character that closes the bracketed source form, so both source
  // strings below must still resolve to the right files.
  const fs::path folder = work_.path() / "x>y";
  fs::create_directories(folder);
  const std::string db = (folder / "g.db").string();
  ASSERT_NE(centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0), nullptr);
  RunQueued();
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
  fs::copy_file(db, folder / "copy.db");
  const std::string archive = (folder / "p.tar.gz").string();
  tess_test::MakeArchive(archive, "tar.gz", {{"b.jpg", Bytes(1600, 'b')}});
  const struct {
    VNode* snap;
    const char* picture;
    std::string bytes;
  } cases[] = {{centre_->ImportGallery((folder / "copy.db").c_str()), "a.jpg", Bytes(1500, 'a')},
               {centre_->ImportArchive(archive.c_str()), "b.jpg", Bytes(1600, 'b')}};
  EXPECT_EQ(RunQueued(), 2);
  for (const auto& c : cases) {
    ASSERT_NE(c.snap, nullptr);
    ASSERT_NE(c.snap->child, nullptr) << c.picture;
    EXPECT_STREQ(c.snap->child->name, c.picture);
    ByteBuffer buffer;
    size_t count = 0;
    const std::string path = catalogue::SnapNodePath(c.snap->child, true);
    ASSERT_TRUE(catalogue::LoadFileBytes(path, buffer, count)) << path;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), c.bytes);
    catalogue::ReleaseCachedSource(c.snap->file->source);
  }
}

TEST_F(SnapOpsTest, AGalleryNeverReplacesAFileAndAFailedImportLeavesNoCatalogue) {
  VNode* source = FolderSnap("src", {{"a.jpg", Bytes(1500, 'a')}});
  // An existing file at the gallery's target is refused: its bytes stay unchanged and no work is
  // queued.
  std::string taken = work_.Write("taken.db", "somebody's data").string();
  EXPECT_EQ(centre_->CreateGallery(nullptr, nullptr, source, taken.c_str(), 0), nullptr);
  EXPECT_EQ(tess_test::TempDir::Read(taken), "somebody's data");
  EXPECT_EQ(centre_->QueuedWork(), 0u);

  // A database whose stored catalogue is no catalogue.
  std::string junk = work_.Write("junk.bin", "not a catalogue, only bytes of something else").string();
  std::string db = (work_.path() / "odd.db").string();
  {
    // This database has only a descriptor section, whose stored catalogue is arbitrary bytes.
    catalogue::CSnapDbWriter writer;
    ASSERT_EQ(writer.Open(db, "null"), 0);
    ASSERT_EQ(writer.BeginDescriptor(), 0);
    ASSERT_EQ(writer.InsertDescriptorFile(junk), 0);
    ASSERT_EQ(writer.EndDescriptor(), 0);
    writer.Close();
  }
  EXPECT_EQ(centre_->ImportGallery(db.c_str()), nullptr);
  EXPECT_FALSE(ImportHelpDatabase(db.c_str()));
  // After both failed imports, Databases may hold folders but no regular file, so no partial
  // catalogue was left behind.
  for (const auto& e : fs::directory_iterator(Vmgr() + "/Databases"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapOpsTest, RenamingSnapsAndGroups) {
  VNode* snap = FolderSnap("pics", {{"a.jpg", Bytes(1200, 'a')}});
  std::string old_path = snap->file->path;
  ASSERT_TRUE(centre_->RenameSnap(snap, "holiday"));
  EXPECT_STREQ(snap->name, "holiday");
  // A rename moves the catalogue file to the new name and writes the new name into its root
  // record.
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_EQ(snap->file->path, Vmgr() + "/Folders/holiday.snap");
  VFile reread;
  ASSERT_EQ(VFile_Open(&reread, snap->file->path.c_str()), 0);
  EXPECT_STREQ(reread.root->name, "holiday");
  VFile_Close(&reread);
  EXPECT_NE(snap->child, nullptr);  // the records stay

  // A group made by the centre itself cannot be renamed.
  EXPECT_FALSE(centre_->RenameSnap(Group("HDisk"), "Other"));
  VNode* group = centre_->CreateGroup("trip");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(centre_->CreateGroup("trip"), nullptr);
  // A duplicate group name and a name holding '/' are refused.
  EXPECT_EQ(centre_->CreateGroup("a/b"), nullptr);
  EXPECT_NE(centre_->CreateGroup("tri"), nullptr);  // a whole name, not a part of one
  VNode* inside = FolderSnap("q", {{"b.jpg", Bytes(1200, 'b')}}, group);
  // Renaming a group renames its folder under Vmgr(), and the paths of snaps inside follow it.
  ASSERT_TRUE(centre_->RenameSnap(group, "journey"));
  EXPECT_TRUE(fs::is_directory(Vmgr() + "/journey"));
  EXPECT_EQ(inside->file->path, Vmgr() + "/journey/q.snap");
  EXPECT_TRUE(fs::exists(inside->file->path));
  // "tri" already exists as a group, so the renamed group cannot take it.
  EXPECT_FALSE(centre_->RenameSnap(group, "tri"));
}

TEST_F(SnapOpsTest, ASnapNamedByItsJobTakesALongNameWithoutOverrunningItsBlock) {
  // The build job re-reads the header while the snap is busy, which names it anew.
  VNode* snap = FolderSnap("p", {{"a.jpg", Bytes(1200, 'a')}});
  // A 60-character name is far longer than the one-letter name the snap had, so the name's storage
  // has to grow.
  std::string long_name(60, 'L');
  ASSERT_TRUE(centre_->RenameSnap(snap, long_name.c_str()));
  // Strings of the smallest class handed out after the rename neither crash nor overlap the name.
  std::vector<char*> taken;
  // Allocations after the rename would land on a name block that had been overrun; each string
  // must keep its own bytes and the snap's name must stay whole.
  for (int i = 0; i < 64; ++i) {
    char* s = NodePool_AllocString(4);
    ASSERT_NE(s, nullptr);
    std::memcpy(s, "xyz", 4);
    taken.push_back(s);
  }
  EXPECT_EQ(std::string(snap->name), long_name);
  for (char* s : taken) EXPECT_STREQ(s, "xyz");
  for (char* s : taken) NodePool_FreeString(s);
  VFile reread;
  ASSERT_EQ(VFile_Open(&reread, snap->file->path.c_str()), 0);
  EXPECT_EQ(std::string(reread.root->name), long_name);
  VFile_Close(&reread);
}

TEST_F(SnapOpsTest, DeletingRefusesTheCentresOwnNodes) {
  VNode* snap = FolderSnap("keep", {{"a.jpg", Bytes(1200, 'a')}});
  VNode* entry = nullptr;
  // The centre's root lists gallery entries; the one pointing at this snap is found so it can be
  // tried as a delete target too.
  for (VNode* c = centre_->root->child; c; c = c->next)
    if (c->kind == VNODE_ENTRY && c->snap == snap) entry = c;
  ASSERT_NE(entry, nullptr);
  // Every fixed node of the centre, the snap's gallery entry and a file record inside the snap are
  // refused; nothing is queued and the snap stays in place.
  for (VNode* node : {centre_->root, Group("HDisk"), Group("DBase"), centre_->search_node, centre_->downloads_node,
                      centre_->spare_node, centre_->hidden_node, entry, snap->child}) {
    EXPECT_FALSE(centre_->DeleteSnap(node)) << node->name;
  }
  EXPECT_EQ(centre_->QueuedWork(), 0u);
  EXPECT_EQ(centre_->gallery_count, 1);
  EXPECT_EQ(snap->parent, Group("HDisk"));
  EXPECT_TRUE(fs::is_directory(Vmgr() + "/Folders"));

  // An encrypted snap is still a snap: it goes with its gallery entry and catalogue.
  ASSERT_TRUE(centre_->EncryptSnap(snap, "u", "p"));
  std::string catalogue = snap->file->path;
  EXPECT_TRUE(centre_->DeleteSnap(snap));
  EXPECT_EQ(centre_->gallery_count, 0);
  // The delete queues one job, and the catalogue file is gone only once it has run.
  EXPECT_EQ(RunQueued(), 1);
  EXPECT_FALSE(fs::exists(catalogue));
  EXPECT_EQ(Group("HDisk")->child, nullptr);
}

// An update deletes the snap and makes it again from its source; the old catalogue stays the
// snap's until the new scan has written its own over it.
TEST_F(SnapOpsTest, AnUpdateKeepsTheOldCatalogueUntilTheNewScanReplacesIt) {
  VNode* snap = FolderSnap("upd", {{"a.jpg", Bytes(1200, 'a')}});
  // A second picture is added to the source after the first scan, so only a rescan can list it.
  work_.Write("upd/b.jpg", Bytes(1200, 'b'));
  const std::string path = snap->file->path;
  const auto update = [&] {
    std::string source = snap->file->source, name = snap->name;
    VNode* group = snap->parent;
    // The second argument keeps the catalogue for reuse: the snap is made again from the same
    // source, name and group with the old catalogue path passed in.
    ASSERT_TRUE(centre_->DeleteSnap(snap, true));
    snap = centre_->CreateSnap(source.c_str(), name.c_str(), group, path.c_str());
    ASSERT_NE(snap, nullptr);
  };
  const auto restart_files = [&] {
    // Destroying and remaking the centre, then loading, stands in for a program start; it returns
    // the file names of every snap in HDisk.
    CSnapCenter::Destroy();
    centre_ = CSnapCenter::Instance();
    centre_->LoadAll();
    RunQueued();
    std::vector<std::string> names;
    for (VNode* c = Group("HDisk")->child; c; c = c->next)
      if (c->kind == VNODE_SNAP)
        for (VNode* f = c->child; f; f = f->next) names.push_back(f->name);
    return names;
  };

  // Cut short after the delete job: the start finds the snap as it was.
  update();
  VNode* job = centre_->NextWork();
  // The job kind sits above the low eight bits of work; only the delete job runs before the
  // restart, leaving the scan that would follow it undone.
  ASSERT_EQ(job->work >> 8, SNAPWORK_DELETE);
  SnapWork_Run(centre_, job);
  EXPECT_EQ(restart_files(), std::vector<std::string>{"a.jpg"});

  // The restart made new nodes, so the snap has to be found again in HDisk.
  snap = Group("HDisk")->child;
  while (snap && snap->kind != VNODE_SNAP) snap = snap->next;
  ASSERT_NE(snap, nullptr);
  update();
  RunQueued();
  EXPECT_EQ(snap->file->path, path);
  EXPECT_EQ(restart_files(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  int catalogues = 0;
  // Exactly one catalogue in that folder shows the rescan wrote over the old file instead of
  // taking a new unique name beside it.
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) catalogues += IsSnapFileName(e.path().filename().c_str());
  EXPECT_EQ(catalogues, 1);
}

TEST_F(SnapOpsTest, DeletingCheckedFilesCountsFailures) {
  VNode* snap = FolderSnap("del", {{"a.jpg", Bytes(1200, 'a')}, {"b.jpg", Bytes(1200, 'b')}, {"c.jpg", Bytes(1200, 'c')}});
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 3);
  VFile* list = centre_->root->file;
  // The first two listed files are checked, and the second has already been removed from disk so
  // its delete fails.
  list->result_nodes[0]->mark = MARK_CHECKED;
  list->result_nodes[1]->mark = MARK_CHECKED;
  fs::remove(work_.path() / "del/b.jpg");  // fails to delete
  // One failure out of two makes the result -1; the deleted record becomes removed, the failed one
  // stays a file, and the catalogue is marked dirty.
  EXPECT_EQ(centre_->DeleteCheckedFiles(snap), -1);
  EXPECT_EQ(snap->child->kind, VNODE_REMOVED);
  EXPECT_EQ(snap->child->next->kind, VNODE_FILE);
  EXPECT_TRUE(snap->file->flags & VFILE_DIRTY);
  EXPECT_FALSE(fs::exists(work_.path() / "del/a.jpg"));
  EXPECT_EQ(pushes_.Count(PUSH_RESELECT, snap), 1);

  // A picture inside a database cannot be deleted: the node stays.
  std::string db = (work_.path() / "g.db").string();
  VNode* other = FolderSnap("keep", {{"k.jpg", Bytes(1200, 'k')}, {"l.jpg", Bytes(1200, 'l')}});
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, other, db.c_str(), 0);
  RunQueued();
  ASSERT_EQ(centre_->ListFiles(nullptr, gallery), 2);
  list->result_nodes[0]->mark = MARK_CHECKED;
  // A picture inside a database counts as not deleted, giving 0, and its record stays a file.
  EXPECT_EQ(centre_->DeleteCheckedFiles(gallery), 0);
  EXPECT_EQ(gallery->child->kind, VNODE_FILE);
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapOpsTest, CopyingCheckedFilesUsesNumberedFoldersForLongLists) {
  struct Case {
    int entries;
    int checked;
    std::vector<std::string> folders;
  } cases[] = {{300, 300, {"1", "2"}}, {1500, 151, {"01", "02"}}, {10, 2, {}}};
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 1500; ++i) files.push_back({"f" + std::to_string(i) + ".jpg", "picture bytes " + std::to_string(i)});
  VNode* snap = FolderSnap("many", files);
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(centre_->ListFiles(nullptr, snap), 1500);
    VFile* list = centre_->root->file;
    // Cutting count makes the list look shorter than the 1500 files listed, so the entry count can
    // vary while the snap stays the same.
    list->count = c.entries;
    for (int i = 0; i < c.entries; ++i) list->result_nodes[i]->mark = i < c.checked ? MARK_CHECKED : 0;
    fs::path target = work_.path() / ("out" + std::to_string(++n));
    fs::create_directories(target);
    EXPECT_EQ(CopyCheckedFiles(list, target.c_str()), c.checked);
    std::vector<std::string> folders;
    size_t copied = 0;
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      if (e.is_directory()) folders.push_back(e.path().filename().string());
      else ++copied;
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, c.folders) << c.entries;
    EXPECT_EQ(copied, static_cast<size_t>(c.checked));
    if (!c.folders.empty()) {
      size_t in_first = std::distance(fs::directory_iterator(target / c.folders[0]), fs::directory_iterator());
      // The first numbered folder is full at 150 files.
      EXPECT_EQ(in_first, 150u);
    }
  }
}

TEST_F(SnapOpsTest, CheckedFilesOfOneNameAreRenamedNotOverwritten) {
  VNode* one = FolderSnap("x", {{"same.jpg", "first copy of the picture"}});
  VNode* two = FolderSnap("y", {{"same.jpg", "second copy of the picture"}});
  VFile* list = centre_->root->file;
  // The two records share a name, so the copy of the second one must take a new name,
  // "same_2.jpg", beside the first.
  SnapSetResultList(list, {one->child, two->child}, 0);
  one->child->mark = two->child->mark = MARK_CHECKED;
  fs::path target = work_.path() / "out";
  fs::create_directories(target);
  EXPECT_EQ(CopyCheckedFiles(list, target.c_str()), 2);
  EXPECT_EQ(tess_test::TempDir::Read(target / "same.jpg"), "first copy of the picture");
  EXPECT_EQ(tess_test::TempDir::Read(target / "same_2.jpg"), "second copy of the picture");
}

// A file of the same name already in the target folder, or the picture's own file when the
// target is its own folder, stays as it was: the copy takes a free name beside it and counts.
TEST_F(SnapOpsTest, ACopyNeverReplacesAFileAlreadyInTheFolder) {
  VNode* plain = FolderSnap("plain", {{"same.jpg", "the picture that is copied"}});
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, plain, db.c_str(), 0);
  RunQueued();
  ASSERT_NE(gallery, nullptr);
  const fs::path own = work_.path() / "plain";
  const struct {
    const char* name;
    VNode* snap;
    fs::path folder;
    std::string there;  // the bytes of same.jpg in the folder before the copy
  } cases[] = {
      {"a plain file over another", plain, work_.path() / "out1", "a different picture"},
      {"a database picture over another", gallery, work_.path() / "out2", "a different picture"},
      {"a plain file into its own folder", plain, own, "the picture that is copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    // For the snap's own folder the existing same.jpg is the picture itself, so nothing is written
    // there first.
    if (c.folder != own) work_.Write(fs::relative(c.folder / "same.jpg", work_.path()).string(), c.there);
    ASSERT_EQ(centre_->ListFiles(nullptr, c.snap), 1);
    VFile* list = centre_->root->file;
    list->result_nodes[0]->mark = MARK_CHECKED;
    std::vector<std::string> written;
    // The written list reports where the copy went; it must lie in the target folder but not at
    // same.jpg, leaving two files in the folder.
    EXPECT_EQ(CopyCheckedFiles(list, c.folder.c_str(), &written), 1);
    list->result_nodes[0]->mark = 0;
    EXPECT_EQ(tess_test::TempDir::Read(c.folder / "same.jpg"), c.there);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0], (c.folder / "same.jpg").string());
    EXPECT_EQ(fs::path(written[0]).parent_path(), c.folder);
    EXPECT_EQ(tess_test::TempDir::Read(written[0]), "the picture that is copied");
    size_t files = std::distance(fs::directory_iterator(c.folder), fs::directory_iterator());
    EXPECT_EQ(files, 2u);
  }
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

// A copy, of a plain file or of a picture inside a database, reaches its name whole: written
// beside it under a temp name, synced, renamed, with the folder synced after; and it is made as
// any new file is, under the user's umask.
TEST_F(SnapOpsTest, ACopyArrivesWholeUnderItsNameAndFollowsTheUmask) {
  VNode* plain = FolderSnap("whole", {{"w.jpg", "the picture that is copied whole"}});
  std::string db = (work_.path() / "w.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, plain, db.c_str(), 0);
  RunQueued();
  ASSERT_NE(gallery, nullptr);
  // With a umask of 077 a new file ends as 0600; the saved mask is put back after the loop.
  const mode_t saved = ::umask(077);
  for (VNode* snap : {plain, gallery}) {
    SCOPED_TRACE(snap->name);
    // The folder name ends in 1 for the plain snap and 0 for the gallery, so each copy has a fresh
    // folder.
    const fs::path folder = work_.path() / ("into-" + std::to_string(snap == plain));
    fs::create_directories(folder);
    ASSERT_EQ(centre_->ListFiles(nullptr, snap), 1);
    VFile* list = centre_->root->file;
    list->result_nodes[0]->mark = MARK_CHECKED;
    // Watch records the file-system calls made on this folder during the copy, and PlacingSteps
    // reduces them to how the target was put in place.
    tess_test::io_shim::Watch watch(folder.string());
    EXPECT_EQ(CopyCheckedFiles(list, folder.c_str()), 1);
    list->result_nodes[0]->mark = 0;
    const std::string target = (folder / "w.jpg").string();
    EXPECT_EQ(tess_test::TempDir::Read(target), "the picture that is copied whole");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tess_test::io_shim::PlacingSteps(watch.calls(), folder.string(), target),
              (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
  }
  ::umask(saved);
  catalogue::CloseCachedSnapDb("<direct@:=" + db + ">");
}

TEST_F(SnapOpsTest, DownloadsRingKeepsTheNewestHundredAndPlaysTheHint) {
  g_played.clear();
  // The hint is played through RecordSound only while SoundHint is set.
  SetSoundPlayer(RecordSound);
  AppSettings.SoundHint = 1;
  // 201 downloads of 10 bytes each: the ring keeps the newest 100, while the total and the count
  // in the node's name cover all 201, giving 2010 bytes and "Downloads(201)"; the hint sounds
  // twice over these adds.
  for (int i = 1; i <= 201; ++i) centre_->AddDownloaded(("/d/" + std::to_string(i) + ".jpg").c_str(), 10);
  EXPECT_EQ(g_played.size(), 2u);
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->downloads_node), 100);
  VFile* list = centre_->root->file;
  EXPECT_STREQ(list->result_nodes[0]->name, "201.jpg");
  // The list runs newest first, so entry 99 is the 102nd download.
  EXPECT_STREQ(list->result_nodes[99]->name, "102.jpg");
  EXPECT_EQ(list->total, 2010u);
  EXPECT_STREQ(centre_->downloads_node->name, "Downloads(201)");
  std::vector<tess_test::PushRecord> r = pushes_.records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front(), (tess_test::PushRecord{PUSH_RESELECT, 1, centre_->downloads_node}));
  EXPECT_EQ(r.back().argument, 0u);

  centre_->ClearDownloads();
  EXPECT_EQ(centre_->ListFiles(nullptr, centre_->downloads_node), 0);
  AppSettings.SoundHint = 0;
  // With the hint off nothing is played, and the empty path is not counted, leaving one download
  // after the clear.
  centre_->AddDownloaded("/d/again.jpg", 5);
  centre_->AddDownloaded("", 5);  // ignored
  EXPECT_EQ(centre_->download_count, 1);
  EXPECT_EQ(pushes_.records().back().argument, 1u);
  EXPECT_EQ(g_played.size(), 2u);
  AppSettings.SoundHint = 1;
}

TEST_F(SnapOpsTest, NamesMadeFromTheTime) {
  char buffer[64];
  char* end = UniqueTimeHashName("ab", buffer);
  // h = 97, then 97 * 127 + 98 = 12417.
  EXPECT_STREQ(buffer, "1700000000-00012417");
  // The returned pointer is the end of the written text, so a caller can append after it.
  EXPECT_EQ(end, buffer + std::strlen(buffer));
  // Without a string only the time part is written, with no hash.
  UniqueTimeHashName(nullptr, buffer);
  EXPECT_STREQ(buffer, "1700000000");
  UniqueTimeHashName("\xE4\xB8\xAD", buffer);  // bytes taken as signed
  EXPECT_STREQ(buffer, "1700000000-00460839");

  fs::path x = work_.path() / "x.snap";
  // The first write takes the path as given; a taken name gets the time suffix, and when that too
  // is taken a "-2" follows it, while the first file keeps its bytes.
  ASSERT_STREQ(WriteFileUnique(x.c_str(), "one", 3, nullptr), x.c_str());
  const char* created = nullptr;
  EXPECT_EQ(std::string(WriteFileUnique(x.c_str(), "two", 3, &created)), (work_.path() / "x_1700000000.snap").string());
  // created stays null when no folder had to be made; it names the new folder when one was.
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(std::string(WriteFileUnique(x.c_str(), "three", 5, nullptr)),
            (work_.path() / "x_1700000000-2.snap").string());
  EXPECT_EQ(tess_test::TempDir::Read(x), "one");
  WriteFileUnique((work_.path() / "newgroup/y.snap").c_str(), "y", 1, &created);
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created, "newgroup");
}

TEST_F(SnapOpsTest, PictureNames) {
  // Extensions are matched without regard to case; ".jp", a bare "jpg", a longer extension, an
  // empty name and ".snap" are not pictures.
  const char* pictures[] = {"a.bmp", "A.JPG", "b.jpeg", "x.tiff", "y.ras", "z.j2c", "q.wbmp", "p.Png"};
  const char* others[] = {"a.txt", ".jp", "jpg", "a.jpgx", "", "snap.snap"};
  for (const char* p : pictures) EXPECT_TRUE(IsPictureFile(p)) << p;
  for (const char* o : others) EXPECT_FALSE(IsPictureFile(o)) << o;
}

TEST_F(SnapOpsTest, BusySnapsAreRefused) {
  // The queue is not run, so the new snap is still busy scanning.
  VNode* snap = centre_->CreateSnap(MakeFolder("busy", {{"a.jpg", Bytes(1200, 'a')}}).c_str(), nullptr, Group("HDisk"));
  ASSERT_EQ(snap->kind, VNODE_BUSY);
  EXPECT_FALSE(centre_->RenameSnap(snap, "other"));
  EXPECT_FALSE(centre_->DeleteSnap(snap));
  EXPECT_FALSE(centre_->LockSnap(snap));
  // While any snap in HDisk is busy, a duplicate search and hiding over that group are refused
  // too.
  EXPECT_EQ(centre_->StartDuplicateFind(Group("HDisk")), nullptr);
  EXPECT_EQ(centre_->HideSnap("u", "p", Group("HDisk"), nullptr), nullptr);
  RunQueued();
  // Once the queued scan has run, the same rename goes through.
  EXPECT_TRUE(centre_->RenameSnap(snap, "other"));
}

}  // namespace
