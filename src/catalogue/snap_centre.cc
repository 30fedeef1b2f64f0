/*
 * Builds and keeps the snap tree. The root holds four special groups (search, downloads, spare,
 * hidden), one group per subfolder of the vmgr folder with a snap node per ".snap" catalogue, and
 * a root-level gallery entry per snap whose twin sits in the snap's group. LoadAll builds the tree
 * once and queues a load job per snap. Worker jobs record the snaps they hold under `lock`, and
 * the busy checks read that record. Walk applies operations to the snaps below a node, and changes
 * reach the view through Push. FreeTree frees entries before the catalogue tree, because a root
 * entry's child field points at its twin.
 */
#include "catalogue/snap_centre.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <system_error>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/map_container.h"
#include "platform/toolkit/overlay_pictures.h"
#include "catalogue/vault.h"
#include "catalogue/virtual_path.h"
#include "catalogue/snap_work.h"
#include "netenginer/node_pool.h"
#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "platform/os/folder_listing.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"

namespace fs = std::filesystem;

namespace {

// Created by Instance and deleted by Destroy. SnapIsBusy reads it without creating it, so before
// the first Instance call only the busy bits of the nodes count.
CSnapCenter* g_centre = nullptr;

// The order matches the `specials` array in LoadAll: search, downloads, spare, hidden. Index 3 is
// labelled with the hidden count.
const char* const kSpecialWords[] = {"<SQuery>", "<DQuery>", "<UI>", "<HQuery>"};
// LoadAll creates these folders (under their SnapText names), and IsFixedCategory keeps them from
// being deleted.
const char* const kFixedGroups[] = {"HDisk", "DBase"};

// The old text is freed first. Empty text or a failed allocation leaves `text` null, so afterwards
// the node holds either a full copy or nothing.
void SetNodeText(VNode* node, const std::string& text) {
  NodePool_FreeString(node->text);
  node->text = nullptr;
  if (text.empty()) return;
  char* copy = NodePool_AllocString(text.size() + 1);
  if (!copy) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  node->text = copy;
}

// The twin of a root-level gallery entry hangs on the entry's child field; it is a child of its
// group in the tree sense, so nothing that follows `child` of a kind-6 node may free it.
VNode* TwinOf(VNode* entry) { return entry ? entry->child : nullptr; }

// Only root's direct children are searched, and the first entry for `snap` wins. Twins inside
// groups are never found here.
VNode* RootEntryOf(VNode* root, const VNode* snap) {
  if (!root) return nullptr;
  for (VNode* c = root->child; c; c = c->next)
    if (c->kind == VNODE_ENTRY && c->snap == snap) return c;
  return nullptr;
}

// `child` is cleared without being read, so the twin it points at is neither followed nor freed.
// The caller handles the twin on its own.
void UnlinkEntry(VNode* entry) {
  entry->child = nullptr;
  entry->snap = nullptr;
  SetNodeText(entry, "");
  VNode_Unlink(entry);
  NodePool_FreeNode(entry);
}

// Kinds numbered up to VNODE_BUSY may carry a catalogue file. Walk pairs this with a check that
// `file` is set.
bool IsCatalogueKind(uint8_t kind) { return kind <= VNODE_BUSY; }

}  // namespace

// Busy when the node or any ancestor is held by a job, or is a busy snap whose work value has bits
// above the low eight. Work 0x0102 gives 0x01 and counts as busy; 0x00FF gives 0 and does not.
bool SnapIsBusy(const VNode* node) {
  if (g_centre && g_centre->HeldByJob(node)) return true;
  for (const VNode* n = node; n; n = n->parent)
    if (n->kind == VNODE_BUSY && (n->work >> 8) != 0) return true;
  return false;
}

// Descends only through root and group nodes, testing every child, gallery entries included.
bool SnapIsBusyTree(const VNode* node) {
  if (SnapIsBusy(node)) return true;
  if (!node || (node->kind != VNODE_ROOT && node->kind != VNODE_GROUP)) return false;
  // A child's own kind is read only once the centre has said no job holds it.
  for (const VNode* c = node->child; c; c = c->next)
    if (SnapIsBusyTree(c)) return true;
  return false;
}

