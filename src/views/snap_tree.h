#pragma once
// The catalogue tree of the left panel: the snap centre's root, groups, snaps and folders as
// tree items, the current file list served to the thumbnail list, the snap centre's change
// notices, the catalogue commands of the signal bus, and the snap worker that runs the
// centre's queued jobs one at a time.
//
// Threads: the tree and its items belong to the user-interface thread. The snap worker (its
// own loop thread) runs the jobs and touches no item and no field of the tree: everything it
// has to say (job start and end, progress, status texts, pushes of the snap centre) reaches
// the tree as a SnapTreeEvent posted to the tree's window. The tree reads a snap's own fields
// only while the snap centre says the snap is not busy (the centre's lock orders that read
// after the job's last write).
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sigc++/sigc++.h>

#include "catalogue/push_messager.h"
#include "netenginer/message_loop.h"
#include "platform/ui/tree_ex.h"
#include "platform/ui/iterators.h"
#include "views/tree_event.h"

class CSnapCenter;
class UILooper;

// Whoever reads the tree's file list on another thread (the thumbnail worker): the tree holds
// it off while a command changes the list under it.
class IListReader {
 public:
  virtual ~IListReader() = default;
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;
};

// The toolkit timer of the tree that asks the idle worker to compact the pools.
inline constexpr DuiLib::UINT kSnapTreeIdleTimer = 100;
inline constexpr DuiLib::UINT kSnapTreeIdleMs = 5000;

// Messages of the snap worker.
inline constexpr std::uint32_t kSnapMsgTakeWork = 0;
inline constexpr std::uint32_t kSnapMsgIdleCheck = 6;

// The tree menu's commands, in the order of the enable bytes.
enum TreeMenuCommand {
  kMenuSearchAll, kMenuSearch, kMenuCreateSnap, kMenuCreateGallery, kMenuImportGallery,
  kMenuImportArchive, kMenuCreateGroup, kMenuLockSnap, kMenuUnLockSnap, kMenuHideSnap,
  kMenuShowSnap, kMenuUpdateSnap, kMenuDeleteSnap, kMenuRenameSnap, kMenuReport,
  kMenuRedirectSnap, kMenuCommands
};

