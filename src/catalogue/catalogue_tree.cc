/*
 * Maintains the catalogue tree of nodes drawn from the node pool and the catalogue records bound
 * to root, group and snap nodes. Nodes form a parent, first-child, next-sibling tree; names live
 * in the string pool, and a file node's text points at the extension inside its own name, so every
 * rename must point it again. Catalogue records carry counts that VFile_Recount adds up from snaps
 * into groups and into the top root, plus shared result buffers sized from those counts. Freeing
 * runs from nested catalogues to the tree and the files on disk, and recounts the parent left
 * behind.
 */
#include "catalogue/catalogue_tree.h"

#include <atomic>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/rename_journal.h"
#include "netenginer/block_pool.h"
#include "netenginer/node_pool.h"
#include "netenginer/string_pool.h"

// The node pool frees nodes by block and frees the name at a fixed offset, so the VNode layout
// must keep both in step.
static_assert(sizeof(VNode) == kNodePoolBlockSize, "a node is one block of the node pool");
static_assert(offsetof(VNode, name) == kNodePoolNameOffset, "the node pool frees the name");

namespace {

// Snap names get room for 64 characters so that a rename can write in place.
constexpr size_t kSnapNameRoom = 64;

// A snap, also while it is queued for a job or encrypted (kind 3 with its catalogue on it).
bool IsSnapNode(const VNode* n) {
  // A busy node counts as a snap only while it is the root of the catalogue it carries.
  return n->kind == VNODE_SNAP || (n->kind == VNODE_BUSY && n->file && n->file->root == n);
}

bool IsCatalogueHolder(uint8_t kind) {
  return kind == VNODE_ROOT || kind == VNODE_GROUP || kind == VNODE_SNAP || kind == VNODE_BUSY;
}

// A null name still gets an empty, zero-filled string. A snap name is padded to at least 65 bytes
// so that renames up to 64 characters can write in place.
char* CopyName(const char* name, bool snap_room) {
  size_t len = name ? std::strlen(name) : 0;
  size_t room = len + 1;
  if (snap_room) room = std::max(room, kSnapNameRoom + 1);
  char* s = NodePool_AllocString(room);
  if (!s) return nullptr;
  if (len) std::memcpy(s, name, len);
  // The unused tail is zero-filled, so an in-place rename to a shorter name leaves no old bytes
  // past the terminator.
  std::memset(s + len, 0, room - len);
  return s;
}

// True when `name` lies in a string class whose blocks are only handed to requests of more than
// kSnapNameRoom bytes: such a block takes any root name in place. The name's own length says
// nothing about its block (a root may have been named while busy, or renamed shorter).
bool HasSnapNameRoom(const char* name) {
  if (!name || !g_string_pool) return false;
  // A negative first class ends the loop at once, and the search never reads past the last class.
  for (int c = StringPool_ClassFor(kSnapNameRoom); c >= 0 && c < kStringClasses; ++c)
    if (BlockPool_Contains(g_string_pool->classes[c], name)) return true;
  return false;
}

void PointExtension(VNode* node) {
  if (node->kind != VNODE_FILE) return;
  char* dot = node->name ? std::strrchr(node->name, '.') : nullptr;
  // text points into the name string, so after the name is freed or replaced it must be pointed
  // again; a name with no dot leaves text null.
  node->text = dot ? dot + 1 : nullptr;
}

void RecountGroup(VNode* group) {
  VFile* g = group->file;
  if (!g) return;
  g->records = 0;
  g->folder_records = 0;
  g->line_width = 0;
  // capacity is cleared but not summed; only records, folder counts and line width are gathered
  // from the snaps.
  g->capacity = 0;
  for (VNode* s = group->child; s; s = s->next) {
    // Only snap and busy children with a catalogue are counted; other nodes under a group add
    // nothing.
    if ((s->kind != VNODE_SNAP && s->kind != VNODE_BUSY) || !s->file) continue;
    g->records += s->file->records;
    g->folder_records += s->file->folder_records;
    g->line_width = std::max(g->line_width, s->file->line_width);
  }
}

}  // namespace

