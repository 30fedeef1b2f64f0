// Commands of the snap centre cut short by a kill at every one of their file calls, and the
// order in which they make their names durable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/vault.h"
#include "platform/os/app_folders.h"
#include "platform/os/atomic_file.h"
#include "snap_centre_fixture.h"
#include "support/io_shim/io_shim.h"

namespace {

using snap_test::SnapCentreTest;
namespace fs = std::filesystem;
using tess_test::io_shim::Call;

class CutShortTest : public SnapCentreTest {
 protected:
  // A new data folder of its own for one round, with the centre started on it.
  std::string NewRun(size_t n) {
    const fs::path run = data_.path() / ("run" + std::to_string(n));
    fs::create_directories(run / "data");
    UseDataFolder((run / "data").string());
    Restart();
    return run.string();
  }
  // The program ended and started again over the same data folder; the start removes the temp
  // files that writes cut short left.
  void Restart() {
    tess::RemoveStaleTempFiles(DataFolder(), true);
    CSnapCenter::Destroy();
    MapList_Free();
    centre_ = CSnapCenter::Instance();
    centre_->LoadAll();
    RunQueued();
  }
  // Runs `step` in a child process that a kill ends at its `n`-th file call under `folder`.
  // True when the step ran to its end before that.
  static bool RunKilledAt(const std::string& folder, size_t n, const std::function<void()>& step) {
    const pid_t child = fork();
    if (child == 0) {
      tess_test::io_shim::Watch watch(folder);
      watch.KillAtCall(n);
      step();
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
  }
  VNode* SnapOf(const std::string& folder, VNode* group) {
    VNode* snap = centre_->CreateSnap(folder.c_str(), nullptr, group);
    EXPECT_NE(snap, nullptr);
    RunQueued();
    return snap;
  }
  static std::string Read(VNode* file) {
    ByteBuffer buffer;
    size_t count = 0;
    if (!catalogue::LoadFileBytes(catalogue::SnapNodePath(file, true), buffer, count)) return {};
    return std::string(reinterpret_cast<char*>(buffer.data.get()), count);
  }
  // The bytes of every picture the snap's catalogue names, sorted; a picture that cannot be
  // read gives an empty text.
  static std::vector<std::string> Contents(VNode* snap) {
    std::vector<std::string> out;
    for (VNode* n = VNode_NextPreOrder(snap, snap, nullptr); n; n = VNode_NextPreOrder(n, snap, nullptr))
      if (n->kind == VNODE_FILE) out.push_back(Read(n));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".rename") != std::string::npos || name.find(kMapShowSuffix) != std::string::npos ||
          name.find(kMapPendingSuffix) != std::string::npos || name.find("[(broken)]") != std::string::npos ||
          name.rfind(".tess-", 0) == 0)
        names.push_back(name);
    }
    return names;
  }
};

// However a show is cut short, the next start has the snap shown (its catalogue whole, and no
// longer counted hidden) or still hidden; never a cut catalogue set aside as broken, never both.
TEST_F(CutShortTest, AShowKilledAtAnyStepLeavesTheSnapShownOrHidden) {
  const std::string pictures = MakeFolder("shown", {{"a.jpg", Bytes(1500, 'a')}, {"b.jpg", Bytes(900, 'b')}});
  int shown_rounds = 0;
  for (size_t n = 1;; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    const std::string run = NewRun(n);
    VNode* group = centre_->CreateGroup("trip");
    ASSERT_NE(centre_->HideSnap("u", "p", SnapOf(pictures, group), [&](VNode* s) { centre_->DeleteSnap(s); }), nullptr);
    RunQueued();
    const bool done = RunKilledAt(run, n, [&] { centre_->ShowSnap("u", "p", centre_->GroupNamed("trip"), nullptr); });
    Restart();
    group = centre_->GroupNamed("trip");
    ASSERT_NE(group, nullptr);
    int shown = 0;
    for (VNode* c = group->child; c; c = c->next) {
      if (c->kind != VNODE_SNAP) continue;
      ++shown;
      EXPECT_EQ(SnapGetState(c), SNAP_READY);
      EXPECT_EQ(Contents(c), (std::vector<std::string>{Bytes(1500, 'a'), Bytes(900, 'b')}));
    }
    EXPECT_EQ(shown + centre_->hidden_count, 1);
    EXPECT_EQ(Leftovers(run), std::vector<std::string>{});
    shown_rounds += shown;
    if (done) {
      EXPECT_EQ(shown, 1);
      break;
    }
  }
  EXPECT_GT(shown_rounds, 1);  // some kills came after the catalogue was in place
}

