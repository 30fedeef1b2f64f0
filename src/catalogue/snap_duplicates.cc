// The duplicate search of the snap centre: the file list is copied on the user-interface
// thread, the snap worker groups the files, and the user-interface thread collects the groups
// into the result list.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/duplicate_finder.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_work.h"
#include "catalogue/virtual_path.h"
#include "netenginer/shell_sort.h"
#include "netenginer/string_pool.h"

namespace {

// Lets a unique_ptr hand its pool back through DestroyStringPool.
struct PoolDeleter {
  void operator()(StringPool* pool) const { DestroyStringPool(pool); }
};


}  // namespace

// Refuses to start while another result (duplicates or conversion) is pending, while the result
// view's job is still busy, or while any node at or below `node` is busy. It then lists every file
// below `node` recursively and copies that list into the result view. Each file's snap is held for
// the job, and the job is queued.
VNode* CSnapCenter::StartDuplicateFind(VNode* node) {
  if (!root || !root->file || !result_view || !node) return nullptr;
  if (result_state != RESULT_IDLE || result_view->kind == VNODE_BUSY || SnapIsBusyTree(node)) return nullptr;
  VFile* view = result_view->file;
  view->result_nodes.clear();
  view->result_order.clear();
  view->count = 0;
  view->records = 0;
  duplicate_groups.clear();
  result_view->child = nullptr;
  SearchSpec everything;
  everything.recursive = true;
  // An empty or failed listing leaves the view cleared and the state idle.
  if (ListFiles(&everything, node) <= 0) return nullptr;
  VFile* list = root->file;
  view->result_nodes.assign(list->result_nodes.begin(), list->result_nodes.begin() + list->count);
  view->result_order.resize(view->result_nodes.size());
  for (size_t i = 0; i < view->result_order.size(); ++i) view->result_order[i] = static_cast<uint32_t>(i);
  view->count = list->count;
  for (VNode* file : view->result_nodes) HoldForJob(result_view, VNode_SnapOf(file));
  result_view->kind = VNODE_RESULT;
  VNode_SetName(result_view, "<?>");
  result_state = RESULT_DUPLICATES;
  // Clears any earlier stop request, so that it does not end this job at once.
  stop.store(0);
  QueueJob(result_view, SNAPWORK_FIND_DUPLICATES);
  return result_view;
}

