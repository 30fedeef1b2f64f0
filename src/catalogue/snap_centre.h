#pragma once
// The snap centre: the one catalogue tree of the program (root, groups, snaps, the four special
// nodes and the gallery entries), the work queue its snap worker runs, the commands the views
// give it, the downloads ring, locking and hiding of snaps and the duplicate search.
//
// Threads: created and commanded on the user-interface thread; the snap worker runs the queued
// jobs (snap_work.h). The work queue and the record of busy nodes are shared under `lock`. A
// node queued for a job is busy (kind 3) until its job has ended, and so is every snap the job
// reads besides it (the source of a gallery, the snaps of a duplicate search or conversion);
// every command refuses a busy snap. Pushes to the listener come from both threads. The stop
// flag is set by the user-interface thread and read by the worker.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"
#include "catalogue/push_messager.h"
#include "platform/os/atomic_file.h"

enum SnapWorkKind : uint32_t {
  SNAPWORK_LOAD = 1,
  SNAPWORK_FILL_DATABASE = 2,
  SNAPWORK_BUILD_FROM_FOLDER = 3,
  SNAPWORK_DELETE = 4,
  SNAPWORK_FIND_DUPLICATES = 5,
  SNAPWORK_CONVERT = 6,
  SNAPWORK_LIST_ARCHIVE = 7,
};

// Result-view states.
enum ResultViewState : int { RESULT_IDLE = 0, RESULT_DUPLICATES = 1, RESULT_CONVERT = 2 };

// Walk operations.
enum SnapWalkOp : int {
  SnapWalk_Delete = 1,
  SnapWalk_Update = 2,
  SnapWalk_Loaded = 3,
  SnapWalk_AnySnap = 4,
  SnapWalk_BusySnap = 7,
  SnapWalk_Collect = 8,
};
using SnapWalkFn = void (*)(void* context, VNode* node);

constexpr int kDownloadRingSlots = 100;

struct DownloadRing {
  VNode* slots[kDownloadRingSlots] = {};
  int read = 0;
  int write = 0;
  int count = 0;
  bool empty = true;
};

// One group of identical files found by the duplicate job.
struct DuplicateNodeGroup {
  VNode* first = nullptr;
  std::vector<VNode*> members;
};

// Converts the picture at `path` into the target type (0 JPEG, 1 BMP) beside it and returns the
// new path, empty when it did not. The imaging layer (or a test) installs it.
using SnapConvertFn = std::string (*)(int target, const std::string& path);

// Hands a node to the view: one that hiding removed from sight (the view deletes it) or one
// that showing restored (the view adds its item).
using SnapViewFn = std::function<void(VNode*)>;

class CSnapCenter {
 public:
  static CSnapCenter* Instance();
  // Frees the tree and the centre (application shutdown; tests between cases).
  static void Destroy();

  VNode* LoadAll();
  int ListFiles(const SearchSpec* query, VNode* node);
  int RefreshSpecialNode(VNode* node);
  int Walk(VNode* node, int op, void* context, SnapWalkFn callback);
  VNode* FindSnapByPath(const char* path);
  VNode* AddGalleryEntry(VNode* snap);
  void RemoveGalleryEntry(VNode* snap);
  void RefreshGallery(VNode* snap, bool notify);
  void RefreshGalleries();
  // The listener's result, 0 without a listener.
  int Push(int code, uintptr_t argument, void* object);
  // The group of `name` below the root (whole name), or null.
  VNode* GroupNamed(const char* name);

  // Work queue.
  void QueueWork(VNode* node);
  VNode* NextWork();
  size_t QueuedWork();
  // Makes `node` busy with job `kind` and queues it.
  void QueueJob(VNode* node, uint32_t kind);
  // Keeps `snap` busy while the job of `job_node` is queued or runs: the job reads it.
  void HoldForJob(const VNode* job_node, const VNode* snap);
  // Ends the job of `job_node`: it and the snaps it read are no longer busy (the snap worker,
  // once the job has finished with them).
  void ReleaseJob(const VNode* job_node);
  // True when `node` or a node above it is held by a queued or running job.
  bool HeldByJob(const VNode* node);
  // One compaction step of the node and name pools while the tree is idle: the chunks freed.
  static int CompactNodes();
  // Drops every node at or below `top` (and the gallery entries of its snaps) from the result
  // lists and the pending search, before a command frees them.
  void ForgetNodesBelow(const VNode* top);

  // Commands (snap_ops.cc).
  VNode* CreateGroup(const char* name);
  // `catalogue_path`: the file the new snap's catalogue is written over once its job has built
  // it (an update keeps its snap's old file until then); null: a new file in the group's folder.
  VNode* CreateSnap(const char* folder, const char* name, VNode* group, const char* catalogue_path = nullptr);
  VNode* CreateGallery(const char* user, const char* password, VNode* source, const char* db_path,
                       int files_per_folder);
  VNode* ImportGallery(const char* db_path);
  VNode* ImportArchive(const char* archive_path);
  VNode* AddSnapFile(const char* catalogue_path);
  bool RenameSnap(VNode* node, const char* new_name);
  bool RedirectSnap(VNode* node, const char* mount_point);
  // False (nothing changed) for a busy node or one without a catalogue. With `keep_file` a
  // snap's catalogue file stays on disk (a new snap of the same source takes it over).
  bool DeleteSnap(VNode* node, bool keep_file = false);
  // Deletes the checked files of the current list: the number deleted, -(failures) when some
  // could not be, 0 when none was; `deleted` (when given) gets the number deleted in every case.
  int DeleteCheckedFiles(VNode* node, int* deleted = nullptr);
  void AddDownloaded(const char* path, int64_t size);
  void ClearDownloads();
  VNode* StartFormatConvert(int target);
  void FinishFormatConvert(bool delete_sources);
  // A file the program wrote inside a ready folder snap's folder becomes a file of that snap
  // (its folders too, where missing); the snap is marked to be written. False when no snap
  // catalogues that place.
  bool CatalogueWrittenFile(const std::string& path);
  // Writes back the catalogue of every changed snap that no job holds, keeping the marks of its
  // files (the checks of the list). Returns how many could not be written; they stay changed.
  int SaveChangedSnaps();
  void SetConverter(SnapConvertFn convert) { converter = convert; }

