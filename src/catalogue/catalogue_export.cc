#include "catalogue/catalogue_export.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "catalogue/catalogue_file.h"
#include "catalogue/rename_journal.h"
#include "catalogue/virtual_path.h"
#include "netenginer/byte_stream.h"
#include "platform/archive/archive_file.h"

namespace {

// The node's path below `top`, joined with '\' and beginning with it (the record key form).
std::string RelativeKey(const VNode* node, const VNode* top) {
  std::string key;
  for (const VNode* n = node; n && n != top; n = n->parent) {
    key.insert(0, n->name ? n->name : "");
    key.insert(0, "\\");
  }
  return key;
}

std::string RecordName(const VNode* node, const VFile* working, const std::string& name) {
  const char* tail = VNode_IndexTail(node, working);
  if (!tail) return name;
  return name + ">?<" + tail;
}

// `name`, or, when `taken` already holds it, the first free "stem_N.ext" (N from 2); the result
// joins `taken`. Files of different folders meet in one numbered folder, and each needs a key
// of its own there.
std::string UniqueName(std::set<std::string>* taken, const std::string& name) {
  std::string out = name;
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
  for (int n = 2; taken->count(out); ++n) out = stem + "_" + std::to_string(n) + ext;
  taken->insert(out);
  return out;
}

// Prunes below `node`; returns the number of nodes deleted.
int Prune(VNode* node) {
  int pruned = 0;
  for (VNode* c = node->child; c;) {
    VNode* next = c->next;
    if (c->kind != VNODE_FILE) {
      pruned += Prune(c);
      if (!c->child) {
        VNode_Delete(c);
        ++pruned;
      }
    }
    c = next;
  }
  return pruned;
}

// Relinks the children of `node`: folders, then files, each group ascending by name; other
// kinds after them in their order. The same for every folder below.
void Order(VNode* node) {
  std::vector<VNode*> folders, files, others;
  for (VNode* c = node->child; c; c = c->next) {
    (c->kind == VNODE_FOLDER ? folders : c->kind == VNODE_FILE ? files : others).push_back(c);
  }
  auto sort_by_name = [](std::vector<VNode*>* list) {
    std::vector<std::string> keys;
    std::vector<const char*> ptrs;
    for (VNode* n : *list) keys.push_back(LowerCopy(n->name));
    for (const std::string& k : keys) ptrs.push_back(k.c_str());
    std::vector<uint32_t> order(list->size());
    StrSortByPrefix(ptrs.data(), static_cast<uint32_t>(ptrs.size()), order.data());
    std::vector<VNode*> sorted;
    for (uint32_t i : order) sorted.push_back((*list)[i]);
    *list = std::move(sorted);
  };
  sort_by_name(&folders);
  sort_by_name(&files);
  VNode** link = &node->child;
  for (auto* list : {&folders, &files, &others}) {
    for (VNode* n : *list) {
      *link = n;
      link = &n->next;
    }
  }
  *link = nullptr;
  for (VNode* f : folders) Order(f);
}

VNode* FindChildNoCase(VNode* parent, const std::string& name) {
  for (VNode* c = parent->child; c; c = c->next) {
    if (c->name && strcasecmp(c->name, name.c_str()) == 0) return c;
  }
  return nullptr;
}

bool NotRemoved(const VNode* node) { return node->kind != VNODE_REMOVED; }

// The record keys live only while their catalogue is written.
void ClearRecordKeys(VNode* top) {
  uintptr_t key = reinterpret_cast<uintptr_t>(VFile_RecordKey());
  for (VNode* n = VNode_NextPreOrder(top, top, NotRemoved); n; n = VNode_NextPreOrder(n, top, NotRemoved)) {
    if (n->mark == key) n->mark = 0;
  }
}

}  // namespace

std::string FillTemplate(const std::string& tmpl, const std::string& value) {
  size_t at = tmpl.find("%s");
  if (at == std::string::npos) return tmpl;
  return tmpl.substr(0, at) + value + tmpl.substr(at + 2);
}

