/*
 * Fills, orders and changes the result list of the catalogue that VFile_ResultOwner picks:
 * result_nodes holds the listed nodes and result_order holds indexes into it in display order.
 * Listing, searching and VFile_SetResults replace the list and reset result_order to 0..n-1.
 * VFile_Sort only permutes result_order, and sort_key remembers the last key, with its sign as the
 * direction. VFile_Rename walks the list in display order and records every planned move in the
 * rename journal before moving any file. It then renames the nodes and marks their catalogues
 * VFILE_DIRTY so that a later catalogue write saves them.
 */
#include "catalogue/catalogue_ops.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

#include "catalogue/catalogue_file.h"
#include "catalogue/rename_journal.h"
#include "catalogue/snap_centre.h"
#include "catalogue/vault.h"
#include "netenginer/option_string.h"
#include "netenginer/wide_text.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_move.h"

namespace {

// The longest name, in bytes, that a rename may produce.
constexpr size_t kMaxNameBytes = 255;

// Folds only ASCII A-Z; any other byte, including bytes of multibyte characters, compares as it
// is.
unsigned char Low(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Case-insensitive substring test; `needle` is compared lower-cased.
bool ContainsNoCase(const char* hay, const std::string& needle) {
  // A null haystack never matches, not even an empty needle.
  if (!hay) return false;
  if (needle.empty()) return true;
  // Tries the needle at each start position, so the work is haystack length times needle length at
  // worst.
  for (const char* h = hay; *h; ++h) {
    size_t i = 0;
    while (i < needle.size() && h[i] && Low(static_cast<unsigned char>(h[i])) == Low(static_cast<unsigned char>(needle[i]))) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// A pattern "*.jpg" tests a file's text for "jpg", and non-files never match it; any other pattern
// tests the node's name.
bool PatternMatches(const VNode* node, const std::string& pattern) {
  if (pattern.size() >= 2 && pattern[0] == '*' && pattern[1] == '.') {
    return node->kind == VNODE_FILE && node->text && ContainsNoCase(node->text, pattern.substr(2));
  }
  return ContainsNoCase(node->name, pattern);
}

// The walk test given to VNode_NextPreOrder: false for busy, entry and removed nodes.
bool SearchEnters(const VNode* node) {
  return node->kind != VNODE_BUSY && node->kind != VNODE_ENTRY && node->kind != VNODE_REMOVED;
}

}  // namespace

int VFile_SetResults(VFile* owner, const std::vector<VNode*>& nodes, uint64_t total) {
  if (!owner) return 0;
  VFile_ResultBuffers(owner, nullptr);
  // Arrays only grow, so after a shorter list they keep stale entries past count; only the first n
  // entries of result_order are reset.
  if (owner->result_nodes.size() < nodes.size()) {
    owner->result_nodes.resize(nodes.size());
    owner->result_order.resize(nodes.size());
    owner->name_keys.resize(nodes.size());
    owner->number_keys.resize(nodes.size());
    owner->capacity = static_cast<int32_t>(nodes.size());
  }
  std::copy(nodes.begin(), nodes.end(), owner->result_nodes.begin());
  std::iota(owner->result_order.begin(), owner->result_order.begin() + static_cast<ptrdiff_t>(nodes.size()), 0u);
  owner->count = static_cast<int32_t>(nodes.size());
  owner->total = total;
  return owner->count;
}

namespace {

// A name split at its last dot: "a.tar.gz" gives base "a.tar" and ext "gz"; ".rc" gives an empty
// base; "a." gives ext empty with has_dot set, and Follow returns ".".
struct NameParts {
  std::string base;  // the name without its extension
  std::string ext;   // the extension, without the dot; empty when none
  bool has_dot = false;
  std::string Follow() const { return has_dot ? "." + ext : std::string(); }
};

NameParts Split(const std::string& name) {
  NameParts p;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    p.base = name;
  } else {
    p.base = name.substr(0, dot);
    p.ext = name.substr(dot + 1);
    p.has_dot = true;
  }
  return p;
}

std::string LowerOf(const std::string& s) {
  std::string l = s;
  StrLowerMbcs(l.data(), l.size());
  return l;
}

// Every occurrence of `old` (compared without regard to case), left to right and not
// overlapping, becomes `with`.
std::string ReplaceAll(const std::string& text, const std::string& old, const std::string& with) {
  // Matches are found in the lower-cased copy and copied from the original at the same offsets.
  // This relies on LowerOf keeping the length, as it lowers in place.
  std::string lower = LowerOf(text);
  std::string key = LowerOf(old);
  std::string out;
  size_t at = 0;
  // `old` must not be empty: an empty key matches at `at` without advancing. Both callers check
  // this. Example: "PhotoPHOTO" with old "photo" and with "img" gives "imgimg".
  for (size_t hit; (hit = lower.find(key, at)) != std::string::npos; at = hit + key.size()) {
    out.append(text, at, hit - at);
    out += with;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Refuses what cannot be a single name in a folder: empty, "." or "..", more than 255 bytes, or
// containing '/' or NUL.
bool UsableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Sort key 2 is the size; any other key reaches this function only as 4 and gives the time.
int64_t NumberKey(const VNode* node, int key) {
  return key == 2 ? node->size : static_cast<int64_t>(node->time);
}

}  // namespace

// Climbs from the catalogue's root to the VNODE_ROOT ancestor and uses that root's catalogue;
// without one, the catalogue itself owns its list.
VFile* VFile_ResultOwner(VFile* catalogue) {
  if (!catalogue) return nullptr;
  VNode* root = catalogue->root ? VNode_FindAncestor(catalogue->root, VNODE_ROOT) : nullptr;
  return root && root->file ? root->file : catalogue;
}

int VNode_Match(const VNode* node, const std::vector<std::string>& patterns, const SizeRange* size,
                const TimeRange* time) {
  if (!node) return 0;
  // The patterns are alternatives: a node passes when any one of them matches. An empty pattern
  // list passes every name.
  if (!patterns.empty() &&
      std::none_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return PatternMatches(node, p); })) {
    return 0;
  }
  // Both ranges are inclusive at either end.
  if (size && (node->size < size->first || node->size > size->second)) return 0;
  if (time && (node->time < time->first || node->time > time->second)) return 0;
  return 1;
}

int VFile_ListChildren(VFile* catalogue, VNode* node, uint8_t kind) {
  VFile* owner = VFile_ResultOwner(catalogue);
  if (!owner || !node || node->kind == VNODE_BUSY) return 0;
  std::vector<VNode*> nodes;
  uint64_t total = 0;
  for (VNode* c = node->child; c; c = c->next) {
    // Kind 255 takes every kind except removed nodes.
    if (c->kind == VNODE_REMOVED || (kind != 255 && c->kind != kind)) continue;
    nodes.push_back(c);
    // The total sums only when files alone are listed; for any other kind it stays 0.
    if (kind == VNODE_FILE) total += static_cast<uint64_t>(c->size);
  }
  return VFile_SetResults(owner, nodes, total);
}

int VFile_SearchTree(std::vector<VNode*>* results, VNode* node, const std::vector<std::string>& tags,
                     const SizeRange* size, const TimeRange* time,
                     const std::vector<std::string>& dirs, bool recursive, uint64_t* total) {
  if (!results || !node) return 0;
  // Results are appended, so the return counts only this call's hits, and `*total` is added to
  // rather than reset.
  size_t before = results->size();
  uint64_t sum = 0;
  auto hit = [&](VNode* n) {
    results->push_back(n);
    sum += static_cast<uint64_t>(n->size);
  };
  auto files_in = [&](VNode* folder) {
    for (VNode* c = folder->child; c; c = c->next) {
      if (c->kind == VNODE_FILE) hit(c);
    }
  };
  if (!recursive) {
    for (VNode* c = node->child; c; c = c->next) {
      // Without folder patterns, direct child files are filtered by tags, size and time. With
      // them, every direct file of each matching child folder is taken and those filters are
      // ignored.
      if (dirs.empty()) {
        if (c->kind == VNODE_FILE && VNode_Match(c, tags, size, time)) hit(c);
      } else if (c->kind == VNODE_FOLDER && VNode_Match(c, dirs, nullptr, nullptr)) {
        files_in(c);
      }
    }
  } else {
    // Walks the subtree in pre-order from `node`, not entering nodes that SearchEnters refuses.
    for (VNode* n = VNode_NextPreOrder(node, node, SearchEnters); n;
         n = VNode_NextPreOrder(n, node, SearchEnters)) {
      // On cancel, the hits found so far are kept and counted.
      if (VFile_Cancelled()) break;
      if (!dirs.empty()) {
        if ((n->kind == VNODE_FOLDER || n->kind == VNODE_SNAP) && VNode_Match(n, dirs, nullptr, nullptr)) {
          files_in(n);
        }
      } else if (n->kind == VNODE_FILE && VNode_Match(n, tags, size, time)) {
        hit(n);
      }
    }
  }
  if (total) *total += sum;
  return static_cast<int>(results->size() - before);
}

int VFile_Search(VFile* catalogue, VNode* node, const SearchSpec& spec) {
  VFile* owner = VFile_ResultOwner(catalogue);
  // Kinds above VNODE_FOLDER are refused and the list is left as it was.
  if (!owner || !node || node->kind == VNODE_BUSY || node->kind > VNODE_FOLDER) return 0;
  std::vector<VNode*> nodes;
  uint64_t total = 0;
  VFile_SearchTree(&nodes, node, spec.tags, spec.size ? &*spec.size : nullptr,
                   spec.time ? &*spec.time : nullptr, spec.dirs, spec.recursive, &total);
  // Marks the new list unsorted, so the next VFile_Sort with any valid key sorts afresh rather
  // than reversing.
  owner->sort_key = 0;
  return VFile_SetResults(owner, nodes, total);
}

VNode* VNode_FindIn(VNode* node, const TimeRange* time, const char* pattern, const SizeRange* size,
                    uint8_t kind, bool deep) {
  if (!node) return nullptr;
  std::string needle = pattern ? pattern : "";
  // With `deep`, the subtree is walked in pre-order with no walk test; without it, only the direct
  // children are tried.
  VNode* n = deep ? VNode_NextPreOrder(node, node, nullptr) : node->child;
  for (; n; n = deep ? VNode_NextPreOrder(n, node, nullptr) : n->next) {
    if (n->kind == VNODE_REMOVED) continue;
    // A pattern rules alone: the first name containing it, of the wanted kind (255 any), wins, and
    // size and time are ignored.
    if (pattern) {
      if (ContainsNoCase(n->name, needle) && (kind == 255 || n->kind == kind)) return n;
      continue;
    }
    if (kind == 255 || n->kind != kind) continue;
    // Without a pattern, a node of the kind passes when its size or its time falls in range.
    if (size && n->size >= size->first && n->size <= size->second) return n;
    if (time && n->time >= time->first && n->time <= time->second) return n;
    if (!size && !time) return n;
  }
  return nullptr;
}

VNode* VNode_FindFirst(VNode* node, const char* spec, uint8_t kind, bool deep) {
  if (!node || !spec) return nullptr;
  SearchSpec parsed = SearchSpec_Parse(spec);
  std::string pattern;
  bool has_pattern = false;
  // A tag option makes the pattern the first value GetOption returns, or its own result when it
  // returns no values. Size and time are then ignored by VNode_FindIn.
  if (const char* tag = GetOption(spec, "tag", nullptr, nullptr)) {
    const char* values[1];
    int count = 1;
    GetOption(spec, "tag", values, &count);
    pattern = count ? values[0] : tag;
    has_pattern = true;
  }
  // Example: the spec "holiday" has no option, so it becomes the whole name pattern.
  if (!parsed.size && !parsed.time && !has_pattern) {
    pattern = spec;
    has_pattern = true;
  }
  return VNode_FindIn(node, parsed.time ? &*parsed.time : nullptr, has_pattern ? pattern.c_str() : nullptr,
                      parsed.size ? &*parsed.size : nullptr, kind, deep);
}

void StrSortByPrefix(const char* const* strings, uint32_t n, uint32_t* order) {
  if (!order) return;
  std::iota(order, order + n, 0u);
  auto text = [&](uint32_t i) -> const char* { return strings && strings[i] ? strings[i] : ""; };
  // Stable, so equal strings keep ascending index order.
  std::stable_sort(order, order + n, [&](uint32_t a, uint32_t b) {
    return std::strcmp(text(a), text(b)) < 0;  // strcmp compares bytes as unsigned
  });
}

int VFile_Sort(VFile* catalogue, const SortSpec& spec, bool toggle) {
  VFile* owner = VFile_ResultOwner(catalogue);
  if (!owner || owner->count <= 0) return -1;
  int key = spec.key;
  // Asking again for the current key does nothing unless `toggle` is set, in which case the
  // direction flips.
  if (key == owner->sort_key) {
    if (!toggle) return 0;
    key = -key;
  }
  int index = key < 0 ? -key : key;
  if (index < 1 || index > 4) return -1;
  uint32_t n = static_cast<uint32_t>(owner->count);
  uint32_t* order = owner->result_order.data();
  int current = owner->sort_key < 0 ? -owner->sort_key : owner->sort_key;
  // The list is already sorted on this key in some direction, so reversing gives the other.
  // Example: sort_key 2 with a request for -2 reverses and stores -2.
  if (index == current) {
    std::reverse(order, order + n);
    owner->sort_key = key;
    return 0;
  }
  owner->sort_key = key;
  // Key 1 sorts by name and key 3 by a file's text, both lower-cased; non-files have no text, so
  // they sort first when ascending.
  if (index == 1 || index == 3) {
    std::vector<std::string> keys(n);
    std::vector<const char*> ptrs(n);
    for (uint32_t i = 0; i < n; ++i) {
      const VNode* node = owner->result_nodes[i];
      const char* t = index == 1 ? node->name : (node->kind == VNODE_FILE ? node->text : nullptr);
      keys[i] = LowerOf(t ? t : "");
      ptrs[i] = keys[i].c_str();
    }
    StrSortByPrefix(ptrs.data(), n, order);
  } else {
    // The number keys go in owner->number_keys, indexed like result_nodes, because the comparator
    // looks them up by the indexes in `order`.
    std::vector<int64_t>& keys = owner->number_keys;
    if (keys.size() < n) keys.resize(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = NumberKey(owner->result_nodes[i], index);
    std::iota(order, order + n, 0u);
    std::stable_sort(order, order + n, [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  }
  // Descending is the ascending sort reversed, so ties come out in descending index order.
  if (key < 0) std::reverse(order, order + n);
  return 0;
}

std::string RenameRule_Apply(const RenameRule& rule, const char* name, int64_t counter) {
  std::string full = name ? name : "";
  NameParts p = Split(full);
  switch (rule.kind) {
    case RenameKind::kNone: return {};
    case RenameKind::kNumber: {
      // Width is clamped to 0..256 and counts digits only. Example: width 3 and counter 7 on
      // "IMG_1.jpg" give "007.jpg"; counter -5 gives "-005.jpg".
      int width = std::clamp(rule.width, 0, static_cast<int32_t>(kMaxNameBytes) + 1);
      std::string digits = std::to_string(counter < 0 ? -counter : counter);
      if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
      if (counter < 0) digits.insert(0, "-");
      return digits + p.Follow();
    }
    case RenameKind::kType:
      // The extension compares without regard to case: "a.JPG" with first "jpg" and second "jpeg"
      // gives "a.jpeg".
      if (!p.has_dot || LowerOf(p.ext) != LowerOf(rule.first)) return {};
      return p.base + "." + rule.second;
    case RenameKind::kReplace:
      if (rule.first.empty()) return {};
      // Replace and Delete work on the base only, so the extension is never touched.
      return ReplaceAll(p.base, rule.first, rule.second) + p.Follow();
    case RenameKind::kDelete:
      if (rule.first.empty()) return {};
      return ReplaceAll(p.base, rule.first, "") + p.Follow();
    case RenameKind::kInsert:
      if (rule.position <= 0) return rule.first + full;
      // `position` is compared with the byte length; a position inside the name cuts where
      // Utf8CutLength says.
      if (static_cast<uint64_t>(rule.position) < full.size()) {
        size_t at = Utf8CutLength(full.data(), full.size(), static_cast<size_t>(rule.position));
        return full.substr(0, at) + rule.first + full.substr(at);
      }
      // A position at or past the end inserts before the extension: "a.jpg" with position 10 and
      // text "_x" gives "a_x.jpg".
      return p.base + rule.first + p.Follow();
  }
  return {};
}

int VFile_Rename(VFile* catalogue, const RenameRule& rule, int64_t mark, std::vector<VNode*>* failed) {
  VFile* owner = VFile_ResultOwner(catalogue);
  if (!owner || owner->count <= 0 || rule.kind == RenameKind::kNone) return -1;
  // Files of a snap that a job holds are neither renamed nor looked at.
  if (SnapListHasBusy(owner)) return -1;
  struct Planned {
    VNode* node;
    VFile* snap;
    std::string name;
    RenameMove move;
  };
  std::vector<Planned> plan;
  int64_t counter = rule.start;
  // Walks in display order, so numbering follows the current sort.
  for (int32_t i = 0; i < owner->count; ++i) {
    VNode* node = owner->result_nodes[owner->result_order[static_cast<size_t>(i)]];
    // A mark of -1 takes every listed node; any other value takes only nodes whose mark equals it.
    if (!node || (mark != -1 && static_cast<int64_t>(node->mark) != mark)) continue;
    VFile* snap = VNode_Catalogue(node);
    if (!snap) continue;
    const char* path = VFile_NodePath(snap, node);
    // Paths starting with '<' and vault paths are passed over without being reported as failed.
    if (!path || path[0] == '<' || IsVaultPath(path)) continue;
    std::string old_path = path;
    std::string name = RenameRule_Apply(rule, node->name, counter);
    // The counter advances for every node that reaches the rule, even when that node is then
    // skipped.
    if (rule.kind == RenameKind::kNumber) ++counter;
    // Only a non-number rule returns an empty name, which means the name is left alone.
    if (name.empty() && rule.kind != RenameKind::kNumber) continue;
    size_t slash = old_path.rfind('/');
    std::string new_path = old_path.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
    if (new_path == old_path) continue;
    if (!UsableName(name)) {
      if (failed) failed->push_back(node);
      continue;
    }
    plan.push_back({node, snap, std::move(name), {std::move(old_path), std::move(new_path)}});
  }
  // Every move is on record for its catalogue file before the first is made, so that the
  // next load puts back the files of a pass that no catalogue write followed. A catalogue
  // without a file has nothing on disk to disagree with.
  std::map<VFile*, bool> recorded;
  // A catalogue without a path counts as recorded already.
  for (const Planned& p : plan) recorded.emplace(p.snap, p.snap->path.empty());
  for (auto& [snap, ok] : recorded) {
    if (ok) continue;
    std::vector<RenameMove> moves;
    for (const Planned& p : plan)
      if (p.snap == snap) moves.push_back(p.move);
    // When the journal cannot be written, none of that catalogue's moves are made; each of its
    // nodes goes to `failed`.
    ok = RenameJournal_Add(snap->path, moves);
  }
  int renamed = 0;
  std::set<std::string> folders;
  for (const Planned& p : plan) {
    const auto& [old_path, new_path] = p.move;
    // A move refused because the new name is already taken fails that node alone.
    if (!recorded[p.snap] || !MoveNoReplace(old_path, new_path)) {
      if (failed) failed->push_back(p.node);
      continue;
    }
    if (!VNode_SetName(p.node, p.name.c_str())) {
      // The file moved but the node cannot take the new name: move it back so that the tree
      // and the disk agree.
      MoveNoReplace(new_path, old_path);
      if (failed) failed->push_back(p.node);
      continue;
    }
    // Each folder is synced once, however many files in it moved.
    folders.insert(tess::FolderOf(old_path));
    // The catalogue now differs from its file; the dirty flag asks for a later write.
    p.snap->flags |= VFILE_DIRTY;
    ++renamed;
  }
  // The new names are on disk before any catalogue write that names them.
  for (const std::string& folder : folders) tess::SyncFolder(folder);
  return renamed;
}