// Scans the stored results in slot order 0..count-1 and skips null slots.
bool SnapListHasBusy(const VFile* list) {
  if (!list) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    const VNode* node = list->result_nodes[static_cast<size_t>(i)];
    if (node && SnapIsBusy(node)) return true;
  }
  return false;
}

// Called from both threads, hence the lock. A pair already recorded or a null argument changes
// nothing, so one release drops it.
void CSnapCenter::HoldForJob(const VNode* job_node, const VNode* snap) {
  if (!job_node || !snap) return;
  std::lock_guard<std::mutex> hold(lock);
  const std::pair<const VNode*, const VNode*> entry(job_node, snap);
  if (std::find(held.begin(), held.end(), entry) == held.end()) held.push_back(entry);
}

int CSnapCenter::CompactNodes() { return NodePool_Compact(); }

// Drops every snap this job node holds, not just the first.
void CSnapCenter::ReleaseJob(const VNode* job_node) {
  std::lock_guard<std::mutex> hold(lock);
  std::erase_if(held, [&](const auto& entry) { return entry.first == job_node; });
}

// The cost is tree depth times the number of held pairs. The early return spares the ancestor walk
// when no job holds anything.
bool CSnapCenter::HeldByJob(const VNode* node) {
  std::lock_guard<std::mutex> hold(lock);
  if (held.empty()) return false;
  for (const VNode* n = node; n; n = n->parent)
    for (const auto& entry : held)
      if (entry.second == n) return true;
  return false;
}

// Removes every node at or below `top` from both result lists, the duplicate groups and the
// pending search. Snaps are collected through root and group children only, skipping entries,
// because an entry's child field holds a twin.
void CSnapCenter::ForgetNodesBelow(const VNode* top) {
  if (!top) return;
  // Gallery entries are not below their snap: they go with the snaps at or below top.
  std::set<const VNode*> snaps;
  auto collect = [&](const VNode* n, auto&& self) -> void {
    if (n->kind == VNODE_SNAP || n->kind == VNODE_BUSY) snaps.insert(n);
    if (n->kind != VNODE_ROOT && n->kind != VNODE_GROUP) return;
    for (const VNode* c = n->child; c; c = c->next)
      if (c->kind != VNODE_ENTRY) self(c, self);
  };
  collect(top, collect);
  // A null node counts as gone. An entry goes when its snap was collected. Any other node goes
  // when `top` is the node itself or one of its ancestors.
  const auto gone = [&](const VNode* n) {
    if (!n) return true;
    if (n->kind == VNODE_ENTRY) {
      // A downloads-ring slot carries a size where an entry carries its snap.
      if (std::find(std::begin(ring.slots), std::end(ring.slots), n) != std::end(ring.slots)) return false;
      return snaps.count(n->snap) > 0;
    }
    for (; n; n = n->parent)
      if (n == top) return true;
    return false;
  };
  // The first list belongs to the root's file and the second to the result view's file.
  for (VFile* list : {root ? root->file : nullptr, result_view ? result_view->file : nullptr}) {
    if (!list || list->count <= 0) continue;
    std::vector<VNode*> kept;
    uint64_t total = list->total;
    for (int32_t i = 0; i < list->count; ++i) {
      // Nodes are read in display order, so `kept` keeps that order when the list is rebuilt.
      VNode* n = list->result_nodes[list->result_order[static_cast<size_t>(i)]];
      if (!gone(n)) {
        kept.push_back(n);
      } else if (n && (n->kind == VNODE_FILE || n->kind == VNODE_REMOVED)) {
        // The size is taken off with a floor at zero: total 100 with a removed file of size 150
        // subtracts min(100, 150) and leaves 0.
        total -= std::min(total, static_cast<uint64_t>(n->size));
      }
    }
    // The list is rebuilt only when at least one node went.
    if (kept.size() != static_cast<size_t>(list->count)) VFile_SetResults(list, kept, total);
  }
  for (DuplicateNodeGroup& group : duplicate_groups) {
    std::erase_if(group.members, gone);
    // When the group's first node went, the front surviving member takes its place.
    if (gone(group.first)) {
      group.first = group.members.empty() ? nullptr : group.members.front();
      if (group.first) group.members.erase(group.members.begin());
    }
  }
  // A group needs a first node plus at least one other member, or it is dropped.
  std::erase_if(duplicate_groups, [](const DuplicateNodeGroup& g) { return !g.first || g.members.empty(); });
  if (pending_node && gone(pending_node)) pending_node = nullptr;
}