char* StrLowerMbcs(char* buffer, size_t n) {
  if (!buffer) return buffer;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    // Only ASCII A to Z are lowered; bytes of 0x80 and above are left alone, so multibyte
    // characters stay intact. All n bytes are scanned, including any embedded NUL.
    if (c >= 'A' && c <= 'Z') buffer[i] = static_cast<char>(c - 'A' + 'a');
  }
  return buffer;
}

std::string LowerCopy(const char* text) {
  std::string s = text ? text : "";
  StrLowerMbcs(s.data(), s.size());
  return s;
}

// The node comes back with every field zero apart from kind and name; on any failed allocation
// nothing stays allocated.
VNode* VNode_New(const char* name, uint8_t kind) {
  auto* node = static_cast<VNode*>(NodePool_AllocNode());
  if (!node) return nullptr;
  std::memset(static_cast<void*>(node), 0, sizeof(VNode));
  node->kind = kind;
  // A snap gets a name string even when none is given, so it always has room for an in-place
  // rename.
  if (name || kind == VNODE_SNAP) {
    node->name = CopyName(name, kind == VNODE_SNAP);
    if (!node->name) {
      NodePool_FreeNode(node);
      return nullptr;
    }
  }
  return node;
}

bool VNode_SetName(VNode* node, const char* name) {
  if (!node) return false;
  size_t len = name ? std::strlen(name) : 0;
  bool root = IsSnapNode(node);
  // The in-place path applies only to snap nodes whose current string lies in a large block and
  // when the new name is at most 64 characters; every other rename allocates.
  if (root && len <= kSnapNameRoom && HasSnapNameRoom(node->name)) {
    // memmove because name may lie within node->name itself.
    std::memmove(node->name, name ? name : "", len);
    node->name[len] = '\0';
    return true;
  }
  // The old string is freed only after the copy succeeds, so a failed rename keeps the old name.
  char* s = CopyName(name, root);
  if (!s) return false;
  NodePool_FreeString(node->name);
  node->name = s;
  PointExtension(node);
  return true;
}

// Appends at the end of parent's child list by walking it, so the cost grows with the number of
// siblings.
void VNode_AppendChild(VNode* parent, VNode* node) {
  if (!parent || !node) return;
  node->parent = parent;
  // Clearing next drops any siblings node still pointed at; node should be unlinked from its old
  // place first.
  node->next = nullptr;
  if (!parent->child) {
    parent->child = node;
    return;
  }
  // The node's parent link is already set, so the list only needs its tail extended.
  VNode* last = parent->child;
  while (last->next) last = last->next;
  last->next = node;
}

// added goes at the end of node's sibling chain and takes node's parent.
void VNode_AppendSibling(VNode* node, VNode* added) {
  if (!node || !added) return;
  while (node->next) node = node->next;
  node->next = added;
  added->parent = node->parent;
  // added loses its children link and its sibling link; nodes it pointed to are neither moved nor
  // freed.
  added->child = nullptr;
  added->next = nullptr;
}

VNode* VNode_AddChild(VNode* parent, const char* name, uint8_t kind) {
  VNode* node = VNode_New(name, kind);
  if (node) VNode_AppendChild(parent, node);
  return node;
}

// Returns the sibling before node, or the parent's new first child when node was first. The result
// is null both when node was the only child and when node is not in its parent's list.
VNode* VNode_Unlink(VNode* node) {
  if (!node || !node->parent) return nullptr;
  VNode* parent = node->parent;
  VNode* before = nullptr;
  for (VNode* c = parent->child; c; before = c, c = c->next) {
    if (c != node) continue;
    if (before) {
      before->next = node->next;
    } else {
      parent->child = node->next;
    }
    // A caller can go on from the returned node, which now stands next to where node was.
    VNode* result = before ? before : parent->child;
    node->parent = nullptr;
    node->next = nullptr;
    return result;
  }
  return nullptr;
}

