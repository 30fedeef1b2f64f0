#pragma once
// The catalogue tree: every snap of the system hangs below one root as a tree of small nodes
// (root -> groups -> snaps -> folders and files). A VFile (one catalogue) hangs on the root, on
// every group and on every snap. Nodes and their names come from the process-wide node and
// string pools.
//
// Threads: the tree has no lock. The snap worker changes it while running a job, the
// user-interface thread while running a command; a snap queued for a job (kind 3) is left alone
// by commands until the job ends. VFile_NodePath returns storage owned by the calling thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Node kinds in memory.
enum VNodeKind : uint8_t {
  VNODE_ROOT = 0,
  VNODE_GROUP = 1,
  VNODE_SNAP = 2,
  VNODE_BUSY = 3,
  VNODE_FOLDER = 4,
  VNODE_FILE = 5,
  VNODE_ENTRY = 6,  // gallery entry or downloads-ring slot
  VNODE_REMOVED = 15,
  VNODE_RESULT = 16,
};

// Record types on disk.
constexpr uint8_t VRECORD_FILE = 0;
constexpr uint8_t VRECORD_FOLDER = 1;
constexpr uint8_t VRECORD_SNAP = 255;

constexpr uint32_t MARK_CHECKED = 0x12873465;
constexpr uint32_t MARK_DUPLICATE = 0x12873466;

enum SnapState : uint8_t {
  SNAP_READY = 0,
  SNAP_LOCKED = 1,
  SNAP_ENCRYPTED = 2,
  SNAP_NOT_LOADED = 3,
};

// VFile flags.
constexpr uint32_t VFILE_DIRTY = 1u << 0;
// The records were read only in part (a cancelled load): the tree must never be written back
// over the catalogue's own file as if it were whole.
constexpr uint32_t VFILE_PARTIAL = 1u << 1;
// The file names of this archive catalogue carry their item index behind the terminating NUL
// ("name\0?<index"); the writer puts ">?<index" back behind the name on disk.
constexpr uint32_t VFILE_INDEXED = 1u << 2;

// Limits of a node path: the source and 63 names, 511 characters.
constexpr int VPATH_MAX_LEVELS = 64;
constexpr size_t VPATH_MAX_CHARS = 511;
// Limits of the catalogue header fields.
constexpr size_t VFILE_PATH_CHARS = 259;
constexpr size_t VFILE_ROOT_NAME_CHARS = 63;
constexpr size_t VFILE_OWNER_CHARS = 6;

struct VFile;

struct VNode {
  uint8_t kind;
  // A node queued for a job: (SnapWorkKind << 8) | the kind it had before; 0 otherwise. Kept
  // apart from `time`, which a job may read from or write to the catalogue meanwhile.
  uint16_t work;
  // Owned by the node (string pool). Names below a snap keep their real case; comparisons,
  // sorting and searching use lower-cased copies.
  char* name;
  // One storage, one meaning per kind: files and folders use `size`; the root, groups, snaps
  // (also while busy) and the result-view node use `file`; a gallery entry uses `snap`.
  union {
    int64_t size;
    VFile* file;
    VNode* snap;
  };
  VNode* next;
  VNode* child;
  VNode* parent;
  // Files and folders: last-write time, Unix seconds (UTC); a snap: its root record's time.
  uint32_t time;
  // Files: the extension (points into the name, null without a '.'); gallery entries: the cover
  // text; ring slots: the file's full path; root, groups, snaps and folders: the view's handle.
  union {
    char* text;
    void* handle;
  };
  // MARK_CHECKED, MARK_DUPLICATE, job data, or while a catalogue is written the record key of
  // the file (a pointer to text of the writing thread). Pointer-sized on purpose.
  uintptr_t mark;
};

// A password field as stored in a catalogue header: form 1 holds a 6-byte verifier, form 0 (older
// files) the password itself.
struct VPassword {
  uint32_t form = 1;
  uint8_t bytes[6] = {};
  bool operator==(const VPassword&) const = default;
};

struct VFile {
  void* file = nullptr;       // the open stream while the catalogue is read or written
  std::string path;           // the catalogue file
  std::string source;         // folder path, or "<direct@:=db>" / "<direct&:=archive>"
  std::string vault_source;   // where the source lies while the snap is locked
  VNode* root = nullptr;
  int32_t records = 0;
  int32_t folder_records = 0;
  int32_t line_width = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  std::vector<VNode*> result_nodes;
  std::vector<uint32_t> result_order;
  uint64_t total = 0;
  uint8_t state = SNAP_READY;
  char user[7] = {};
  VPassword password;
  uint8_t version = 3;
  int32_t data_offset = 0;
  uint32_t flags = 0;
  uint8_t loaded = 0;
  std::vector<const char*> name_keys;
  std::vector<int64_t> number_keys;
  int32_t sort_key = 0;
  VNode* cover = nullptr;
};