int SnapSetResultList(VFile* owner, const std::vector<VNode*>& nodes, uint64_t total) {
  return VFile_SetResults(owner, nodes, total);
}

// Looks up "GPL\" plus the word in the UI strings ("HDisk" uses key "GPL\HDisk") and falls back to
// the word itself.
const char* SnapText(const char* word) {
  std::string key = std::string("GPL\\") + word;
  const char* text = CPacketUI::GetString(key.c_str());
  return text ? text : word;
}

void SnapLabelSpecial(VNode* node, const char* word, int number) {
  if (!node) return;
  std::string label = SnapText(word);
  // The label keeps the number visible: a long text is cut on a character boundary first.
  std::string tail = "(" + std::to_string(number) + ")";
  // The label plus the tail fits in 63 bytes. Number 12 gives tail "(12)" of 4 bytes, so the label
  // keeps at most 59 bytes, cut without splitting a character.
  label.resize(Utf8CutLength(label.data(), label.size(), 63 - tail.size()));
  VNode_SetName(node, (label + tail).c_str());
}

CSnapCenter::CSnapCenter() { NodePool_Init(); }

CSnapCenter::~CSnapCenter() { FreeTree(); }

// Creates the centre on its first call. Later calls return the same object until Destroy.
CSnapCenter* CSnapCenter::Instance() {
  if (!g_centre) g_centre = new CSnapCenter;
  return g_centre;
}

// Nulling the pointer lets the next Instance call build a fresh centre, and keeps SnapIsBusy from
// reading a deleted one.
void CSnapCenter::Destroy() {
  delete g_centre;
  g_centre = nullptr;
}

// Order matters here. Ring slots and the result view are freed on their own because they are not
// in the catalogue tree. Gallery entries are unlinked before VFile_FreeTree frees the tree they
// hang in.
void CSnapCenter::FreeTree() {
  for (VNode* slot : ring.slots) {
    if (!slot) continue;
    SetNodeText(slot, "");
    NodePool_FreeNode(slot);
  }
  ring = DownloadRing{};
  if (result_view) {
    delete result_view->file;
    result_view->file = nullptr;
    NodePool_FreeNode(result_view);
    result_view = nullptr;
  }
  if (root) {
    // Gallery entries first: their texts are ours and their twins are not tree children of them.
    for (VNode* g = root->child; g; g = g->next) {
      // A root-level entry's child is a twin that the group pass frees. The second loop frees root
      // entries without reading that pointer.
      if (g->kind == VNODE_ENTRY) continue;  // its child is a twin that may be freed already
      for (VNode* c = g->child; c;) {
        VNode* next = c->next;
        if (c->kind == VNODE_ENTRY) UnlinkEntry(c);
        c = next;
      }
    }
    for (VNode* c = root->child; c;) {
      VNode* next = c->next;
      if (c->kind == VNODE_ENTRY) UnlinkEntry(c);
      c = next;
    }
    if (root->file) VFile_FreeTree(root->file, false);
    root = nullptr;
  }
  // Every pointer into the freed tree is cleared. The job queue and held pairs are shared with the
  // worker and are cleared under the lock.
  search_node = downloads_node = spare_node = hidden_node = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  queue.clear();
  held.clear();
}

// With no listener attached, nothing is told and the result is 0.
int CSnapCenter::Push(int code, uintptr_t argument, void* object) {
  return listener ? listener->push(code, argument, object) : 0;
}

