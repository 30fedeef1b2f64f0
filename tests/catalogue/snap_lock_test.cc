/*
 * Covers moving a snap's source in and out of a vault folder. LockSnap and UnLockSnap move it and
 * record SNAP_LOCKED or SNAP_READY in the catalogue header, and EncryptSnap and DecryptSnap do the
 * same under a user and password. HideSnap and ShowSnap turn catalogues into map containers in
 * Vault_DataFolder and back. The header, the place of the source and the catalogue file must agree
 * after each command, so tests reread catalogues from disk and restart the CSnapCenter singleton.
 * Several tests do only part of a command by hand and check that the next start finishes or undoes
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_lock.h"
#include "catalogue/vault.h"
#include "snap_centre_fixture.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;

// Name of the vault folder that locking makes beside a source; the tests only look for it in
// paths.
constexpr char kVault[] = "[({+})].{2559a1f2-21d7-11d4-bdaf-00c04f60b9f0}";

class SnapLockTest : public SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    centre_->LoadAll();
  }
  // Snaps a folder p/<name> holding one 1500-byte picture a.jpg, in the given group or else in
  // HDisk.
  VNode* FolderSnap(const std::string& name, VNode* group = nullptr) {
    VNode* snap = centre_->CreateSnap(MakeFolder("p/" + name, {{"a.jpg", Bytes(1500, 'a')}}).c_str(), nullptr,
                                      group ? group : Group("HDisk"));
    EXPECT_NE(snap, nullptr);
    RunQueued();
    return snap;
  }
  // The program ended and started again over the same data folder.
  void Restart() {
    CSnapCenter::Destroy();
    // The map list is freed separately from the centre.
    MapList_Free();
    centre_ = CSnapCenter::Instance();
    centre_->LoadAll();
    RunQueued();
  }
  // Counts ready snap nodes only; busy nodes in the group are not counted.
  static int SnapsIn(const VNode* group) {
    int n = 0;
    for (const VNode* c = group->child; c; c = c->next) n += c->kind == VNODE_SNAP;
    return n;
  }
  // Opens a fresh VFile from the catalogue's path to see what was written rather than the
  // in-memory copy; the caller must VFile_Close it.
  static VFile Reread(const VFile* catalogue) {
    VFile stored;
    EXPECT_EQ(VFile_Open(&stored, catalogue->path.c_str()), 0);
    return stored;
  }
  // Reads a file node's bytes by its full virtual path; an empty string means the read failed.
  std::string ReadPicture(VNode* file) {
    ByteBuffer buffer;
    size_t count = 0;
    if (!catalogue::LoadFileBytes(catalogue::SnapNodePath(file, true), buffer, count)) return {};
    return std::string(reinterpret_cast<char*>(buffer.data.get()), count);
  }
};

TEST_F(SnapLockTest, LockingMovesAFolderIntoTheVaultBesideItAndBack) {
  VNode* snap = FolderSnap("holiday");
  fs::path place = work_.path() / "p/holiday";
  ASSERT_TRUE(centre_->LockSnap(snap));
  EXPECT_FALSE(fs::exists(place));
  // The source lands inside the vault folder in p, under a further fixed folder, and keeps its own
  // name.
  EXPECT_TRUE(fs::is_directory(work_.path() / "p" / kVault / "($=-=$).." / "holiday"));
  EXPECT_EQ(SnapGetState(snap), SNAP_LOCKED);
  EXPECT_EQ(ReadPicture(snap->child), Bytes(1500, 'a'));  // read through the vault
  { VFile stored = Reread(snap->file); EXPECT_EQ(stored.state, SNAP_LOCKED); VFile_Close(&stored); }
  // A second lock fails because the snap is already locked; the second unlock below fails the same
  // way.
  EXPECT_FALSE(centre_->LockSnap(snap));

  ASSERT_TRUE(centre_->UnLockSnap(snap));
  EXPECT_TRUE(fs::is_directory(place));
  EXPECT_EQ(SnapGetState(snap), SNAP_READY);
  EXPECT_EQ(ReadPicture(snap->child), Bytes(1500, 'a'));
  EXPECT_FALSE(centre_->UnLockSnap(snap));
}

TEST_F(SnapLockTest, LockedStateSurvivesARestart) {
  VNode* snap = FolderSnap("kept");
  ASSERT_TRUE(centre_->LockSnap(snap));
  CSnapCenter::Destroy();
  centre_ = CSnapCenter::Instance();
  centre_->LoadAll();
  RunQueued();
  // The snap is found by its original path even though its source now lies in the vault.
  VNode* again = centre_->FindSnapByPath((work_.path() / "p/kept").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SnapGetState(again), SNAP_LOCKED);
  // The vault_source rebuilt at start names the vault folder.
  EXPECT_NE(again->file->vault_source.find(kVault), std::string::npos);
  EXPECT_EQ(ReadPicture(again->child), Bytes(1500, 'a'));
  EXPECT_TRUE(centre_->UnLockSnap(again));
}

// A kill between the move of the source and the header write leaves the state saying the one
// place while the source lies in the other; the next start goes by where the source lies.
TEST_F(SnapLockTest, ARestartTakesTheStateFromWhereTheSourceLies) {
  const auto gallery = [this](const std::string& name) {
    std::string db = (work_.path() / (name + ".db")).string();
    VNode* snap = centre_->CreateGallery(nullptr, nullptr, FolderSnap(name + "-src"), db.c_str(), 0);
    EXPECT_NE(snap, nullptr);
    RunQueued();
    return snap;
  };
  // The real place is the source with any direct prefix removed, so for a gallery it is the
  // database file.
  const auto real = [](VNode* snap) { return catalogue::StripDirectPrefix(snap->file->source); };
  // Moves a source out of both its place and the vault; the loop removes the elsewhere folder
  // afterwards.
  const auto away = [this](const std::string& from) { fs::rename(from, work_.path() / "elsewhere"); };
  const struct {
    const char* what;
    std::function<VNode*()> make;        // the snap, cut short or moved by hand
    SnapState state;                     // after the restart
    bool readable;                       // and then the command the state offers works
  } cases[] = {
      {"lock cut after the move", [&] { VNode* s = FolderSnap("a"); Vault_Move(real(s).c_str(), 1); return s; },
       SNAP_LOCKED, true},
      {"unlock cut after the move",
       [&] { VNode* s = FolderSnap("b"); centre_->LockSnap(s); Vault_Move(real(s).c_str(), 0); return s; },
       SNAP_READY, true},
      {"gallery lock cut after the move",
       [&] { VNode* s = gallery("c"); Vault_Move(real(s).c_str(), 1); return s; }, SNAP_LOCKED, true},
      {"locked, a new folder at the old place",
       [&] { VNode* s = FolderSnap("d"); centre_->LockSnap(s); fs::create_directories(real(s) + "/new"); return s; },
       SNAP_LOCKED, true},
      {"ready, the source in neither place", [&] { VNode* s = FolderSnap("e"); away(real(s)); return s; },
       SNAP_READY, false},
      {"locked, the source in neither place",
       [&] { VNode* s = FolderSnap("f"); centre_->LockSnap(s); away(Vault_PlaceFor(real(s).c_str())); return s; },
       SNAP_LOCKED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Vault_Move moves the source alone, 1 into the vault and 0 back out, without touching the
    // header.
    VNode* made = c.make();
    ASSERT_NE(made, nullptr);
    const std::string name = made->name;
    VNode* group = made->parent;
    const std::string group_name = group->name;
    // Released before the restart so no cached reader keeps the old place open.
    catalogue::ReleaseCachedSource(made->file->source);
    Restart();
    VNode* snap = nullptr;
    // The snap is found again by name, since the old nodes went with the old centre.
    for (VNode* n = centre_->GroupNamed(group_name.c_str())->child; n && !snap; n = n->next)
      if (n->kind == VNODE_SNAP && name == n->name) snap = n;
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(SnapGetState(snap), c.state);
    { VFile stored = Reread(snap->file); EXPECT_EQ(stored.state, c.state); VFile_Close(&stored); }
    if (!c.readable) {
      // With the source in neither place nothing reads, whichever state the header records.
      EXPECT_EQ(ReadPicture(snap->child), "");
      fs::remove_all(work_.path() / "elsewhere");
      continue;
    }
    EXPECT_FALSE(ReadPicture(snap->child).empty());
    // The new folder at the old place is not overwritten by an unlock: it goes first.
    if (c.state == SNAP_LOCKED) fs::remove_all(real(snap));
    // The reader is cached under the text it was opened with, which is vault_source when locked;
    // releasing it before the move makes the next read reopen at the new place.
    catalogue::ReleaseCachedSource(snap->file->state == SNAP_LOCKED ? snap->file->vault_source : snap->file->source);
    // Each state then allows its opposite command, and the picture still reads after it.
    if (c.state == SNAP_LOCKED) EXPECT_TRUE(centre_->UnLockSnap(snap));
    else EXPECT_TRUE(centre_->LockSnap(snap));
    EXPECT_FALSE(ReadPicture(snap->child).empty());
    catalogue::ReleaseCachedSource(snap->file->state == SNAP_LOCKED ? snap->file->vault_source : snap->file->source);
  }
}

TEST_F(SnapLockTest, AHeaderThatCannotBeWrittenMovesTheSourceBack) {
  VNode* snap = FolderSnap("stay");
  std::string catalogue = snap->file->path;
  // The catalogue file is gone: the state cannot be stored, so nothing may move.
  fs::rename(catalogue, catalogue + ".away");
  EXPECT_FALSE(centre_->LockSnap(snap));
  EXPECT_TRUE(fs::is_directory(work_.path() / "p/stay"));
  EXPECT_EQ(snap->file->state, SNAP_READY);
  // Encrypting fails for the same reason and leaves the user field empty.
  EXPECT_FALSE(centre_->EncryptSnap(snap, "user", "pass"));
  EXPECT_TRUE(fs::is_directory(work_.path() / "p/stay"));
  EXPECT_EQ(snap->file->user[0], '\0');
  fs::rename(catalogue + ".away", catalogue);
  // With the catalogue back in place, the same lock succeeds.
  EXPECT_TRUE(centre_->LockSnap(snap));
}

TEST_F(SnapLockTest, LockingADatabaseKeepsItsVirtualForm) {
  VNode* source = FolderSnap("src");
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  RunQueued();
  ASSERT_TRUE(centre_->LockSnap(gallery));
  // vault_source keeps the <direct@:= ... > wrapping, now around the database's place in the
  // vault.
  EXPECT_EQ(gallery->file->vault_source.rfind("<direct@:=", 0), 0u);
  EXPECT_EQ(gallery->file->vault_source.back(), '>');
  // The database file itself is moved away from its place.
  EXPECT_FALSE(fs::exists(db));
  EXPECT_EQ(ReadPicture(gallery->child), Bytes(1500, 'a'));
  // Released under vault_source, the text it was read with, before the unlock moves the file back.
  catalogue::ReleaseCachedSource(gallery->file->vault_source);
  ASSERT_TRUE(centre_->UnLockSnap(gallery));
  EXPECT_TRUE(fs::exists(db));
  catalogue::ReleaseCachedSource(gallery->file->source);
}

TEST_F(SnapLockTest, EncryptingHidesTheSourceUntilTheRightOwnerDecrypts) {
  VNode* snap = FolderSnap("private");
  fs::path place = work_.path() / "p/private";
  // Encrypting moves the source away like a lock, stores a user and a password verifier, and turns
  // the node busy.
  ASSERT_TRUE(centre_->EncryptSnap(snap, "alice", "secret"));
  EXPECT_FALSE(fs::exists(place));
  EXPECT_EQ(snap->kind, VNODE_BUSY);
  EXPECT_EQ(SnapGetState(snap), SNAP_ENCRYPTED);
  EXPECT_TRUE(VFile_PasswordPasses(snap->file, "secret"));

  // A wrong password or a wrong user each leave the snap encrypted and its source hidden.
  EXPECT_FALSE(centre_->DecryptSnap(snap, "alice", "guess!"));
  EXPECT_FALSE(centre_->DecryptSnap(snap, "mallet", "secret"));
  EXPECT_FALSE(fs::exists(place));
  EXPECT_EQ(SnapGetState(snap), SNAP_ENCRYPTED);

  ASSERT_TRUE(centre_->DecryptSnap(snap, "alice", "secret"));
  EXPECT_TRUE(fs::is_directory(place));
  EXPECT_EQ(snap->kind, VNODE_SNAP);
  EXPECT_EQ(SnapGetState(snap), SNAP_READY);
  VFile stored = Reread(snap->file);
  EXPECT_EQ(stored.state, SNAP_READY);
  // Decrypting clears the stored user.
  EXPECT_EQ(stored.user[0], '\0');
  VFile_Close(&stored);
}

TEST_F(SnapLockTest, DecryptingBringsThePicturesOutOfTheVaultOrFails) {
  VNode* snap = FolderSnap("private");
  fs::path place = work_.path() / "p/private";
  ASSERT_TRUE(centre_->EncryptSnap(snap, "alice", "secret"));
  // Something new at the old place: the pictures are still in the vault, so nothing is opened.
  fs::create_directories(place);
  EXPECT_FALSE(centre_->DecryptSnap(snap, "alice", "secret"));
  EXPECT_EQ(SnapGetState(snap), SNAP_ENCRYPTED);
  { VFile stored = Reread(snap->file); EXPECT_EQ(stored.state, SNAP_ENCRYPTED); VFile_Close(&stored); }
  fs::remove(place);
  ASSERT_TRUE(centre_->DecryptSnap(snap, "alice", "secret"));
  EXPECT_EQ(ReadPicture(snap->child), Bytes(1500, 'a'));

  // A stored state 2 without a user: a missing user text is compared, not read.
  ASSERT_EQ(VFile_SetState(snap->file, SNAP_ENCRYPTED, nullptr, nullptr), 0);
  EXPECT_FALSE(centre_->DecryptSnap(snap, nullptr, nullptr));
  // Only the header was changed, so the source stays in place after the refused decrypt.
  EXPECT_TRUE(fs::is_directory(place));
}

TEST_F(SnapLockTest, EncryptedFoldersAfterARestartAndEncryptedDatabasesComeBackOut) {
  VNode* folder = FolderSnap("sealed");
  VNode* source = FolderSnap("src");
  std::string db = (work_.path() / "g.db").string();
  VNode* gallery = centre_->CreateGallery(nullptr, nullptr, source, db.c_str(), 0);
  RunQueued();
  ASSERT_TRUE(centre_->EncryptSnap(folder, "u", "p"));
  ASSERT_TRUE(centre_->EncryptSnap(gallery, "u", "p"));
  // An encrypted gallery's database is moved away just like a folder.
  EXPECT_FALSE(fs::exists(db));
  CSnapCenter::Destroy();
  centre_ = CSnapCenter::Instance();
  centre_->LoadAll();
  RunQueued();
  // After the restart, the folder and the database are each found by their own original place.
  for (const std::string& place : {(work_.path() / "p/sealed").string(), db}) {
    VNode* snap = centre_->FindSnapByPath(place.c_str());
    ASSERT_NE(snap, nullptr) << place;
    EXPECT_EQ(SnapGetState(snap), SNAP_ENCRYPTED);
    ASSERT_TRUE(centre_->DecryptSnap(snap, "u", "p")) << place;
    EXPECT_TRUE(fs::exists(place));
    EXPECT_EQ(ReadPicture(snap->child), Bytes(1500, 'a'));
    catalogue::ReleaseCachedSource(snap->file->source);
  }
}

TEST_F(SnapLockTest, RenamingAGroupCarriesItsEncryptedSnapAlong) {
  VNode* group = centre_->CreateGroup("trip");
  VNode* snap = FolderSnap("sealed", group);
  ASSERT_TRUE(centre_->EncryptSnap(snap, "u", "p"));
  // Renaming the group moves the encrypted catalogue into the new group's folder under Vmgr.
  ASSERT_TRUE(centre_->RenameSnap(group, "journey"));
  EXPECT_EQ(snap->file->path, Vmgr() + "/journey/sealed.snap");
  ASSERT_TRUE(centre_->DecryptSnap(snap, "u", "p"));
  VFile stored = Reread(snap->file);
  EXPECT_EQ(stored.state, SNAP_READY);
  VFile_Close(&stored);
}

TEST_F(SnapLockTest, HidingKeepsChangesThatWereOnlyInMemory) {
  VNode* snap = centre_->CreateSnap(MakeFolder("p/edit", {{"a.jpg", Bytes(1500, 'a')}, {"b.jpg", Bytes(1500, 'b')}}).c_str(),
                                    nullptr, Group("HDisk"));
  RunQueued();
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 2);
  VFile* list = centre_->root->file;
  // Marks a.jpg so that DeleteCheckedFiles removes it from the catalogue in memory.
  for (int i = 0; i < list->count; ++i)
    if (std::string(list->result_nodes[i]->name) == "a.jpg") list->result_nodes[i]->mark = MARK_CHECKED;
  ASSERT_EQ(centre_->DeleteCheckedFiles(snap), 1);
  // VFILE_DIRTY shows the delete has not been written to the catalogue file yet.
  ASSERT_TRUE(snap->file->flags & VFILE_DIRTY);

  std::vector<VNode*> handed;
  // Hiding hands the snap back through the callback for the caller to delete.
  ASSERT_NE(centre_->HideSnap("u", "p", snap, [&](VNode* n) { handed.push_back(n); }), nullptr);
  for (VNode* s : handed) ASSERT_TRUE(centre_->DeleteSnap(s));
  RunQueued();
  std::vector<VNode*> restored;
  ASSERT_NE(centre_->ShowSnap("u", "p", centre_->root, [&](VNode* n) { restored.push_back(n); }), nullptr);
  RunQueued();
  ASSERT_EQ(restored.size(), 1u);
  std::vector<std::string> names;
  for (VNode* c = restored[0]->child; c; c = c->next) names.push_back(c->name);
  // The restored snap lists only b.jpg, so the hide kept the unsaved delete.
  EXPECT_EQ(names, std::vector<std::string>{"b.jpg"});
}

// A catalogue holds its owner's verifier: whatever command rewrites or brings it back, it
// stays readable by its owner alone.
TEST_F(SnapLockTest, EveryCommandKeepsTheCatalogueFileOwnerOnly) {
  const auto mode_of = [](const std::string& path) {
    std::error_code ec;
    // Keeps only the permission bits, and the error code avoids a throw when the file is missing.
    return fs::status(path, ec).permissions() & fs::perms::all;
  };
  const struct {
    const char* command;
    std::function<VNode*(CSnapCenter*, VNode*)> run;  // the snap afterwards
  } cases[] = {
      {"rename", [](CSnapCenter* c, VNode* s) { return c->RenameSnap(s, "renamed") ? s : nullptr; }},
      {"lock and unlock", [](CSnapCenter* c, VNode* s) { return c->LockSnap(s) && c->UnLockSnap(s) ? s : nullptr; }},
      {"hide and show",
       [](CSnapCenter* c, VNode* s) -> VNode* {
         std::vector<VNode*> handed, restored;
         if (!c->HideSnap("u", "p", s, [&](VNode* n) { handed.push_back(n); })) return nullptr;
         for (VNode* n : handed) c->DeleteSnap(n);
         if (!c->ShowSnap("u", "p", c->root, [&](VNode* n) { restored.push_back(n); })) return nullptr;
         for (VNode* n : restored)
           if (n->kind == VNODE_SNAP || n->kind == VNODE_BUSY) return n;
         return nullptr;
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    VNode* snap = FolderSnap("mode" + std::to_string(n++));
    ASSERT_NE(snap, nullptr);
    // Before any command the catalogue is owner read and write only, 0600.
    ASSERT_EQ(mode_of(snap->file->path), fs::perms::owner_read | fs::perms::owner_write);
    VNode* after = c.run(centre_, snap);
    ASSERT_NE(after, nullptr);
    RunQueued();
    ASSERT_NE(after->file, nullptr);
    EXPECT_EQ(mode_of(after->file->path), fs::perms::owner_read | fs::perms::owner_write) << after->file->path;
  }
}

TEST_F(SnapLockTest, HiddenSnapsComeBackOnlyWithTheirOwnersTexts) {
  VNode* group = centre_->CreateGroup("trip");
  std::vector<VNode*> snaps = {FolderSnap("one", group), FolderSnap("two", group), FolderSnap("three", group)};
  std::vector<std::string> catalogues;
  for (VNode* s : snaps) catalogues.push_back(s->file->path);
  std::vector<VNode*> handed;
  // Hiding a group hides each of its three snaps and returns the group.
  ASSERT_EQ(centre_->HideSnap("bob", "pw", group, [&](VNode* n) { handed.push_back(n); }), group);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(centre_->hidden_count, 3);
  EXPECT_STREQ(centre_->hidden_node->name, "Hidden(3)");
  int covers = 0;
  for (VNode* c = centre_->hidden_node->child; c; c = c->next) ++covers;
  EXPECT_EQ(covers, 3);
  int containers = 0;
  // Each hidden snap gets one map container in the vault data folder.
  for (const auto& e : fs::directory_iterator(Vault_DataFolder()))
    if (IsMapFileName(e.path().filename().c_str())) ++containers;
  EXPECT_EQ(containers, 3);
  // The hidden node is refreshed once for the whole group.
  EXPECT_EQ(pushes_.Count(PUSH_REFRESH_ITEM, centre_->hidden_node), 1);

  // The view deletes what it was handed: its catalogue files go with the delete job.
  for (VNode* s : handed) ASSERT_TRUE(centre_->DeleteSnap(s));
  RunQueued();
  for (const std::string& c : catalogues) EXPECT_FALSE(fs::exists(c));

  // With a wrong password nothing is shown and all three stay hidden.
  EXPECT_EQ(centre_->ShowSnap("bob", "wrong", centre_->root, nullptr), nullptr);
  EXPECT_EQ(centre_->hidden_count, 3);

  std::vector<VNode*> restored;
  // With the right texts, each snap goes back to its group and its catalogue file is rewritten at
  // its old path.
  ASSERT_EQ(centre_->ShowSnap("bob", "pw", centre_->root, [&](VNode* n) { restored.push_back(n); }), centre_->root);
  EXPECT_EQ(restored.size(), 3u);
  EXPECT_EQ(centre_->hidden_count, 0);
  EXPECT_EQ(centre_->hidden_node->child, nullptr);
  for (const std::string& c : catalogues) EXPECT_TRUE(fs::exists(c));
  RunQueued();
  for (VNode* n : restored) {
    EXPECT_EQ(n->parent, group);
    EXPECT_EQ(SnapGetState(n), SNAP_READY);
  }
  // Every container was used up, so the map list is empty.
  EXPECT_EQ(MapList_Count(), 0);
}

// Hiding takes the catalogue file out of the group's folder as it puts the container in place,
// so no start finds the snap both shown and hidden.
TEST_F(SnapLockTest, HidingLeavesNoCatalogueAndAShowRightAfterItKeepsWhatItRestores) {
  VNode* group = centre_->CreateGroup("trip");
  VNode* snap = FolderSnap("once", group);
  const std::string catalogue = snap->file->path;
  std::vector<VNode*> handed;
  ASSERT_NE(centre_->HideSnap("u", "p", snap, [&](VNode* n) { handed.push_back(n); }), nullptr);
  // The catalogue is already gone when HideSnap returns, instead of being left for the delete job.
  EXPECT_FALSE(fs::exists(catalogue));
  std::vector<std::string> vault;
  for (const auto& e : fs::directory_iterator(Vault_DataFolder())) vault.push_back(e.path().filename().string());
  ASSERT_EQ(vault.size(), 1u);
  EXPECT_TRUE(IsMapFileName(vault[0].c_str())) << vault[0];

  // Shown again before the delete job has run: the restored catalogue takes the same path, and
  // the delete job of the hidden snap leaves it alone.
  for (VNode* n : handed) ASSERT_TRUE(centre_->DeleteSnap(n));
  std::vector<VNode*> restored;
  ASSERT_NE(centre_->ShowSnap("u", "p", group, [&](VNode* n) { restored.push_back(n); }), nullptr);
  RunQueued();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]->file->path, catalogue);
  EXPECT_TRUE(fs::exists(catalogue));
  EXPECT_EQ(SnapGetState(restored[0]), SNAP_READY);
  EXPECT_EQ(ReadPicture(restored[0]->child), Bytes(1500, 'a'));
}

// A kill inside a hide: with the container written under its pending name, the start finishes
// the hide when the catalogue file had gone, and undoes it when it had not.
TEST_F(SnapLockTest, AStartFinishesOrUndoesAHideThatWasCutShort) {
  for (bool catalogue_gone : {false, true}) {
    SCOPED_TRACE(catalogue_gone ? "catalogue removed" : "catalogue still there");
    VNode* group = centre_->CreateGroup("trip");
    VNode* snap = FolderSnap("cut", group);
    const std::string catalogue = snap->file->path;
    // The container name this loop writes by hand in the vault data folder.
    const std::string container = std::string(Vault_DataFolder()) + "/@1-2.map";
    ASSERT_EQ(MapFile_Write(catalogue.c_str(), "@1-2.map", "u@p"), 0);
    // Under its pending name, the container is as a hide cut short before it was put in place
    // would leave it.
    fs::rename(container, container + kMapPendingSuffix);
    if (catalogue_gone) fs::remove(catalogue);
    Restart();
    group = centre_->GroupNamed("trip");
    ASSERT_NE(group, nullptr);
    // With the catalogue gone, the start completes the hide and keeps the container under its
    // final name; otherwise it removes the pending container and the snap stays shown.
    EXPECT_EQ(SnapsIn(group), catalogue_gone ? 0 : 1);
    EXPECT_EQ(centre_->hidden_count, catalogue_gone ? 1 : 0);
    EXPECT_FALSE(fs::exists(container + kMapPendingSuffix));
    EXPECT_EQ(fs::exists(container), catalogue_gone);

    std::vector<VNode*> restored;
    // Showing brings back the hidden snap, or finds nothing when the hide was undone; either way
    // the group ends with one snap.
    centre_->ShowSnap("u", "p", group, [&](VNode* n) { restored.push_back(n); });
    RunQueued();
    EXPECT_EQ(SnapsIn(group), 1);
    // The group may hold another node ahead of the snap, so the first VNODE_SNAP child is the one
    // read.
    EXPECT_EQ(ReadPicture(group->child->kind == VNODE_SNAP ? group->child->child : group->child->next->child),
              Bytes(1500, 'a'));
    // Deleting the group lets the second round create trip again from nothing.
    ASSERT_TRUE(centre_->DeleteSnap(group));
    RunQueued();
  }
}

// A snap both shown and hidden (a hide cut short by an older version): showing the hidden one
// again makes no second snap of the same source in the group; the container stays hidden.
TEST_F(SnapLockTest, ShowingRefusesASecondSnapOfASourceTheGroupHolds) {
  VNode* group = centre_->CreateGroup("trip");
  VNode* snap = FolderSnap("twice", group);
  const std::string catalogue = snap->file->path;
  // The catalogue bytes are saved before the hide so they can be put back by hand.
  const std::string bytes = tess_test::TempDir::Read(catalogue);
  // The callback deletes the shown snap as soon as it is handed over.
  ASSERT_NE(centre_->HideSnap("u", "p", snap, [&](VNode* n) { centre_->DeleteSnap(n); }), nullptr);
  RunQueued();
  // The catalogue file back beside its container.
  std::ofstream(catalogue, std::ios::binary) << bytes;
  Restart();
  group = centre_->GroupNamed("trip");
  ASSERT_EQ(centre_->hidden_count, 1);

  // The show is refused because the group already holds a snap of that source.
  EXPECT_EQ(centre_->ShowSnap("u", "p", group, nullptr), nullptr);
  RunQueued();
  EXPECT_EQ(SnapsIn(group), 1);
  EXPECT_EQ(centre_->hidden_count, 1);
  int catalogues = 0;
  for (const auto& e : fs::directory_iterator(fs::path(catalogue).parent_path())) catalogues += IsSnapFileName(e.path().filename().c_str());
  // The group's folder ends with just the one catalogue file.
  EXPECT_EQ(catalogues, 1);
}

TEST_F(SnapLockTest, ShowingIntoAMissingGroupCreatesIt) {
  VNode* group = centre_->CreateGroup("gone");
  VNode* snap = FolderSnap("s", group);
  ASSERT_NE(centre_->HideSnap("u", "p", snap, nullptr), nullptr);
  // Deleting the group removes it, so the hidden snap's group no longer exists.
  ASSERT_TRUE(centre_->DeleteSnap(group));
  RunQueued();
  ASSERT_EQ(centre_->GroupNamed("gone"), nullptr);
  std::vector<VNode*> restored;
  ASSERT_NE(centre_->ShowSnap("u", "p", centre_->root, [&](VNode* n) { restored.push_back(n); }), nullptr);
  // The callback gets the recreated group first and then the snap inside it.
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0], centre_->GroupNamed("gone"));
  EXPECT_EQ(restored[1]->parent, restored[0]);
}

}  // namespace