void VNode_FreeTree(VNode* node) {
  if (!node) return;
  // Children before their parent, without recursion: a deep tree must not exhaust the stack.
  VNode* top = node;
  VNode* cur = node;
  while (cur) {
    if (cur->child) {
      cur = cur->child;
      continue;
    }
    VNode* done = cur;
    // Each node is freed only once it has no children left; the top node is freed last and its own
    // siblings are never touched.
    if (done == top) {
      cur = nullptr;
    } else if (done->next) {
      cur = done->next;
      // The freed node was its parent's first child, so the next sibling becomes the first child
      // and the parent's list shrinks as the walk goes.
      done->parent->child = cur;
    } else {
      cur = done->parent;
      // The last child is gone, so the parent is now a leaf and is freed on the next pass.
      cur->child = nullptr;
    }
    NodePool_FreeNode(done);
  }
}

// Does nothing unless parent really is node's parent; the node is unlinked before it is freed, so
// the parent never points at freed memory.
void VNode_RemoveChild(VNode* parent, VNode* node) {
  if (!parent || !node || node->parent != parent) return;
  VNode_Unlink(node);
  VNode_FreeTree(node);
}

// Always returns 0. A node with no parent is freed in place, as the top of its own tree.
int VNode_Delete(VNode* node) {
  if (!node) return 0;
  if (node->parent) {
    VNode_RemoveChild(node->parent, node);
  } else {
    VNode_FreeTree(node);
  }
  return 0;
}

// Steps n parents up; n of 0 or less gives the node itself, and running out of parents gives null.
VNode* VNode_Ancestor(VNode* node, int n) {
  while (node && n-- > 0) node = node->parent;
  return node;
}

VNode* VNode_FindAncestor(VNode* node, uint8_t kind) {
  while (node && node->kind != kind) node = node->parent;
  return node;
}

// 0 when node is top itself, 1 for a direct child; -1 when top is not an ancestor of node.
int VNode_DepthBelow(const VNode* node, const VNode* top) {
  int depth = 0;
  for (; node; node = node->parent, ++depth) {
    if (node == top) return depth;
  }
  return -1;
}

// The stored string is the name, its NUL, then "?<" and the index digits with their own NUL, e.g.
// "a.txt\0?<7\0". Without an index the tail is empty, so the byte after the name's NUL is another
// NUL.
bool VNode_SetIndexedName(VNode* node, const char* name, const uint32_t* index) {
  if (!node || !name) return false;
  std::string tail = index ? "?<" + std::to_string(*index) : std::string();
  size_t len = std::strlen(name);
  // Two bytes beyond the name and tail are enough for the name's NUL and the tail's NUL.
  char* s = NodePool_AllocString(len + 2 + tail.size() + 1);
  if (!s) return false;
  std::memcpy(s, name, len);
  s[len] = '\0';
  // The tail lies behind the visible name's NUL, so strlen and strrchr on name see only the name,
  // and PointExtension still finds "txt".
  std::memcpy(s + len + 1, tail.c_str(), tail.size() + 1);
  NodePool_FreeString(node->name);
  node->name = s;
  PointExtension(node);
  return true;
}

// Only file nodes of a catalogue flagged VFILE_INDEXED carry the tail, so other names are never
// read past their terminator.
const char* VNode_IndexTail(const VNode* node, const VFile* catalogue) {
  if (!node || !node->name || node->kind != VNODE_FILE || !catalogue ||
      !(catalogue->flags & VFILE_INDEXED)) {
    return nullptr;
  }
  // Reads the bytes just behind the name's NUL and returns a pointer to the digits after "?<".
  const char* behind = node->name + std::strlen(node->name) + 1;
  return behind[0] == '?' && behind[1] == '<' ? behind + 2 : nullptr;
}