// Sorts the listed files by size, then walks each run of equal sizes. FindDuplicateFiles compares
// the files of a run by content, and its order and status arrays are turned into groups of one
// first file and its members. Only the view's records and count, its name and duplicate_groups are
// written.
int SnapWork_FindDuplicates(CSnapCenter* centre, VNode* node) {
  if (!centre || !node || !node->file) return -1;
  VFile* view = node->file;
  const uint32_t n = static_cast<uint32_t>(std::max(view->count, 0));
  std::vector<DuplicateNodeGroup> groups;
  std::vector<Int64KeyPair> keys(n);
  std::vector<uint32_t> sorted(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t size = static_cast<uint64_t>(view->result_nodes[i]->size);
    // Splits the 64-bit size into the key halves the sort takes: a size of 0x100000010 gives low
    // 0x10 and high 1.
    keys[i] = {static_cast<uint32_t>(size), static_cast<int32_t>(size >> 32)};
    sorted[i] = i;
  }
  ShellSortInt64Index(keys.data(), sorted.data(), n);
  auto buffer = std::make_unique<uint8_t[]>(kDuplicateBufferSize);
  // One private pool for the job; each run's paths go back to it when the run is done.
  std::unique_ptr<StringPool, PoolDeleter> pool(CreateStringPool(1, 64));
  int duplicates = 0;
  uint32_t at = 0;
  while (at < n) {
    // Stop is checked between runs; the groups found before it are still stored.
    if (centre->stop.load()) break;
    uint32_t end = at + 1;
    while (end < n && keys[end].low == keys[at].low && keys[end].high == keys[at].high) ++end;
    uint32_t m = end - at;
    uint64_t size = (static_cast<uint64_t>(static_cast<uint32_t>(keys[at].high)) << 32) | keys[at].low;
    // A run of one file cannot hold duplicates, and empty files are not compared at all.
    if (m >= 2 && size != 0) {
      std::vector<const char*> paths(m, "");
      char path[kStringPoolMaxBytes];
      for (uint32_t i = 0; i < m; ++i) {
        VNode* file = view->result_nodes[sorted[at + i]];
        // Virtual paths cannot be opened as files: they stay empty and count as unreadable.
        if (!pool || !catalogue::SnapNodePathInto(file, path, sizeof path) || path[0] == '<') continue;
        size_t len = std::strlen(path);
        char* copy = StringPool_Alloc(pool.get(), len + 1);
        if (!copy) continue;
        std::memcpy(copy, path, len + 1);
        paths[i] = copy;
      }
      std::vector<uint32_t> order(m);
      std::vector<uint8_t> status(m);
      auto digests = std::make_unique<uint8_t[][16]>(m);
      FindDuplicateFiles(paths.data(), size, m, order.data(), status.data(), digests.get(), buffer.get());
      // Each run's paths go back to the pool before the next run; empty entries were never
      // allocated.
      for (const char* p : paths)
        if (*p) StringPool_Free(pool.get(), const_cast<char*>(p));
      // Relies on order listing each kDupFirst entry directly before its kDupMember entries. With
      // m = 3, order {2, 0, 1} and statuses first, member and other for files 2, 0 and 1, one
      // group forms: first file 2, member file 0.
      for (uint32_t p = 0; p < m;) {
        uint32_t first = order[p];
        if (status[first] != kDupFirst) {
          ++p;
          continue;
        }
        DuplicateNodeGroup group;
        group.first = view->result_nodes[sorted[at + first]];
        for (++p; p < m && status[order[p]] == kDupMember; ++p)
          group.members.push_back(view->result_nodes[sorted[at + order[p]]]);
        duplicates += static_cast<int>(group.members.size());
        // A first file with no members makes no group.
        if (!group.members.empty()) groups.push_back(std::move(group));
      }
    }
    at = end;
  }
  int entries = 0;
  // Each group counts two entries plus one per member, while count takes members only: groups with
  // 2 and 1 members give count 3 and records 7.
  for (const DuplicateNodeGroup& g : groups) entries += 2 + static_cast<int>(g.members.size());
  centre->duplicate_groups = std::move(groups);
  view->records = entries;
  view->count = duplicates;
  char name[64];
  std::snprintf(name, sizeof name, "%s(%d)", "<?>", duplicates);
  VNode_SetName(node, name);
  node->child = nullptr;
  return duplicates;
}

void CSnapCenter::CollectDuplicates() {
  // Runs only after the job has released the view (kind no longer busy) and while duplicate
  // results are pending.
  if (!root || !root->file || result_state != RESULT_DUPLICATES || !result_view || result_view->kind == VNODE_BUSY)
    return;
  std::vector<VNode*> nodes;
  uint64_t total = 0;
  for (const DuplicateNodeGroup& g : duplicate_groups) {
    nodes.push_back(g.first);
    total += static_cast<uint64_t>(g.first->size);
    for (VNode* member : g.members) {
      // Only members are marked; each group's first file is listed ahead of its members unmarked.
      member->mark = MARK_DUPLICATE;
      nodes.push_back(member);
      total += static_cast<uint64_t>(member->size);
    }
  }
  SnapSetResultList(root->file, nodes, total);
  duplicate_groups.clear();
  // Gives back the groups' memory, which can be large after a big search.
  duplicate_groups.shrink_to_fit();
  result_view->file->result_nodes.clear();
  result_view->file->count = 0;
  result_state = RESULT_IDLE;
  Push(PUSH_REFRESH_THUMBS, 0, nullptr);
}