void VFile_WriteTree(VFile* working, VFileStream* stream, const std::vector<std::string>& tags,
                     const SizeRange* size, const TimeRange* time, int32_t group) {
  ByteStream_Escape(working);
  VNode* top = working->root;
  ByteStream_Escape(top);
  int32_t files = 0;
  char folder[16];
  std::set<std::string> in_folder;  // names written to the current numbered folder
  for (VNode* n = VNode_NextPreOrder(top, top, NotRemoved); n; n = VNode_NextPreOrder(n, top, NotRemoved)) {
    if (VFile_Cancelled()) return;
    if (n->kind == VNODE_REMOVED) continue;
    n->mark = 0;
    bool file = n->kind == VNODE_FILE;
    if (file && !VNode_Match(n, tags, size, time)) {
      VFile_ProgressTick(n, false);
      continue;
    }
    if (group <= 0) {
      VFile_WriteRecord(stream, RecordName(n, working, n->name ? n->name : "").c_str(), n->kind, n->size,
                        n->time, VNode_DepthBelow(n, top));
      if (file) VFile_SetRecordKey(n, RelativeKey(n, top));
    } else if (file) {
      if (files % group == 0) {
        std::snprintf(folder, sizeof folder, "%04d", files / group + 1);
        VFile_WriteRecord(stream, folder, VNODE_FOLDER, 0, n->time, 1);
        in_folder.clear();
      }
      ++files;
      std::string name = UniqueName(&in_folder, n->name ? n->name : "");
      VFile_WriteRecord(stream, RecordName(n, working, name).c_str(), VNODE_FILE, n->size, n->time, 2);
      VFile_SetRecordKey(n, std::string("\\") + folder + "\\" + name);
    }
    VFile_ProgressTick(n, false);
  }
}

int VFile_WriteStream(VNode* node, const ExportSpec* spec, VFileStream* out) {
  VNode* snap_node = VNode_SnapOf(node);
  if (!snap_node || !snap_node->file || !out) return -1;
  VFile* snap = snap_node->file;
  ExportSpec none;
  const ExportSpec& s = spec ? *spec : none;
  // A snap rewritten as itself needs no path; anything else is named by its full path.
  const char* full = VFile_NodePath(snap, node);
  if (!full && (s.dir || node != snap_node)) return -1;
  if (!full) full = "";

  VFile working;
  working.source = snap->source;
  working.vault_source = snap->vault_source;
  working.state = snap->state;
  std::memcpy(working.user, snap->user, sizeof working.user);
  working.password = snap->password;
  working.flags = snap->flags;
  working.root = node;

  // The snap itself keeps its stored source: while it is locked its full path is the vault.
  auto fill = [&s](const std::string& tmpl, const std::string& value) {
    return s.filled ? tmpl : FillTemplate(tmpl, value);
  };
  std::string root_path = s.dir ? fill(*s.dir, full) : node == snap_node ? snap->source : full;
  std::string root_name = s.title ? fill(*s.title, node->name ? node->name : "") : (node->name ? node->name : "");
  // Only an archive's catalogue keeps the item index behind its names.
  if (root_path.rfind(catalogue::kArchivePrefix, 0) != 0) working.flags &= ~VFILE_INDEXED;
  // A locked state tells where the snap's own source lies; a catalogue of another source
  // (a gallery, an exported folder) is not in the vault.
  if (working.state == SNAP_LOCKED && root_path != snap->source) working.state = SNAP_READY;
  if (s.user) {
    std::memset(working.user, 0, sizeof working.user);
    std::memcpy(working.user, s.user->data(), std::min(s.user->size(), VFILE_OWNER_CHARS));
    if (s.password) {
      working.password = VFile_MakeVerifier(working.user, s.password->c_str());
      working.state = SNAP_ENCRYPTED;
    }
  }

  // Records take about 16 bytes and a name each: room for them all up front.
  out->bytes.reserve(VFILE_DATA_OFFSET + static_cast<size_t>(std::max(snap->records, 0)) * 40);
  bool ok = true;
  try {
    VFile_WriteHeader(working.password, root_path.c_str(), out, working.state, working.user);
    VFile_WriteRecord(out, root_name.c_str(), VNODE_SNAP, 0, node->time, 0);
    VFile_ProgressBegin(snap->records);
    VFile_WriteTree(&working, out, s.tags, s.size ? &*s.size : nullptr, s.time ? &*s.time : nullptr,
                    s.archive);
    VFile_WriteCounts(out);
  } catch (const ByteStreamError&) {
    ok = false;
  }
  VFile_ProgressEnd();
  ClearRecordKeys(node);
  return ok && !VFile_Cancelled() ? 0 : -1;
}

int VFile_Write(VNode* node, const char* path, const ExportSpec* spec) {
  VNode* snap_node = VNode_SnapOf(node);
  if (!snap_node || !snap_node->file || !path) return -1;
  VFile* snap = snap_node->file;
  bool own_file = node == snap_node && snap->path == path;
  if (own_file && (snap->flags & VFILE_PARTIAL)) return -1;
  VFileStream stream;
  if (VFile_WriteStream(node, spec, &stream) != 0 || !VFile_SaveStream(stream, path)) return -1;
  if (own_file) {
    // The file now names every renamed picture as it lies: the rename record is spent.
    RenameJournal_Remove(snap->path);
    // The file now holds exactly the tree: take its counts and layout.
    snap->records = stream.records;
    snap->folder_records = stream.folder_records;
    snap->line_width = stream.line_width;
    snap->password = VFile_WrittenPassword(snap->password, snap->user);
    snap->version = VFILE_VERSION;
    snap->data_offset = VFILE_DATA_OFFSET;
    VFile_RecountUp(snap);
  }
  return 0;
}