// The match is case-insensitive and the first one wins. The special nodes are groups too, so a
// name can match one of them.
VNode* CSnapCenter::GroupNamed(const char* name) {
  if (!root || !name) return nullptr;
  for (VNode* c = root->child; c; c = c->next)
    if (c->kind == VNODE_GROUP && c->name && strcasecmp(c->name, name) == 0) return c;
  return nullptr;
}

// At least six characters, so a bare ".snap" is rejected while "a.snap" passes. The suffix test
// ignores case.
bool IsSnapFileName(const char* name) {
  if (!name) return false;
  size_t n = std::strlen(name);
  return n >= 6 && strcasecmp(name + n - 5, ".snap") == 0;
}

// Appends to `names` without clearing it and returns how many were found. A file whose stat fails
// keeps a zero time and sorts after the others.
int ListSnapFilesByTime(std::vector<std::string>* names, const char* folder) {
  if (!names || !folder) return 0;
  std::vector<std::string> found;
  ListFolderEntries(folder, &found, [](const char* n) { return IsSnapFileName(n); }, true, false);
  struct Written {
    timespec when{};
    std::string name;
  };
  std::vector<Written> files;
  for (std::string& name : found) {
    struct stat st {};
    const std::string path = std::string(folder) + "/" + name;
    Written file{{}, std::move(name)};
    if (::stat(path.c_str(), &st) == 0) file.when = st.st_mtim;
    files.push_back(std::move(file));
  }
  // Newest first; files written within one clock tick keep their name order.
  std::stable_sort(files.begin(), files.end(), [](const Written& a, const Written& b) {
    return a.when.tv_sec != b.when.tv_sec ? a.when.tv_sec > b.when.tv_sec : a.when.tv_nsec > b.when.tv_nsec;
  });
  for (Written& file : files) names->push_back(std::move(file.name));
  return static_cast<int>(files.size());
}

// Builds the tree once. Later calls return the existing root. Pending hides and shows are settled
// before the container list is loaded, so the hidden count sees only finished containers.
VNode* CSnapCenter::LoadAll() {
  if (root) return root;
  std::string vmgr = VmgrFolder();
  std::error_code ec;
  fs::create_directories(vmgr, ec);
  for (const char* g : kFixedGroups) fs::create_directory(vmgr + "/" + SnapText(g), ec);

  root = VNode_New(SnapText("VOrever"), VNODE_ROOT);
  if (!root) return nullptr;
  MapList_Free();
  MapFile_SettlePending();
  hidden_count = MapList_Load();
  hidden_number = 0;
  VNode** specials[] = {&search_node, &downloads_node, &spare_node, &hidden_node};
  for (int i = 0; i < 4; ++i) {
    // The placeholder name of 63 '0's is replaced at once by the label, whose length
    // SnapLabelSpecial keeps within 63 bytes.
    VNode* node = VNode_AddChild(root, std::string(63, '0').c_str(), VNODE_GROUP);
    // If a special node cannot be added, the partly built root is returned with no result view and
    // no groups.
    if (!node) return root;
    SnapLabelSpecial(node, kSpecialWords[i], i == 3 ? hidden_count : 0);
    VFile_New(node);
    *specials[i] = node;
  }
  // One numbered placeholder per hidden container. This needs `hidden_node`, so it comes after the
  // specials.
  for (int i = 0; i < hidden_count; ++i) AddHiddenCover();

  result_view = VNode_New("<?>", VNODE_RESULT);
  if (result_view) {
    auto* view_file = new VFile;
    view_file->root = result_view;
    result_view->file = view_file;
  }

  std::vector<std::string> groups;
  ListSubFolders(vmgr.c_str(), &groups, true, false);
  for (const std::string& name : groups) {
    // Every subfolder becomes a group, including the fixed ones created above.
    VNode* group = VNode_AddChild(root, name.c_str(), VNODE_GROUP);
    if (!group) continue;
    std::string folder = vmgr + "/" + name;
    std::vector<std::string> files;
    ListSnapFilesByTime(&files, folder.c_str());
    for (const std::string& f : files) {
      std::string path = folder + "/" + f;
      auto* catalogue = new VFile;
      if (VFile_Open(catalogue, path.c_str()) != 0) {
        // A catalogue that cannot be opened is moved aside as broken, and its file object is freed
        // without building a node.
        SnapMoveToBroken(path.c_str());
        VFile_Free(catalogue, false);
        continue;
      }
      VNode* snap = catalogue->root;
      VNode_AppendChild(group, snap);
      // The snap is attached first so that its parent is the group, which is where AddGalleryEntry
      // puts the twin.
      AddGalleryEntry(snap);
      QueueJob(snap, SNAPWORK_LOAD);
    }
    VFile_New(group);
  }
  VFile_New(root);
  return root;
}