  // Duplicate search (snap_duplicates.cc).
  VNode* StartDuplicateFind(VNode* node);
  void CollectDuplicates();

  // Locked and hidden snaps (snap_lock.cc).
  bool LockSnap(VNode* node);
  bool UnLockSnap(VNode* node);
  bool EncryptSnap(VNode* node, const char* user, const char* password);
  bool DecryptSnap(VNode* node, const char* user, const char* password);
  VNode* HideSnap(const char* user, const char* password, VNode* node, const SnapViewFn& view);
  VNode* ShowSnap(const char* user, const char* password, VNode* node, const SnapViewFn& view);
  void AddHiddenCover();
  void RemoveHiddenCover();

  VNode* root = nullptr;
  VNode* search_node = nullptr;
  VNode* downloads_node = nullptr;
  VNode* spare_node = nullptr;
  VNode* hidden_node = nullptr;
  std::atomic<uint32_t> stop{0};
  IPushMessager* listener = nullptr;
  std::mutex lock;

  // Process-wide state of the centre.
  std::deque<VNode*> queue;  // under `lock`
  // (job node, node the job holds busy): its own node and the snaps it reads; under `lock`.
  std::vector<std::pair<const VNode*, const VNode*>> held;
  DownloadRing ring;
  int32_t download_count = 0;
  int64_t download_total = 0;
  VNode* pending_node = nullptr;
  SearchSpec pending_query;
  int last_search_count = 0;
  int hidden_count = 0;
  int hidden_number = 0;
  int gallery_count = 0;
  VNode* result_view = nullptr;
  int result_state = RESULT_IDLE;
  int convert_target = 0;
  std::vector<DuplicateNodeGroup> duplicate_groups;
  std::vector<VNode*> hide_collection;
  SnapConvertFn converter = nullptr;
  // Called (outside the lock) after a node was queued: the snap worker's kick.
  std::function<void()> wake;
  // A gallery refresh asked for on a thread that must not change the gallery entries (the
  // snap worker): when set and it takes the snap, the view refreshes it later on its own thread.
  std::function<bool(VNode* snap)> gallery_hand_off;

 private:
  CSnapCenter();
  ~CSnapCenter();
  void FreeTree();
};

// True when `node` or a node above it is queued for a job or read by one: commands refuse it.
// An encrypted snap (kind 3 without a job) is not busy. Safe while the worker runs the job: the
// centre's lock decides before any field the job changes is read.
bool SnapIsBusy(const VNode* node);
// True when any entry of the result list of `list` is busy.
bool SnapListHasBusy(const VFile* list);
// The same, and for the root and groups also any node below them.
bool SnapIsBusyTree(const VNode* node);
// Makes `nodes` the result list of `owner` (order: identity). Returns the count.
int SnapSetResultList(VFile* owner, const std::vector<VNode*>& nodes, uint64_t total);
bool IsSnapFileName(const char* name);
// The names of the ".snap" files of a group's folder, the one written last first: a group lists
// its newest catalogue first at the next start. Returns how many were added.
int ListSnapFilesByTime(std::vector<std::string>* names, const char* folder);
int SnapFindNext(char* pattern, int current);
SnapState SnapGetState(const VNode* node);
bool IsSnapUnusable(VNode* node);
bool IsVirtualSnap(const VNode* node);
bool IsFixedCategory(const VNode* node);
VNode* SnapPickCover(VNode* snap);
const char* SnapTagText(const VFile* catalogue, const VNode* snap);
// "%s(%d)" of a special node's text and a number, into its name.
void SnapLabelSpecial(VNode* node, const char* word, int number);
// The general text of a word ("GPL\<word>"); the word itself when the table lacks it.
const char* SnapText(const char* word);

// Helpers of the commands (snap_ops.cc).
// The name of a new snap of `source` in `group` (a folder's whole name, a container's file name
// without its extension, or `name` when given), made unique among the group's children; null
// when the group already holds a snap of that source.
const char* SnapUniqueChildName(VNode* group, const char* source, const char* name, char* text,
                                bool is_virtual);
// True for a name whose extension is that of a picture format (PictureTypeByExtension).
bool IsPictureFile(const char* name);
// Writes a new file at `path`, or beside it under a free name, with `mode` less the umask, through
// the durable writer: a kill or a failure leaves the whole file or none, and never replaces one.
const char* WriteFileUnique(const char* path, const void* bytes, size_t length,
                            const char** created_folder, mode_t mode = tess::kPublicFileMode);
// The name WriteFileUnique would give a new file at `path` now; empty when none is free.
std::string FreeFileName(const std::string& path);
void StrLowerAscii(char* text);
// `written` (when given) gets the path of every file made.
int CopyCheckedFiles(VFile* catalogue, const char* folder, std::vector<std::string>* written = nullptr);
bool ImportHelpDatabase(const char* db_path);
int DownloadRing_Next(DownloadRing* ring);
// A name a user typed for a group or snap: not empty, at most 63 bytes, no '/', no control
// characters, not "." or "..".
bool IsUsableSnapName(const char* name);