// However a rename pass is cut short, before or after the catalogue is written back, the next
// start reads every catalogued picture without an update. The second rule moves a chain of
// names (xx to xxxx, then x to xx), which only comes apart in the order it was made.
TEST_F(CutShortTest, ARenameKilledAtAnyStepLeavesEveryCataloguedPictureReadable) {
  const struct {
    const char* rule;
    std::vector<std::string> names;
    bool descending;  // the list in reverse name order
    std::vector<std::string> renamed;
  } cases[] = {
      {"number=(1,3)", {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg", "p7.jpg"}, false,
       {"001.jpg", "002.jpg", "003.jpg", "004.jpg", "005.jpg", "006.jpg", "007.jpg", "008.jpg"}},
      {"replace=(x,xx)", {"x.jpg", "xx.jpg", "xxx.jpg"}, true, {"xx.jpg", "xxxx.jpg", "xxxxxx.jpg"}},
  };
  size_t round = 0;
  for (const auto& c : cases) {
    for (size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.rule) + ", killed at call " + std::to_string(n));
      const std::string run = NewRun(++round);
      // The pictures lie inside the run's folder, under the watch with the catalogues.
      const std::string pictures = run + "/pics";
      std::vector<std::string> before;
      for (size_t i = 0; i < c.names.size(); ++i) {
        before.push_back(Bytes(100 + i, static_cast<char>('a' + i)));
        data_.Write(fs::relative(pictures + "/" + c.names[i], data_.path()).string(), before.back());
      }
      VNode* snap = SnapOf(pictures, Group("HDisk"));
      VFile* list = centre_->root->file;
      ASSERT_EQ(centre_->ListFiles(nullptr, snap), static_cast<int>(c.names.size()));
      if (c.descending) {
        ASSERT_EQ(VFile_Sort(list, SortSpec_Parse("name=(+1)"), false), 0);
        ASSERT_EQ(VFile_Sort(list, SortSpec_Parse("name=(+1)"), true), 0);
      }
      for (int i = 0; i < list->count; ++i) list->result_nodes[i]->mark = MARK_CHECKED;
      const bool done = RunKilledAt(run, n, [&] {
        VFile_Rename(list, RenameRule_Parse(c.rule), MARK_CHECKED);
        VFile_SaveDirty(snap);
      });
      Restart();
      snap = centre_->FindSnapByPath(pictures.c_str());
      ASSERT_NE(snap, nullptr);
      std::sort(before.begin(), before.end());
      EXPECT_EQ(Contents(snap), before);
      EXPECT_EQ(Leftovers(run), std::vector<std::string>{});
      if (done) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(pictures)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.renamed);
        break;
      }
    }
  }
}

// The index of the first call from `from` on that satisfies `is`, or the number of calls when
// none does.
size_t IndexOf(const std::vector<Call>& calls, const std::function<bool(const Call&)>& is, size_t from = 0) {
  return static_cast<size_t>(std::find_if(calls.begin() + static_cast<ptrdiff_t>(std::min(from, calls.size())), calls.end(), is) -
                             calls.begin());
}
std::function<bool(const Call&)> RenameTo(const std::string& path) {
  return [path](const Call& c) { return c.op == "rename" && c.to == path; };
}
std::function<bool(const Call&)> RenameFrom(const std::string& path) {
  return [path](const Call& c) { return c.op == "rename" && c.path == path; };
}
std::function<bool(const Call&)> SyncOf(const std::string& path) {
  return [path](const Call& c) { return c.op == "fsync" && c.path == path; };
}