int CSnapCenter::ListFiles(const SearchSpec* query, VNode* node) {
  if (!root || !root->file || !node) return 0;
  VFile* owner = root->file;
  auto set_list = [&](const std::vector<VNode*>& nodes, uint64_t total) { SnapSetResultList(owner, nodes, total); };
  if (node == downloads_node) {
    std::vector<VNode*> nodes;
    for (int i = 0; i < ring.count; ++i) {
      // Reads the ring newest first. With 8 slots, write 3 and count 3 it yields slots 2, 1, 0.
      // Adding twice the ring size keeps the dividend non-negative while write is at least 0 and i
      // stays below the ring size.
      int at = (ring.write - 1 - i + 2 * kDownloadRingSlots) % kDownloadRingSlots;
      nodes.push_back(ring.slots[at]);
    }
    set_list(nodes, static_cast<uint64_t>(download_total));
  } else if (node == search_node) {
    // When the pending search targets the result view, the current list is left as it is.
    // Otherwise the pending search runs, or the list is emptied when none is pending.
    if (!(pending_node && pending_node == result_view)) {
      if (pending_node) {
        VFile_Search(owner, pending_node, pending_query);
      } else {
        set_list({}, 0);
      }
    }
    pending_node = nullptr;
    pending_query = SearchSpec{};
    last_search_count = owner->count;
    SnapLabelSpecial(search_node, "<SQuery>", last_search_count);
  } else if (query) {
    VFile_Search(owner, node, *query);
  } else if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) {
    // A root or group node lists its gallery entries; any other node lists its files.
    VFile_ListChildren(owner, node, VNODE_ENTRY);
  } else {
    VFile_ListChildren(owner, node, VNODE_FILE);
  }
  return owner->count;
}

// Lowercases the caller's pattern in place. Testing starts after `current` and wraps, never
// testing `current` itself: n=5, current 3 tests 4, 0, 1, 2. An out-of-range `current` tests every
// index from 0. The result is a display index.
int SnapFindNext(char* pattern, int current) {
  CSnapCenter* centre = CSnapCenter::Instance();
  if (!pattern || !centre->root || !centre->root->file) return -1;
  VFile* list = centre->root->file;
  StrLowerAscii(pattern);
  int n = list->count;
  if (n <= 0) return -1;
  int start = current >= 0 && current < n ? current : -1;
  int tries = start < 0 ? n : n - 1;
  for (int step = 1; step <= tries; ++step) {
    int at = (start + step) % n;
    VNode* node = list->result_nodes[list->result_order[at]];
    if (node && node->name && LowerCopy(node->name).find(pattern) != std::string::npos) return at;
  }
  return -1;
}

int CSnapCenter::RefreshSpecialNode(VNode* node) {
  if (!node) return 0;
  if (node == search_node) {
    SnapLabelSpecial(node, "<SQuery>", last_search_count);
    // After the search label is refreshed, the count is reset, so a later refresh shows 0 unless a
    // new search sets it.
    last_search_count = 0;
  } else if (node == downloads_node) {
    SnapLabelSpecial(node, "<DQuery>", download_count);
  } else if (node == hidden_node) {
    SnapLabelSpecial(node, "<HQuery>", hidden_count);
  }
  // The refresh is pushed for any node, special or not.
  return Push(PUSH_REFRESH_ITEM, 0, node);
}