// The stored tail wins. Otherwise the digits after the last ">?<" inside the name are used,
// provided it starts at least two characters in: "ab>?<12" gives 12. Anything else gives 0.
uint32_t VNode_ArchiveIndex(const VNode* node, const VFile* catalogue) {
  if (!node || !node->name) return 0;
  const char* digits = VNode_IndexTail(node, catalogue);
  const char* inside = nullptr;
  // Keeps the last match, so a name containing the marker more than once uses its final index.
  for (const char* at = std::strstr(node->name, ">?<"); at; at = std::strstr(at + 1, ">?<")) inside = at;
  // strtoul stops at the first non-digit, so text after the number is ignored.
  if (!digits && inside && inside - node->name >= 2) digits = inside + 3;
  return digits ? static_cast<uint32_t>(std::strtoul(digits, nullptr, 10)) : 0;
}

// The next node in pre-order that lies within start's subtree, or null when the subtree is done;
// start's own siblings are never reached.
VNode* VNode_NextPreOrder(VNode* node, VNode* start, VNodeEnterFn enter) {
  if (!node) return nullptr;
  bool enters = node->kind != VNODE_REMOVED && (!enter || enter(node));
  // start is always entered, even when removed or refused by enter; any other node is entered only
  // when it is live and enter accepts it.
  if (node->child && (enters || node == start)) return node->child;
  if (node == start) return nullptr;
  // Climbing stops at start, so the walk never leaves its subtree.
  while (node && node != start) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

// A negative callback result stops the walk and returns the node it was called on; null means the
// walk ran to the end.
VNode* VNode_Walk(VNode* start, VNodeCallback callback, void* context, bool deep) {
  if (!start || !callback) return nullptr;
  if (!deep) {
    for (VNode* c = start->child; c; c = c->next) {
      if (c->kind == VNODE_REMOVED) continue;
      if (callback(c, context) < 0) return c;
    }
    return nullptr;
  }
  // The deep walk excludes start itself and, unlike the shallow one, calls back on removed nodes
  // too, though it never enters their children.
  for (VNode* n = VNode_NextPreOrder(start, start, nullptr); n;
       n = VNode_NextPreOrder(n, start, nullptr)) {
    if (callback(n, context) < 0) return n;
  }
  return nullptr;
}

void VFile_Init(VFile* catalogue) {
  if (catalogue) *catalogue = VFile{};
}

// A catalogue is always allocated; it is bound to node only when node's kind is at most
// VNODE_SNAP.
VFile* VFile_New(VNode* node) {
  auto* catalogue = new VFile;
  // The node's time, text and mark are cleared because they take other meanings once the node
  // holds a catalogue.
  if (!node || node->kind > VNODE_SNAP) return catalogue;
  node->time = 0;
  node->text = nullptr;
  node->mark = 0;
  node->file = catalogue;
  catalogue->root = node;
  if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) VFile_Recount(node);
  return catalogue;
}

namespace {
// Atomic, so the hand-off can be set from one thread while recounts run on another.
std::atomic<RecountHandOff> g_recount_hand_off{nullptr};
}  // namespace

void VFile_SetRecountHandOff(RecountHandOff hand_off) { g_recount_hand_off.store(hand_off); }

void VFile_Recount(VNode* any) {
  // When a hand-off is set and returns true it takes the recount over and nothing is counted here.
  if (RecountHandOff hand_off = g_recount_hand_off.load(); hand_off && hand_off()) return;
  VNode* root = VNode_FindAncestor(any, VNODE_ROOT);
  if (!root) return;
  VFile* r = root->file;
  int32_t records = 0;
  int32_t folders = 0;
  int32_t width = 0;
  for (VNode* g = root->child; g; g = g->next) {
    if (g->kind != VNODE_GROUP || !g->file) continue;
    // Each group is recounted from its snaps before its totals are added in; snaps placed directly
    // under the root are not counted.
    RecountGroup(g);
    records += g->file->records;
    folders += g->file->folder_records;
    width = std::max(width, g->file->line_width);
  }
  if (!r) return;
  // The root always reports at least 512 records: groups totalling 300 records still give 512.
  r->records = std::max(records, 512);
  r->folder_records = folders;
  r->line_width = width;
}