// A power cut keeps what was synced. A rename pass puts its record on disk before the first
// picture moves, and the new names of the pictures before the catalogue that names them.
TEST_F(CutShortTest, ARenameSyncsItsRecordBeforeTheMovesAndTheMovesBeforeTheCatalogue) {
  const std::string pictures = (data_.path() / "order").string();
  data_.Write("order/a.jpg", Bytes(100, 'a'));
  data_.Write("order/b.jpg", Bytes(100, 'b'));
  centre_->LoadAll();
  VNode* snap = SnapOf(pictures, Group("HDisk"));
  VFile* list = centre_->root->file;
  ASSERT_EQ(centre_->ListFiles(nullptr, snap), 2);
  const std::string catalogue = snap->file->path;
  const std::string group_folder = fs::path(catalogue).parent_path().string();
  const std::string record =
      Vmgr() + "/" + fs::path(group_folder).filename().string() + "\\" + fs::path(catalogue).filename().string() + ".rename";
  tess_test::io_shim::Watch watch(data_.str());
  ASSERT_EQ(VFile_Rename(list, RenameRule_Parse("insert=(0,n_)"), -1), 2);
  ASSERT_EQ(VFile_SaveDirty(snap), 0);
  EXPECT_FALSE(fs::exists(record));
  const std::vector<Call> calls = watch.calls();
  const size_t recorded = IndexOf(calls, RenameTo(record));
  ASSERT_LT(recorded, calls.size());
  const size_t record_synced = IndexOf(calls, SyncOf(Vmgr()), recorded);
  const size_t first_move = std::min(IndexOf(calls, RenameTo(pictures + "/n_a.jpg")), IndexOf(calls, RenameTo(pictures + "/n_b.jpg")));
  const size_t last_move = std::max(IndexOf(calls, RenameTo(pictures + "/n_a.jpg")), IndexOf(calls, RenameTo(pictures + "/n_b.jpg")));
  const size_t moves_synced = IndexOf(calls, SyncOf(pictures), last_move);
  const size_t written = IndexOf(calls, RenameTo(catalogue));
  ASSERT_LT(written, calls.size());
  EXPECT_LT(recorded, record_synced);
  EXPECT_LT(record_synced, first_move);
  EXPECT_LT(moves_synced, written);
}

// Locking and unlocking sync both folders of the move before the catalogue's header says where
// the source lies.
TEST_F(CutShortTest, LockAndUnlockSyncTheMoveBeforeTheHeader) {
  const std::string source = (data_.path() / "box").string();
  data_.Write("box/a.jpg", Bytes(100, 'a'));
  centre_->LoadAll();
  VNode* snap = SnapOf(source, Group("HDisk"));
  const std::string inner = fs::path(Vault_PlaceFor(source.c_str())).parent_path().string();
  const struct {
    const char* command;
    std::function<bool()> run;
    std::function<bool(const Call&)> move;
  } cases[] = {
      {"lock", [&] { return centre_->LockSnap(snap); }, RenameFrom(source)},
      {"unlock", [&] { return centre_->UnLockSnap(snap); }, RenameTo(source)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    tess_test::io_shim::Watch watch(data_.str());
    ASSERT_TRUE(c.run());
    const std::vector<Call> calls = watch.calls();
    const size_t moved = IndexOf(calls, c.move);
    const size_t header = IndexOf(calls, RenameTo(snap->file->path), moved);
    ASSERT_LT(header, calls.size());
    EXPECT_LT(IndexOf(calls, SyncOf(data_.str()), moved), header);
    EXPECT_LT(IndexOf(calls, SyncOf(inner), moved), header);
  }
}

// A show writes its record, then the catalogue beside it under a temp name and renames it into
// place, and removes the container only once that name is on disk.
TEST_F(CutShortTest, AShowPlacesTheWholeCatalogueBeforeTheContainerGoes) {
  centre_->LoadAll();
  data_.Write("shown/a.jpg", Bytes(100, 'a'));
  VNode* group = centre_->CreateGroup("trip");
  VNode* snap = SnapOf((data_.path() / "shown").string(), group);
  const std::string catalogue = snap->file->path;
  ASSERT_NE(centre_->HideSnap("u", "p", snap, [&](VNode* s) { centre_->DeleteSnap(s); }), nullptr);
  RunQueued();
  const std::string vault = Vault_DataFolder();
  std::string container;
  for (const auto& e : fs::directory_iterator(vault)) container = e.path().string();
  tess_test::io_shim::Watch watch(data_.str());
  ASSERT_NE(centre_->ShowSnap("u", "p", group, nullptr), nullptr);
  EXPECT_FALSE(fs::exists(container));
  EXPECT_TRUE(fs::is_empty(vault));
  const std::vector<Call> calls = watch.calls();
  const size_t recorded = IndexOf(calls, RenameTo(container + kMapShowSuffix));
  const size_t record_synced = IndexOf(calls, SyncOf(vault), recorded);
  const size_t placed = IndexOf(calls, RenameTo(catalogue));
  const size_t place_synced = IndexOf(calls, SyncOf(fs::path(catalogue).parent_path().string()), placed);
  const size_t container_gone = IndexOf(calls, SyncOf(vault), place_synced);
  ASSERT_LT(container_gone, calls.size());
  EXPECT_LT(recorded, record_synced);
  EXPECT_LT(record_synced, placed);
  const size_t file_synced = IndexOf(calls, [&](const Call& c) { return c.op == "fsync" && calls[placed].path == c.path; });
  EXPECT_LT(file_synced, placed);
  for (const Call& c : calls) EXPECT_NE(c.path, catalogue) << c.op;  // never written in place
}

}  // namespace