// Non-snap nodes and nodes without a file count as ready. A loaded catalogue passes through only
// the locked and encrypted states; any other stored state reads as ready.
SnapState SnapGetState(const VNode* node) {
  if (!node || (node->kind != VNODE_SNAP && node->kind != VNODE_BUSY) || !node->file) return SNAP_READY;
  if (!node->file->loaded) return SNAP_NOT_LOADED;
  uint8_t s = node->file->state;
  return s == SNAP_LOCKED || s == SNAP_ENCRYPTED ? static_cast<SnapState>(s) : SNAP_READY;
}

// Climbs to the nearest snap node, passing over busy ones, which are not of kind VNODE_SNAP. A
// node with no snap above it counts as unusable.
bool IsSnapUnusable(VNode* node) {
  VNode* snap = node;
  while (snap && snap->kind != VNODE_SNAP) snap = snap->parent;
  return !snap || SnapGetState(snap) != SNAP_READY;
}

bool IsVirtualSnap(const VNode* node) {
  return node && node->kind == VNODE_SNAP && node->file &&
         node->file->source.rfind(catalogue::kDirectPrefix, 0) == 0;
}

// Fixed groups must match exactly. A special node matches its text followed by the end or '(':
// text "Search" matches "Search(3)" but not "Searches".
bool IsFixedCategory(const VNode* node) {
  if (!node || node->kind != VNODE_GROUP || !node->name) return false;
  for (const char* g : kFixedGroups)
    if (std::strcmp(node->name, SnapText(g)) == 0) return true;
  // The special nodes carry their count in the name: "<text>(n)".
  for (const char* w : kSpecialWords) {
    const char* text = SnapText(w);
    size_t n = std::strlen(text);
    if (std::strncmp(node->name, text, n) == 0 && (node->name[n] == '\0' || node->name[n] == '(')) return true;
  }
  return false;
}

// The children are visited first, skipping entries, and the next sibling is saved before each
// visit so that a callback can unlink the child. The children's results are ignored; only the
// node's own result is returned.
int CSnapCenter::Walk(VNode* node, int op, void* context, SnapWalkFn callback) {
  if (!node) return -1;
  if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) {
    for (VNode* c = node->child; c;) {
      VNode* next = c->next;
      if (c->kind != VNODE_ENTRY) Walk(c, op, context, callback);
      c = next;
    }
  }
  bool has_file = IsCatalogueKind(node->kind) && node->file;
  // Returns 1 when the callback ran and 0 when there is none.
  auto apply = [&](VNode* given) {
    if (!callback) return 0;
    callback(context, given);
    return 1;
  };
  switch (op) {
    case SnapWalk_Delete:
      if (!has_file) return -1;
      if (node->kind == VNODE_GROUP) return IsFixedCategory(node) ? -1 : (apply(node), 0);
      if (node->kind != VNODE_SNAP && node->kind != VNODE_BUSY) return -1;
      // Without a context or callback, the snap is detached directly: its cached sources are
      // released and its gallery entry removed.
      if (!context || !callback) {
        catalogue::ReleaseCachedSource(node->file->source);
        if (!node->file->vault_source.empty()) catalogue::ReleaseCachedSource(node->file->vault_source);
        RemoveGalleryEntry(node);
        return 0;
      }
      // A usable snap goes to the callback. An unusable one is reported as a null call and returns
      // -1.
      if (!IsSnapUnusable(node)) return apply(node);
      callback(context, nullptr);
      return -1;
    case SnapWalk_Update:
      if (!has_file || node->kind != VNODE_SNAP) return -1;
      if (!callback) return 0;
      if (SnapGetState(node) == SNAP_READY && !IsVirtualSnap(node)) return apply(node);
      callback(context, nullptr);
      return -1;
    case SnapWalk_Loaded:
      if (!has_file || (node->kind != VNODE_SNAP && node->kind != VNODE_BUSY)) return -1;
      return apply(node);
    case 4:
    case 5:
    case 6:
      if (!has_file || node->kind != VNODE_SNAP) return -1;
      return apply(node);
    case SnapWalk_BusySnap:
      if (!has_file || node->kind != VNODE_BUSY) return -1;
      return apply(node);
    case SnapWalk_Collect:
      if (!has_file || (node->kind != VNODE_SNAP && node->kind != VNODE_BUSY)) return -1;
      if (callback) return apply(node);
      // Without a callback, the snap is gathered into `hide_collection` for a later pass.
      hide_collection.push_back(node);
      return 0;
    default:
      if (!has_file || node->kind != VNODE_SNAP) return -1;
      return apply(node);
  }
}