void VFile_RecountUp(VFile* catalogue) {
  if (catalogue && catalogue->root) VFile_Recount(catalogue->root);
}

// Unlinks the catalogue's root from its parent and recounts what the parent still holds; the
// catalogue and its nodes are not freed.
void VFile_Detach(VFile* catalogue) {
  if (!catalogue || !catalogue->root) return;
  VNode* parent = catalogue->root->parent;
  VNode_Unlink(catalogue->root);
  if (parent) VFile_Recount(parent);
}

// Empties the buffers and frees the node tree, but leaves the VFile itself allocated.
int VFile_Close(VFile* catalogue) {
  if (!catalogue) return 0;
  catalogue->file = nullptr;
  catalogue->result_nodes = {};
  catalogue->result_order = {};
  catalogue->name_keys = {};
  catalogue->number_keys = {};
  catalogue->capacity = 0;
  catalogue->count = 0;
  if (catalogue->root) {
    // The root's link back to this catalogue is cleared before its tree is freed.
    if (catalogue->root->file == catalogue) catalogue->root->file = nullptr;
    VNode_Delete(catalogue->root);
  }
  catalogue->root = nullptr;
  return 0;
}

namespace {

// A catalogue file goes with the record of its renames.
void RemoveCatalogueFile(const std::string& path) {
  // An empty path leaves the disk alone; a failed unlink is ignored and the journal is still
  // removed.
  if (path.empty()) return;
  ::unlink(path.c_str());
  RenameJournal_Remove(path);
}

}  // namespace

// Nested catalogues under a root or group are freed first, then this catalogue's own file, nodes
// and record.
void VFile_FreeTree(VFile* catalogue, bool remove_files) {
  if (!catalogue) return;
  VNode* root = catalogue->root;
  if (root && (root->kind == VNODE_ROOT || root->kind == VNODE_GROUP)) {
    // next is saved first, because freeing a nested catalogue deletes its root node and unlinks it
    // from this list.
    for (VNode* c = root->child; c;) {
      VNode* next = c->next;
      // Each nested catalogue is freed with its own subtree, so the parent's tree no longer holds
      // it when its own nodes are freed.
      if (IsCatalogueHolder(c->kind) && c->file) VFile_FreeTree(c->file, remove_files);
      c = next;
    }
  }
  if (remove_files) RemoveCatalogueFile(catalogue->path);
  VFile_Close(catalogue);
  delete catalogue;
}

// Unless the result's kept field returns the catalogue, it is deleted and must not be used again;
// parent is set when one is left to redraw.
VFileFreeResult VFile_Free(VFile* catalogue, bool remove_files) {
  VFileFreeResult result;
  if (!catalogue) return result;
  if (!catalogue->root) {
    if (remove_files) RemoveCatalogueFile(catalogue->path);
    VFile_Close(catalogue);
    delete catalogue;
    return result;
  }
  // Roots of a kind above VNODE_BUSY are left alone and handed back in kept.
  if (catalogue->root->kind > VNODE_BUSY) {
    result.kept = catalogue;
    return result;
  }
  VNode* parent = catalogue->root->parent;
  VFile_FreeTree(catalogue, remove_files);
  if (parent) {
    VFile_Recount(parent);
    result.parent = parent;
  }
  return result;
}