// Lower-cases n bytes in place (ASCII letters only; bytes of multi-byte UTF-8 characters stay).
char* StrLowerMbcs(char* buffer, size_t n);
// A lower-cased copy, for comparisons.
std::string LowerCopy(const char* text);

VNode* VNode_New(const char* name, uint8_t kind);
// Replaces a node's name with a copy of `name`; false when no memory. A file's extension is
// pointed at the new name. A catalogue root's name block has room for 64 characters: a name
// that fits is written in place (the name pointer stays), a longer one gets a new block.
bool VNode_SetName(VNode* node, const char* name);
void VNode_AppendChild(VNode* parent, VNode* node);
void VNode_AppendSibling(VNode* node, VNode* added);
VNode* VNode_AddChild(VNode* parent, const char* name, uint8_t kind);
VNode* VNode_Unlink(VNode* node);
void VNode_FreeTree(VNode* node);
void VNode_RemoveChild(VNode* parent, VNode* node);
int VNode_Delete(VNode* node);
VNode* VNode_Ancestor(VNode* node, int n);
VNode* VNode_FindAncestor(VNode* node, uint8_t kind);
// Depth of `node` below `top` (its children at 1); -1 when top is not above it.
int VNode_DepthBelow(const VNode* node, const VNode* top);

// Gives a file node the name `name` with its archive item index stored behind the terminating
// NUL ("name\0?<index"); without an index only a second NUL follows.
bool VNode_SetIndexedName(VNode* node, const char* name, const uint32_t* index);
// The index text stored behind a file name ("?<index" -> "index"), null when there is none.
const char* VNode_IndexTail(const VNode* node, const VFile* catalogue);
// The archive item index stored behind a file name ("name\0?<index"), or the ">?<index"
// still inside the name; 0 when there is none.
uint32_t VNode_ArchiveIndex(const VNode* node, const VFile* catalogue);

// Pre-order walk below `start`. `enter` says whether a visited node's children are walked
// (removed nodes are never entered, whatever it says). Returns the next node or null at the end.
using VNodeEnterFn = bool (*)(const VNode* node);
VNode* VNode_NextPreOrder(VNode* node, VNode* start, VNodeEnterFn enter);

using VNodeCallback = int (*)(VNode* node, void* context);
// Calls `callback` for each live child of `start`, or with `deep` for every node below it in
// pre-order. Stops at the first node the callback answers with a negative value and returns
// it; null when the walk ran to its end.
VNode* VNode_Walk(VNode* start, VNodeCallback callback, void* context, bool deep);

void VFile_Init(VFile* catalogue);
VFile* VFile_New(VNode* node);
void VFile_Recount(VNode* any);
// A recount asked for on a thread that must not change the shared upper tree (the snap worker)
// can be handed to the thread that owns it: when the hook is set and takes the request, the
// recount is left to it. Set before the worker starts, cleared after it stopped.
using RecountHandOff = bool (*)();
void VFile_SetRecountHandOff(RecountHandOff hand_off);
void VFile_RecountUp(VFile* catalogue);
void VFile_Detach(VFile* catalogue);
int VFile_Close(VFile* catalogue);
void VFile_FreeTree(VFile* catalogue, bool remove_files);

// What VFile_Free did: the parent it recounted, or that it left a catalogue on a node of kind
// above 3 alone.
struct VFileFreeResult {
  VNode* parent = nullptr;
  VFile* kept = nullptr;
};
VFileFreeResult VFile_Free(VFile* catalogue, bool remove_files);

// The root catalogue's result arrays, sized to its records; order through `order`.
VNode** VFile_ResultBuffers(VFile* catalogue, uint32_t** order);

// The snap above a node (kind 2, or kind 3 while busy) and its catalogue.
VNode* VNode_SnapOf(VNode* node);
VFile* VNode_Catalogue(VNode* node);

// Full path of a node: the snap's source (a busy snap counts as the snap it is) (the vault source while locked) and the names below
// it, joined with '/' for a folder source and with '\' below a database or archive source.
// Null when no snap is met, the snap has no source (or, locked, no vault source), or the path is
// deeper than 64 levels or longer than 511 characters.
char* VFile_NodePathInto(const VFile* catalogue, const VNode* node, char* buffer);
const char* VFile_NodePath(const VFile* catalogue, const VNode* node);
// The separator VFile_NodePath puts below a source.
char VFile_PathSeparator(const std::string& source);