VNode* CSnapCenter::FindSnapByPath(const char* path) {
  if (!root || !path) return nullptr;
  // A source matches the bare path or the path wrapped in either prefix and a closing '>',
  // ignoring case. Only snaps directly under groups are searched.
  std::string forms[] = {path, std::string(catalogue::kSnapDbPrefix) + path + ">",
                         std::string(catalogue::kArchivePrefix) + path + ">"};
  for (VNode* g = root->child; g; g = g->next) {
    if (g->kind != VNODE_GROUP) continue;
    for (VNode* s = g->child; s; s = s->next) {
      if ((s->kind != VNODE_SNAP && s->kind != VNODE_BUSY) || !s->file) continue;
      for (const std::string& f : forms)
        if (strcasecmp(s->file->source.c_str(), f.c_str()) == 0) return s;
    }
  }
  return nullptr;
}

// A direct file child whose name contains "icover" wins. Otherwise the three size queries are
// tried in turn over the whole snap, and last comes the first file in pre-order. A snap with no
// files gives null.
VNode* SnapPickCover(VNode* snap) {
  if (!snap) return nullptr;
  for (VNode* c = snap->child; c; c = c->next)
    if (c->kind == VNODE_FILE && c->name && LowerCopy(c->name).find("icover") != std::string::npos) return c;
  for (const char* band : {"size=(1024, 512000)", "size=(512000, 1024000)", "size=(1024000, 2048000)"}) {
    if (VNode* hit = VNode_FindFirst(snap, band, VNODE_FILE, true)) return hit;
  }
  for (VNode* n = VNode_NextPreOrder(snap, snap, nullptr); n; n = VNode_NextPreOrder(n, snap, nullptr))
    if (n->kind == VNODE_FILE) return n;
  return nullptr;
}

const char* SnapTagText(const VFile* catalogue, const VNode* snap) {
  // The buffer is reused by the next call on the same thread, so callers copy the text or use it
  // at once.
  thread_local std::string out;
  bool database = catalogue && catalogue->source.rfind(catalogue::kSnapDbPrefix, 0) == 0;
  const char* tag = SnapText(database ? "DTag" : "HTag");
  std::string name = snap && snap->name ? snap->name : "";
  // A name already in angle brackets loses its leading '<' and keeps its '>'. Tag "T" with name
  // "<x>" or with name "x" both give "<T : x>".
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
    out = "<" + std::string(tag) + " : " + name.substr(1);
  } else {
    out = "<" + std::string(tag) + " : " + name + ">";
  }
  return out.c_str();
}

VNode* CSnapCenter::AddGalleryEntry(VNode* snap) {
  if (!root || !snap) return nullptr;
  const char* tag = SnapTagText(snap->file, snap);
  VNode* entry = VNode_AddChild(root, tag, VNODE_ENTRY);
  if (!entry) return nullptr;
  entry->snap = snap;
  VNode* group = snap->parent;
  if (group && group->kind == VNODE_GROUP) {
    // If the twin cannot be added, the root entry stays without one. `gallery_count` counts root
    // entries only.
    VNode* twin = VNode_AddChild(group, tag, VNODE_ENTRY);
    if (twin) {
      twin->snap = snap;
      entry->child = twin;
    }
  }
  ++gallery_count;
  return entry;
}

void CSnapCenter::RemoveGalleryEntry(VNode* snap) {
  VNode* entry = RootEntryOf(root, snap);
  if (!entry) return;
  // The twin is freed through the entry's child field first, and the field is then cleared so the
  // entry's own unlinking cannot reach it.
  if (VNode* twin = TwinOf(entry)) UnlinkEntry(twin);
  entry->child = nullptr;
  UnlinkEntry(entry);
  // The cover was a node of this snap chosen by RefreshGallery, so the pointer is dropped along
  // with the entry.
  if (snap && snap->file) snap->file->cover = nullptr;
  --gallery_count;
}