class CSnapTree : public DuiLib::CTreeExUI,
                  public DuiLib::IListCallbackUI,
                  public UIHandler,
                  public DuiLib::IFileIterator,
                  public IPushMessager,
                  public sigc::trackable {
 public:
  CSnapTree();
  ~CSnapTree() override;
  const char* GetClass() const override { return "SnapTree"; }

  // Starts the worker (it takes the jobs LoadAll queued), the idle timer and the item events.
  // Called once the tree belongs to its window.
  void Init();
  void DoEvent(DuiLib::TEventUI& event) override;
  void OnUserEvent(DuiLib::WPARAM wParam) override;

  void GetItemText(DuiLib::CTreeItemUI* item, DuiLib::CTreeExHelper& row) override;
  void GetItemImage(DuiLib::CTreeItemUI* item, DuiLib::CTreeExHelper& row, bool selected) override;
  int IconOf(DuiLib::CTreeItemUI* item);

  // The snap worker's messages (worker thread).
  int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) override;

  // The current file list.
  const char* GetName(int i) override;
  // Per-thread storage, valid until the calling thread asks again.
  const char* GetPath(int i) override;
  int64_t GetSize(int i) override;
  int FindNext(const char* text, int from) override;
  int Load(VNode* node, int option) override;
  int Sort(const SortSpec& spec) override;
  bool IsReadOnly() override;
  bool IsChecked(int i) override;
  void SetChecked(int i, bool checked) override;
  // The reader to hold off while the list changes (null: none).
  void SetReader(IListReader* reader) { reader_ = reader; }

  // The snap centre's notices, from any thread.
  int push(int code, uintptr_t argument, void* object) override;

  // Hands the worker's changes of the shared upper tree (counts, gallery entries) to the
  // tree's thread as events; false on that thread, which does them at once.
  bool HandOffRecount();
  bool HandOffGallery(VNode* snap);

  // Asks the worker to take the queued jobs (at most one such message waits at a time).
  void KickWorker();
  // What a right click on `item` enables, in TreeMenuCommand order; false when it opens no menu.
  bool MenuBytes(DuiLib::CTreeItemUI* item, uint8_t bytes[kMenuCommands]);
  // Shows the picture or folder at `path` (any snap's) in the file manager.
  static void OpenInExplorer(const char* path);

  // The program's one tree, or null (user-interface thread).
  static CSnapTree* Current();
  // Writes back every changed catalogue that no job holds, the program running on (a desktop
  // session's save request, an end the program does not choose): no box; each catalogue that
  // could not be written is named on the standard error stream and in the log, and stays
  // changed. How many could not be written.
  int WriteBackQuietly();

  DuiLib::CTreeItemUI* ItemOf(const VNode* node) const;
  VNode* NodeOf(const DuiLib::CTreeItemUI* item) const;
  DuiLib::CTreeItemUI* RootItem() const { return root_item_; }
  DuiLib::CTreeItemUI* SearchItem() const { return search_item_; }
  DuiLib::CTreeItemUI* DownloadsItem() const { return downloads_item_; }
  DuiLib::CTreeItemUI* HiddenItem() const { return hidden_item_; }
  int Count() const { return count_; }
  // True while an event the worker posted (or is about to post, a kick's closing status
  // included) has not been handled.
  bool EventsPending() const { return posted_.load() != handled_.load(); }
  uint64_t TotalSize() const { return total_; }

 private:
  void BuildTree();
  void AddNodeItems(VNode* node, DuiLib::CTreeItemUI* parent);
  void ConnectSignals();
  void ConnectSnapCommands();
  void ConnectSearchCommands();
  void ConnectLockCommands();
  void ConnectPictureCommands();
  void ConnectLinkCommands();
  void ConnectProgress();
  void OnRightClick(DuiLib::CTreeItemUI* item, DuiLib::LPARAM point);
  void OnSelect(DuiLib::CTreeItemUI* before, DuiLib::CTreeItemUI* now);
  int PushOnUiThread(int code, uintptr_t argument, void* object);
  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }
  VNode* Entry(int i) const;
  bool IsSpecialItem(const DuiLib::CTreeItemUI* item) const;

  // Worker side (snap_tree_worker.cc).
  void TakeWork();
  void RunJob(VNode* node);
  // Gives a finished job's node back its kind and ends the job (the tree's thread).
  void EndJob(SnapTreeEvent& event);
  // Shows the selected node's list again when it lies at or below the node of a job that ended.
  void ShowListIfBelow(VNode* job_node);
  void IdleCheck();
  // `counted`: the event was counted as posted before (so that it is never missed).
  void PostEvent(std::unique_ptr<SnapTreeEvent> event, bool counted = false);
  // False when the kind has no text to post.
  bool PostWorkStatus(const VNode* node, int kind, bool counted = false);
  void EmitSnapInfo(const char* text);
  void HandleEvent(SnapTreeEvent& event);
  void OnPostBegLoadItem(DuiLib::CTreeItemUI* item) override;
  // The tree's own end of a load, with the event that carried it; the toolkit's one-argument
  // form stays the base's.
  using DuiLib::CTreeExUI::OnPostEndLoadItem;
  void OnPostEndLoadItem(DuiLib::CTreeItemUI* item, SnapTreeEvent& event);

  // Commands (snap_tree_commands.cc).
  DuiLib::CTreeItemUI* InsertNodeItem(VNode* node);
  // Hands the node to the centre for deletion and drops its item; the item's parent, or null.
  DuiLib::CTreeItemUI* DeleteNodeAndItem(VNode* node, bool* deleted, bool keep_file = false);
  // Writes back what a command changed, then tells `result` in a box (none when it is empty and
  // all was written); a catalogue that could not be written is said in the same box, and named
  // as WriteBackQuietly names it. The box comes only after the write, so that nothing the box
  // reports is lost while it is open.
  void WriteBackAndTell(const std::string& result);
  // Names each of `paths` on the standard error stream and in the log: catalogues whose
  // changes could not be written, `fate` saying what becomes of them.
  static void SayUnwritten(const std::vector<std::string>& paths, const char* fate);
  void DeleteSnaps(DuiLib::CTreeItemUI* item);
  void UpdateSnaps(DuiLib::CTreeItemUI* item);
  VNode* ImportPaths(const char* paths, bool gallery);
  void CreateSnapIn(VNode* group, const char* folder, const char* name);
  void SelectAndShow(DuiLib::CTreeItemUI* item);
  // Lists the shown node again (the search results and downloads keep their list).
  void ShowListAgain();

  // Runs `change` with the list's reader held off.
  template <typename F>
  auto WhileListHeld(F change) {
    if (reader_) reader_->PauseReading();
    auto result = change();
    if (reader_) reader_->ResumeReading();
    return result;
  }

  CSnapCenter* centre_ = nullptr;
  IListReader* reader_ = nullptr;
  // The signal connections: slots capture the tree, so they end with it.
  std::vector<sigc::connection> connections_;
  std::unique_ptr<UILooper> worker_;
  std::atomic<bool> kick_waiting_{false};
  std::atomic<bool> idle_waiting_{false};
  std::atomic<bool> recount_waiting_{false};
  std::atomic<DuiLib::HWND> hwnd_{0};
  std::atomic<uint64_t> posted_{0};
  std::atomic<uint64_t> handled_{0};
  std::thread::id ui_thread_;
  bool started_ = false;

  // The current list, copied from the root catalogue's result list by Load.
  int count_ = 0;
  std::vector<uint32_t> order_;
  std::vector<VNode*> entries_;
  uint64_t total_ = 0;

  DuiLib::CTreeItemUI* root_item_ = nullptr;
  DuiLib::CTreeItemUI* search_item_ = nullptr;
  DuiLib::CTreeItemUI* downloads_item_ = nullptr;
  DuiLib::CTreeItemUI* hidden_item_ = nullptr;
  bool right_clicked_ = false;
  // Nodes whose item is gone and whose delete job is queued: their late events are dropped.
  std::unordered_set<const VNode*> dropped_;
  // The item a job is filling, and its progress.
  DuiLib::CTreeItemUI* loading_item_ = nullptr;
  int loading_percent_ = -1;
};