// The buffers live on the top root's catalogue, or on this catalogue when no root lies above it,
// so all catalogues share one set.
VNode** VFile_ResultBuffers(VFile* catalogue, uint32_t** order) {
  if (order) *order = nullptr;
  if (!catalogue || !catalogue->root) return nullptr;
  VNode* root = VNode_FindAncestor(catalogue->root, VNODE_ROOT);
  VFile* r = root ? root->file : catalogue;
  if (!r) return nullptr;
  size_t want = static_cast<size_t>(std::max(r->records, 0));
  // Reallocated only when smaller than the record count or more than 100000 larger; e.g. 500 slots
  // for 600 records become 600 null slots. Earlier contents are lost and pointers taken before are
  // no longer valid.
  if (r->result_nodes.size() < want || r->result_nodes.size() > want + 100000) {
    r->result_nodes.assign(want, nullptr);
    r->result_order.assign(want, 0);
    r->name_keys.assign(want, nullptr);
    r->number_keys.assign(want, 0);
    r->capacity = static_cast<int32_t>(want);
    r->count = std::min(r->count, r->capacity);
  }
  if (order) *order = r->result_order.data();
  return r->result_nodes.data();
}

// Includes node itself; null when no snap lies on the way up.
VNode* VNode_SnapOf(VNode* node) {
  for (; node; node = node->parent) {
    if (IsSnapNode(node)) return node;
  }
  return nullptr;
}

VFile* VNode_Catalogue(VNode* node) {
  VNode* snap = VNode_SnapOf(node);
  return snap ? snap->file : nullptr;
}

// Backslash only for sources starting with "<direct"; every other source uses '/'.
char VFile_PathSeparator(const std::string& source) {
  return source.rfind("<direct", 0) == 0 ? '\\' : '/';
}

// buffer must hold VPATH_MAX_CHARS + 1 bytes. The names from below the snap down to node are
// joined onto the snap's source; null means no snap, no source, or a path too deep or too long.
char* VFile_NodePathInto(const VFile* catalogue, const VNode* node, char* buffer) {
  if (!node || !buffer) return nullptr;
  const VNode* chain[VPATH_MAX_LEVELS];
  int levels = 0;
  const VNode* snap = node;
  while (snap && !IsSnapNode(snap)) {
    // At most VPATH_MAX_LEVELS - 1 names fit in the chain; a deeper node gets no path.
    if (levels == VPATH_MAX_LEVELS - 1) return nullptr;
    chain[levels++] = snap;
    snap = snap->parent;
  }
  if (!snap) return nullptr;
  const VFile* c = catalogue ? catalogue : snap->file;
  if (!c) return nullptr;
  // A locked catalogue builds its paths from its vault source.
  const std::string& top = c->state == SNAP_LOCKED ? c->vault_source : c->source;
  // Without a source the names would hang below "/", where delete, copy and rename would act.
  if (top.empty()) return nullptr;
  char sep = VFile_PathSeparator(c->source);
  size_t len = top.size();
  if (len > VPATH_MAX_CHARS) return nullptr;
  std::memcpy(buffer, top.data(), len);
  for (int i = levels - 1; i >= 0; --i) {
    const char* name = chain[i]->name ? chain[i]->name : "";
    size_t n = std::strlen(name);
    // A separator is added only when the text so far does not already end with one: source
    // "/data/" and names "a", "b" give "/data/a/b".
    bool need_sep = len == 0 || buffer[len - 1] != sep;
    if (len + need_sep + n > VPATH_MAX_CHARS) return nullptr;
    if (need_sep) buffer[len++] = sep;
    std::memcpy(buffer + len, name, n);
    len += n;
  }
  buffer[len] = '\0';
  return buffer;
}

// The result sits in a per-thread buffer that the next call on the same thread overwrites.
const char* VFile_NodePath(const VFile* catalogue, const VNode* node) {
  thread_local char buffer[VPATH_MAX_CHARS + 1];
  return VFile_NodePathInto(catalogue, node, buffer);
}