void CSnapCenter::RefreshGallery(VNode* snap, bool notify) {
  // A hand-off that returns true takes over the refresh entirely.
  if (gallery_hand_off && gallery_hand_off(snap)) return;
  VNode* entry = RootEntryOf(root, snap);
  if (!entry || !snap || !snap->file) return;
  VFile* catalogue = snap->file;
  SnapState state = SnapGetState(snap);
  // Paths resolve below a busy snap as they do below a ready one, so the snap keeps its kind:
  // on the worker, a kind changed for a moment would make it look idle to the commands.
  VNode* cover = SnapPickCover(snap);
  std::string cover_path = std::string(catalogue::kNoFileText);
  if (cover) {
    catalogue->cover = cover;
    // An encrypted snap shows the cover's stored name rather than a resolved path. With no cover,
    // `cover` on the catalogue keeps its earlier value.
    cover_path = state == SNAP_ENCRYPTED ? std::string(cover->name) : std::string(catalogue::SnapNodePath(cover, true));
  }
  // The skin's two pictures travel as registered ids, never as addresses.
  const SkinPicture frame = RegisterSkinPicture(kGalleryCoverPicture);
  const SkinPicture load = RegisterSkinPicture(kGalleryLoadPicture);
  std::string text = FormatText(SnapText("CoverImage"), frame.id, frame.bytes, cover_path, load.id, load.bytes,
                                snap->name ? snap->name : "");
  SetNodeText(entry, text);
  const char* tag = SnapTagText(catalogue, snap);
  // The name is set only when it differs, and the twin then copies the entry's name, snap and
  // text.
  if (!entry->name || std::strcmp(entry->name, tag) != 0) VNode_SetName(entry, tag);
  if (VNode* twin = TwinOf(entry)) {
    VNode_SetName(twin, entry->name);
    twin->snap = snap;
    SetNodeText(twin, text);
  }
  if (notify) {
    Push(PUSH_RESELECT_IF_SHOWN, 0, root);
    if (VNode* twin = TwinOf(entry)) Push(PUSH_RESELECT_IF_SHOWN, 0, twin->parent);
  }
}

void CSnapCenter::RefreshGalleries() {
  if (!root) return;
  for (VNode* c = root->child; c; c = c->next) {
    if (c->kind != VNODE_ENTRY || !c->snap) continue;
    // Entries are refreshed without their own notices. Each twin's group is pushed once per entry,
    // so a group with several snaps is pushed several times, and the root once at the end.
    RefreshGallery(c->snap, false);
    if (VNode* twin = TwinOf(c)) Push(PUSH_RESELECT_IF_SHOWN, 0, twin->parent);
  }
  Push(PUSH_RESELECT_IF_SHOWN, 0, root);
}

void CSnapCenter::AddHiddenCover() {
  if (!hidden_node) return;
  VNode* cover = VNode_AddChild(hidden_node, SnapText("SuitCase"), VNODE_ENTRY);
  if (!cover) return;
  const SkinPicture frame = RegisterSkinPicture(kGalleryCoverPicture);
  const SkinPicture load = RegisterSkinPicture(kGalleryLoadPicture);
  // Placeholders are numbered "<1>", "<2>" and so on from `hidden_number`, which LoadAll resets.
  // The number advances only once the node exists.
  std::string number = "<" + std::to_string(++hidden_number) + ">";
  SetNodeText(cover, FormatText(SnapText("CoverImage"), frame.id, frame.bytes, number, load.id, load.bytes,
                                SnapText("UnknownGallery")));
}

// Only the first entry goes. `hidden_number` is not lowered, so later placeholders keep counting
// upward.
void CSnapCenter::RemoveHiddenCover() {
  if (!hidden_node) return;
  for (VNode* c = hidden_node->child; c; c = c->next) {
    if (c->kind == VNODE_ENTRY) {
      UnlinkEntry(c);
      return;
    }
  }
}