int VFile_Export(VNode* node, const char* path, const ExportSpec* spec) { return VFile_Write(node, path, spec); }

int VFile_Compact(VFile* catalogue) {
  if (!catalogue || !catalogue->root || !catalogue->loaded) return 0;
  VNode* root = catalogue->root;
  int pruned = Prune(root);
  Order(root);
  if (catalogue->flags & VFILE_PARTIAL) return 0;
  if (pruned == 0 && !root->child) return 0;
  return VFile_Write(root, catalogue->path.c_str(), nullptr) == 0 ? 1 : 0;
}

int VFile_SaveDirty(VNode* node) {
  if (!node) return 0;
  if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) {
    int rc = 0;
    for (VNode* c = node->child; c; c = c->next) {
      if (VFile_SaveDirty(c) != 0) rc = -1;
    }
    return rc;
  }
  if ((node->kind != VNODE_SNAP && node->kind != VNODE_BUSY) || !node->file) return 0;
  VFile* catalogue = node->file;
  if (!(catalogue->flags & VFILE_DIRTY)) return 0;
  if (VFile_Write(node, catalogue->path.c_str(), nullptr) != 0) return -1;
  catalogue->flags &= ~VFILE_DIRTY;
  return 0;
}

int VFile_AddArchiveItem(VFile* catalogue, const char* item_path, int64_t size, uint32_t time,
                         bool is_folder, uint32_t index) {
  if (!catalogue || !catalogue->root || !item_path) return -1;
  if (VFile_Cancelled()) return -1;
  if (index == 0) VFile_ProgressBegin(catalogue->records);
  VFile_StripArchiveIndex(catalogue);
  // Empty, "." and ".." parts name no item of their own and must never reach a path; the
  // reader matches items by the same parts.
  std::vector<std::string> parts;
  for (std::string_view part : platform_archive::ItemPathParts(item_path)) parts.emplace_back(part);
  VNode* current = catalogue->root;
  VNode* created = nullptr;
  // An item nested deeper than a catalogue file can record would make the whole listing
  // unwritable; it is left out and the rest of the archive listed.
  if (parts.size() > static_cast<size_t>(VFILE_MAX_DEPTH)) parts.clear();
  for (const std::string& part : parts) {
    VNode* child = FindChildNoCase(current, part);
    if (!child) {
      child = VNode_AddChild(current, part.c_str(), VNODE_FOLDER);
      if (!child) return -1;
      catalogue->count += 1;
      created = child;
    }
    current = child;
  }
  if (current != catalogue->root) {
    current->time = time;
    if (!is_folder) {
      VFileFilter filter = VFile_Filter();
      if (filter && !filter(current->name)) {
        if (current == created) {
          VNode_Delete(current);
          catalogue->count -= 1;
        }
      } else if (!current->child) {
        current->kind = VNODE_FILE;
        current->size = size;
        std::string name = current->name;
        VNode_SetIndexedName(current, name.c_str(), &index);
      }
    }
  }
  VFile_ProgressTick(current, false);
  if (static_cast<int64_t>(index) + 1 == catalogue->records) VFile_ProgressEnd();
  return 0;
}

void VFile_StripArchiveIndex(VFile* catalogue) {
  // Once stripped, every file name of the catalogue carries its tail.
  if (!catalogue || !catalogue->root || (catalogue->flags & VFILE_INDEXED)) return;
  VNode* top = catalogue->root;
  for (VNode* n = VNode_NextPreOrder(top, top, nullptr); n; n = VNode_NextPreOrder(n, top, nullptr)) {
    if (n->kind != VNODE_FILE || !n->name) continue;
    std::string name = n->name;
    // The listing appends the index last, so the last mark is the one (a name may hold ">?<").
    size_t cut = name.rfind(">?<");
    if (cut == std::string::npos || cut < 2) {
      VNode_SetIndexedName(n, name.c_str(), nullptr);
      continue;
    }
    uint32_t index = static_cast<uint32_t>(std::strtoul(name.c_str() + cut + 3, nullptr, 10));
    VNode_SetIndexedName(n, name.substr(0, cut).c_str(), &index);
  }
  catalogue->flags |= VFILE_INDEXED;
}
