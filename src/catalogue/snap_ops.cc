// The commands the views give the snap centre, on the user-interface thread.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <system_error>

#include "catalogue/archive_client.h"
#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/snap_work.h"
#include "catalogue/vault.h"
#include "catalogue/virtual_path.h"
#include "netenginer/node_pool.h"
#include "netenginer/time_names.h"
#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_move.h"
#include "platform/os/mount_points.h"
#include "platform/image/picture.h"
#include "platform/image/picture_types.h"
#include "platform/os/sound.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSnapNameChars = 63;
constexpr size_t kSnapTextBytes = 260;
constexpr int kCopyFolderFiles = 150;

std::string TimeSuffix() {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(SnapNow()));
  return digits;
}

constexpr int kUniqueNameTries = 1000;

// The `n`-th name tried for a new file at `path`: the path itself, then the name with "_" and
// the time before its extension, then with "-n" after the time.
std::string UniqueNameCandidate(const fs::path& path, int n) {
  if (n == 0) return path.string();
  std::string name = (path.parent_path() / path.stem()).string() + "_" + TimeSuffix();
  if (n > 1) name += "-" + std::to_string(n);
  return name + path.extension().string();
}

// Writes what `fill` puts into a durable writer as a new file at `target`, or beside it under a
// free name when a file of that name exists (a taken name is never replaced); the path made, or
// empty.
std::string WriteUnique(const std::string& target, mode_t mode, const std::function<bool(tess::AtomicFileWriter*)>& fill) {
  tess::AtomicFileWriter writer(target, mode, tess::AtomicFileWriter::Target::kNew);
  if (!writer.ok() || !fill(&writer)) return {};
  const fs::path path(target);
  return writer.CommitUnderFreeName([&](int n) { return UniqueNameCandidate(path, n); }, kUniqueNameTries);
}

// Copies the plain file `source` to `target` as WriteUnique places it.
std::string CopyFileUnique(const std::string& source, const std::string& target) {
  return WriteUnique(target, tess::kPublicFileMode, [&](tess::AtomicFileWriter* out) { return out->CopyFrom(source); });
}

std::string CutName(const std::string& text, size_t limit) {
  return text.substr(0, Utf8CutLength(text.data(), text.size(), limit));
}

std::string FileNameOf(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// "<folder>/<file name>.snap", or, when a file or a snap of `group` already has that path, the
// name followed by "_" and the time (and a counter when that is taken too): two sources of one
// file name never share a catalogue file, even before the first one is written.
std::string UniqueCataloguePath(const VNode* group, const std::string& folder, const std::string& file_name) {
  auto taken = [&](const std::string& path) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return true;
    for (const VNode* c = group ? group->child : nullptr; c; c = c->next)
      if ((c->kind == VNODE_SNAP || c->kind == VNODE_BUSY) && c->file && c->file->path == path) return true;
    return false;
  };
  std::string path = folder + "/" + file_name + ".snap";
  if (!taken(path)) return path;
  std::string stem = folder + "/" + file_name + "_" + TimeSuffix();
  path = stem + ".snap";
  for (int n = 2; taken(path); ++n) path = stem + "-" + std::to_string(n) + ".snap";
  return path;
}

std::string DbaseFolder() { return VmgrFolder() + "/" + SnapText("DBase"); }

// A new snap node holding a new catalogue of `source` at `path`.
VNode* NewSnap(const char* name, const std::string& path, const std::string& source) {
  VNode* snap = VNode_New(name, VNODE_SNAP);
  if (!snap) return nullptr;
  VFile* catalogue = VFile_New(snap);
  catalogue->path = path;
  catalogue->source = source;
  return snap;
}

// Appends a new snap to its group with its gallery entry, then queues its job (last, so the
// worker never meets a half-linked node). The job takes the counts when it ends.
void AdoptSnap(CSnapCenter* centre, VNode* group, VNode* snap, uint32_t job) {
  VNode_AppendChild(group, snap);
  centre->AddGalleryEntry(snap);
  centre->QueueJob(snap, job);
}

// The catalogue stored in a snap database ("db.snap"), or false.
bool ReadStoredCatalogue(const char* db_path, ByteBuffer* buffer, size_t* count) {
  catalogue::CSnapDbReader reader;
  if (reader.Open(db_path, "null") != 0) return false;
  buffer->Replace(512 * 1024);
  bool ok = reader.ReadDescriptor(*buffer, *count) >= 0 && *count > 0;
  reader.Close();
  return ok;
}

// Gives a catalogue copied out of a database its new source. Only a file of the current
// version takes a header in place: an older one is read whole and written anew with the new
// source, as loading a catalogue placed in a group upgrades it.
bool SetCopiedSource(VFile* catalogue, const std::string& source) {
  if (catalogue->version == VFILE_VERSION) return VFile_SetSource(catalogue, source.c_str()) == 0;
  if (source.size() > VFILE_PATH_CHARS || VFile_Load(catalogue) != 0) return false;
  catalogue->source = source;
  return VFile_Write(catalogue->root, catalogue->path.c_str(), nullptr) == 0;
}

bool WriteBytes(const std::string& path, const void* bytes, size_t length) {
  std::string_view view(static_cast<const char*>(bytes), length);
  return tess::WriteFileAtomic(path, view);
}

// `text` with its real path's mount point replaced by `mount_point`; empty when nothing changes.
std::string Redirected(const std::string& text, const std::string& mount_point) {
  if (text.empty()) return {};
  bool wrapped = text.rfind(catalogue::kDirectPrefix, 0) == 0;
  std::string real = wrapped ? catalogue::StripDirectPrefix(text) : text;
  std::string from = MountPointOf(real);
  std::string to = mount_point;
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  if (from == to) return {};
  std::string rest = real.substr(from == "/" ? 0 : from.size());
  std::string moved = (to == "/" ? std::string() : to) + rest;
  return wrapped ? text.substr(0, 10) + moved + ">" : moved;
}

}  // namespace

bool IsUsableSnapName(const char* name) {
  if (!name || !*name) return false;
  size_t n = std::strlen(name);
  if (n > kSnapNameChars || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

void StrLowerAscii(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

bool IsPictureFile(const char* name) { return name && tess::PictureTypeByExtension(name) != tess::kPictureUnknown; }

const char* WriteFileUnique(const char* path, const void* bytes, size_t length, const char** created_folder,
                            mode_t mode) {
  thread_local std::string result;
  thread_local std::string created;
  if (created_folder) *created_folder = nullptr;
  if (!path || !*path) return nullptr;
  fs::path target(path);
  std::error_code ec;
  fs::path folder = target.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    if (!fs::create_directories(folder, ec) || !tess::SyncFolder(folder.parent_path().string())) return nullptr;
    created = folder.filename().string();
    if (created_folder) *created_folder = created.c_str();
  }
  result = WriteUnique(target.string(), mode, [&](tess::AtomicFileWriter* out) { return out->Write(bytes, length); });
  return result.empty() ? nullptr : result.c_str();
}

std::string FreeFileName(const std::string& path) {
  const fs::path target(path);
  for (int n = 0; n < kUniqueNameTries; ++n) {
    std::string candidate = UniqueNameCandidate(target, n);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return {};
}

const char* SnapUniqueChildName(VNode* group, const char* source, const char* name, char* text, bool is_virtual) {
  if (!text || !source) return nullptr;
  std::string base;
  if (name && *name) {
    base = name;
  } else {
    std::string src = is_virtual ? catalogue::StripDirectPrefix(source) : std::string(source);
    while (src.size() > 1 && (src.back() == '/' || src.back() == '\\')) src.pop_back();
    base = FileNameOf(src);
    // A folder keeps its whole name ("Trip.Lisbon.2024", "[127.0.0.1]"); an archive or a
    // database drops its extension only ("b.tar.gz" is "b.tar").
    const size_t dot = is_virtual ? base.rfind('.') : std::string::npos;
    if (dot != std::string::npos && dot > 0 && dot + 1 < base.size()) base.resize(dot);
    // The root of the file system has no name of its own.
    if (base.empty()) base = "[root]";
  }
  base = CutName(base, is_virtual ? kSnapNameChars - 2 : kSnapNameChars);
  std::string out = is_virtual ? "<" + base + ">" : base;
  for (VNode* c = group ? group->child : nullptr; c; c = c->next) {
    if (c->kind == VNODE_ENTRY) continue;
    if (c->name && out == c->name) {
      std::string stem = is_virtual ? out.substr(0, out.size() - 1) : out;
      std::string suffix = "_" + TimeSuffix();
      stem = CutName(stem, kSnapNameChars - suffix.size() - (is_virtual ? 1 : 0)) + suffix;
      out = is_virtual ? stem + ">" : stem;
    }
    if ((c->kind == VNODE_SNAP || c->kind == VNODE_BUSY) && c->file && c->file->source == source) return nullptr;
  }
  std::snprintf(text, kSnapTextBytes, "%s", out.c_str());
  return text;
}

VNode* CSnapCenter::CreateGroup(const char* name) {
  if (!root || !IsUsableSnapName(name) || GroupNamed(name)) return nullptr;
  for (const char* word : {"HDisk", "DBase", "<SQuery>", "<DQuery>", "<UI>", "<HQuery>"})
    if (strcasecmp(name, SnapText(word)) == 0) return nullptr;
  std::string folder = VmgrFolder() + "/" + name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return nullptr;
  } else if (!fs::create_directory(folder, ec)) {
    return nullptr;
  }
  VNode* group = VNode_AddChild(root, name, VNODE_GROUP);
  if (!group) return nullptr;
  VFile_New(group);
  return group;
}

VNode* CSnapCenter::CreateSnap(const char* folder, const char* name, VNode* group, const char* catalogue_path) {
  if (!folder || !*folder || !group || group->kind != VNODE_GROUP || SnapIsBusy(group)) return nullptr;
  if (group == search_node || group == downloads_node || group == spare_node || group == hidden_node) return nullptr;
  if (name && *name && !IsUsableSnapName(name)) return nullptr;
  char text[kSnapTextBytes];
  if (!SnapUniqueChildName(group, folder, name, text, false)) return nullptr;
  std::string path = catalogue_path && *catalogue_path ? std::string(catalogue_path)
                                                      : UniqueCataloguePath(group, VmgrFolder() + "/" + group->name, text);
  VNode* snap = NewSnap(text, path, folder);
  if (!snap) return nullptr;
  AdoptSnap(this, group, snap, SNAPWORK_BUILD_FROM_FOLDER);
  return snap;
}

VNode* CSnapCenter::CreateGallery(const char* user, const char* password, VNode* source, const char* db_path,
                                  int files_per_folder) {
  VNode* group = GroupNamed(SnapText("DBase"));
  if (!group || !source || !db_path || !*db_path || SnapIsBusyTree(source) || !VNode_SnapOf(source)) return nullptr;
  // The file at the database path is replaced: never one that a snap reads from.
  if (FindSnapByPath(db_path)) return nullptr;
  std::string src_path = catalogue::StripDirectPrefix(VNode_SnapOf(source)->file->source);
  if (src_path == db_path) return nullptr;
  std::string virtual_path = std::string(catalogue::kSnapDbPrefix) + db_path + ">";
  char text[kSnapTextBytes];
  if (!SnapUniqueChildName(group, virtual_path.c_str(), source->name, text, true)) return nullptr;
  // An existing file at the chosen path is somebody's data: refused, never replaced.
  struct stat st {};
  if (::lstat(db_path, &st) == 0 || errno != ENOENT) return nullptr;
  catalogue::ReleaseCachedSource(virtual_path);
  {
    catalogue::CSnapDbWriter writer;
    if (writer.Open(db_path, "null") != 0) return nullptr;
    writer.Close();
  }
  std::string path = UniqueCataloguePath(group, VmgrFolder() + "/" + group->name, FileNameOf(db_path));
  VNode* snap = NewSnap(text, path, db_path);
  if (!snap) return nullptr;
  VFile* catalogue = snap->file;
  if (user && *user && password && *password) {
    std::memcpy(catalogue->user, user, std::min(std::strlen(user), VFILE_OWNER_CHARS));
    // Kept as the verifier from here on: the fill job writes it into the header unchanged.
    catalogue->password = VFile_MakeVerifier(catalogue->user, password);
  }
  auto* job = new SnapFillJob{source, files_per_folder};
  snap->mark = reinterpret_cast<uintptr_t>(job);
  // The job reads the source's snap until it ends: no command may change or free it before.
  HoldForJob(snap, VNode_SnapOf(source));
  AdoptSnap(this, group, snap, SNAPWORK_FILL_DATABASE);
  return snap;
}

VNode* CSnapCenter::ImportGallery(const char* db_path) {
  VNode* group = GroupNamed(SnapText("DBase"));
  if (!group || !db_path || !*db_path) return nullptr;
  std::string virtual_path = std::string(catalogue::kSnapDbPrefix) + db_path + ">";
  if (FindSnapByPath(db_path)) return nullptr;
  ByteBuffer buffer;
  size_t count = 0;
  if (!ReadStoredCatalogue(db_path, &buffer, &count)) return nullptr;
  std::string path = UniqueCataloguePath(group, VmgrFolder() + "/" + group->name, FileNameOf(db_path));
  if (!WriteBytes(path, buffer.data.get(), count)) return nullptr;
  auto* catalogue = new VFile;
  // The stored state belongs to the snap the database was made from: a copy brought in is
  // ready, without that snap's owner and password. The catalogue written above goes again when
  // it cannot become the snap.
  if (VFile_Open(catalogue, path.c_str()) != 0 || !SetCopiedSource(catalogue, virtual_path) ||
      (catalogue->state != SNAP_READY && VFile_SetState(catalogue, SNAP_READY, nullptr, nullptr) != 0)) {
    VFile_Free(catalogue, false);
    ::unlink(path.c_str());
    return nullptr;
  }
  AdoptSnap(this, group, catalogue->root, SNAPWORK_LOAD);
  return catalogue->root;
}

VNode* CSnapCenter::ImportArchive(const char* archive_path) {
  VNode* group = GroupNamed(SnapText("DBase"));
  if (!group || !archive_path || !*archive_path) return nullptr;
  std::string virtual_path = std::string(catalogue::kArchivePrefix) + archive_path + ">";
  char text[kSnapTextBytes];
  if (!SnapUniqueChildName(group, virtual_path.c_str(), nullptr, text, true)) return nullptr;
  auto handle = std::make_unique<catalogue::CArchiveHandle>();
  if (handle->Open(archive_path) != 0) return nullptr;
  std::string path = UniqueCataloguePath(group, VmgrFolder() + "/" + group->name, FileNameOf(archive_path));
  VNode* snap = NewSnap(text, path, virtual_path);
  if (!snap) return nullptr;
  snap->file->records = static_cast<int32_t>(std::max(handle->ItemCount(), 0L));
  snap->mark = reinterpret_cast<uintptr_t>(handle.release());
  AdoptSnap(this, group, snap, SNAPWORK_LIST_ARCHIVE);
  return snap;
}

VNode* CSnapCenter::AddSnapFile(const char* catalogue_path) {
  if (!root || !catalogue_path) return nullptr;
  fs::path file(catalogue_path);
  VNode* group = GroupNamed(file.parent_path().filename().string().c_str());
  if (!group) return nullptr;
  auto* catalogue = new VFile;
  if (VFile_Open(catalogue, catalogue_path) != 0) {
    SnapMoveToBroken(catalogue_path);
    VFile_Free(catalogue, false);
    return nullptr;
  }
  AdoptSnap(this, group, catalogue->root, SNAPWORK_LOAD);
  return catalogue->root;
}

bool ImportHelpDatabase(const char* db_path) {
  if (!db_path) return false;
  std::string folder = DbaseFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string target = folder + "/" + FileNameOf(db_path) + ".snap";
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  ByteBuffer buffer;
  size_t count = 0;
  if (!ReadStoredCatalogue(db_path, &buffer, &count) || !WriteBytes(target, buffer.data.get(), count)) return false;
  VFile catalogue;
  bool ok = VFile_Open(&catalogue, target.c_str()) == 0 &&
            SetCopiedSource(&catalogue, std::string(catalogue::kSnapDbPrefix) + db_path + ">");
  VFile_Close(&catalogue);
  // A catalogue left with the source it had elsewhere would show up at the next start.
  if (!ok) ::unlink(target.c_str());
  return ok;
}

bool CSnapCenter::RenameSnap(VNode* node, const char* new_name) {
  if (!node || SnapIsBusyTree(node) || !IsUsableSnapName(new_name)) return false;
  if (node->kind == VNODE_GROUP) {
    if (IsFixedCategory(node) || GroupNamed(new_name)) return false;
    if (!MoveNoReplace(VmgrFolder() + "/" + node->name, VmgrFolder() + "/" + new_name)) return false;
    // The snaps' catalogue files moved with the folder.
    std::string old_folder = VmgrFolder() + "/" + node->name;
    std::string new_folder = VmgrFolder() + "/" + new_name;
    // Every snap of the group, also an encrypted one (kind 3), whose header a later command rewrites.
    for (VNode* s = node->child; s; s = s->next) {
      if ((s->kind == VNODE_SNAP || s->kind == VNODE_BUSY) && s->file && s->file->path.rfind(old_folder + "/", 0) == 0)
        s->file->path = new_folder + s->file->path.substr(old_folder.size());
    }
    return VNode_SetName(node, new_name);
  }
  if (node->kind != VNODE_SNAP || !node->file) return false;
  VFile* catalogue = node->file;
  std::string old_path = catalogue->path;
  std::string old_name = node->name ? node->name : "";
  std::string new_path = fs::path(old_path).parent_path().string() + "/" + new_name + ".snap";
  if (new_path != old_path && !MoveNoReplace(old_path, new_path)) return false;
  catalogue->path = new_path;
  if (VFile_SetRootName(catalogue, new_name) != 0) {
    VNode_SetName(node, old_name.c_str());
    if (new_path != old_path && MoveNoReplace(new_path, old_path)) catalogue->path = old_path;
    return false;
  }
  RefreshGallery(node, true);
  return true;
}

bool CSnapCenter::RedirectSnap(VNode* node, const char* mount_point) {
  // An encrypted snap (kind 3 without a job) is redirected too: only then can it be decrypted
  // once its disk has moved.
  if (!node || !mount_point || !*mount_point || SnapIsBusy(node) || !node->file ||
      (node->kind != VNODE_SNAP && node->kind != VNODE_BUSY))
    return false;
  VFile* catalogue = node->file;
  std::string source = Redirected(catalogue->source, mount_point);
  if (source.empty()) return false;
  std::string vault = Redirected(catalogue->vault_source, mount_point);
  catalogue::ReleaseCachedSource(catalogue->source);
  if (VFile_SetSource(catalogue, source.c_str()) != 0) return false;
  if (!vault.empty()) catalogue->vault_source = vault;
  RefreshGallery(node, true);
  return true;
}

bool CSnapCenter::DeleteSnap(VNode* node, bool keep_file) {
  if (!node || SnapIsBusyTree(node) || node == result_view) return false;
  // Only groups and snaps (also encrypted ones, kind 3 without a job) are deleted; the root, the
  // fixed groups and the special nodes are the centre's own, and nothing else may free what the
  // centre points at.
  bool snap = VNode_SnapOf(node) == node;
  if (node->kind != VNODE_GROUP && !snap) return false;
  if (node == root || node == search_node || node == downloads_node || node == spare_node ||
      node == hidden_node || IsFixedCategory(node))
    return false;
  ForgetNodesBelow(node);
  if ((node->kind <= VNODE_SNAP || snap) && node->file) {
    if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) {
      // Deleting a snap frees its gallery entry's twin, which may be the next child: the
      // snaps to delete are listed first.
      std::vector<VNode*> doomed;
      for (VNode* c = node->child; c; c = c->next)
        if (c->kind != VNODE_ENTRY) doomed.push_back(c);
      for (VNode* c : doomed) Walk(c, SnapWalk_Delete, nullptr, nullptr);
    } else {
      catalogue::ReleaseCachedSource(node->file->source);
      RemoveGalleryEntry(node);
      // The delete job removes the file it is given a path to: none.
      if (keep_file) node->file->path.clear();
    }
    VFile_Detach(node->file);
  }
  QueueJob(node, SNAPWORK_DELETE);
  return true;
}

int CSnapCenter::DeleteCheckedFiles(VNode* node, int* deleted_out) {
  if (deleted_out) *deleted_out = 0;
  // A job may be changing the marks of a busy snap's files: not one of them is looked at.
  if (!root || !root->file || SnapListHasBusy(root->file)) return 0;
  VFile* list = root->file;
  int deleted = 0;
  int failed = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    VNode* file = list->result_nodes[static_cast<size_t>(i)];
    if (!file || file->mark != MARK_CHECKED || file->kind != VNODE_FILE) continue;
    VNode* snap = VNode_SnapOf(file);
    std::string path = catalogue::SnapNodePath(file, true);
    if (!snap || snap->kind == VNODE_BUSY || path[0] == '<' || IsVaultPath(path.c_str()) || ::unlink(path.c_str()) != 0) {
      ++failed;
      continue;
    }
    ++deleted;
    file->kind = VNODE_REMOVED;
    snap->file->flags |= VFILE_DIRTY;
    if (snap->file->cover == file) RefreshGallery(snap, true);
  }
  if (deleted_out) *deleted_out = deleted;
  if (deleted == 0) return 0;
  Push(PUSH_RESELECT, 0, node);
  return failed ? -failed : deleted;
}

int CopyCheckedFiles(VFile* catalogue, const char* folder, std::vector<std::string>* written) {
  if (!catalogue || !folder || SnapListHasBusy(catalogue)) return 0;
  int entries = catalogue->count;
  int groups = entries / kCopyFolderFiles;
  int width = 0;
  for (int g = groups; g > 0; g /= 10) ++width;
  int copied = 0, failed = 0, checked = 0;
  std::set<std::string> taken;  // targets written by this batch
  ByteBuffer buffer;
  for (int32_t i = 0; i < entries; ++i) {
    VNode* file = catalogue->result_nodes[catalogue->result_order[static_cast<size_t>(i)]];
    if (!file || file->mark != MARK_CHECKED) continue;
    std::string target_folder = folder;
    if (groups > 0) {
      std::string number = std::to_string(checked / kCopyFolderFiles + 1);
      if (number.size() < static_cast<size_t>(width)) number.insert(0, static_cast<size_t>(width) - number.size(), '0');
      target_folder += "/" + number;
      std::error_code ec;
      fs::create_directories(target_folder, ec);
    }
    ++checked;
    std::string name = file->name ? file->name : "";
    // The name becomes a file below the chosen folder, never one outside it.
    if (!platform_archive::IsSafeItemPath(name)) {
      ++failed;
      continue;
    }
    std::string target = target_folder + "/" + name;
    // Two checked files of one name never overwrite each other.
    for (int n = 2; taken.count(target); ++n) {
      fs::path p(name);
      target = target_folder + "/" + p.stem().string() + "_" + std::to_string(n) + p.extension().string();
    }
    std::string source = catalogue::SnapNodePath(file, true);
    // A file of that name already in the folder stays; the copy takes a free name beside it.
    std::string made;
    if (source[0] == '<') {
      size_t count = 0;
      const char* unique = catalogue::LoadFileBytes(source, buffer, count)
                               ? WriteFileUnique(target.c_str(), buffer.data.get(), count, nullptr)
                               : nullptr;
      if (unique) made = unique;
    } else {
      made = CopyFileUnique(source, target);
    }
    if (!made.empty()) {
      ++copied;
      taken.insert(target);
      taken.insert(made);
      if (written) written->push_back(made);
    } else {
      ++failed;
    }
  }
  if (copied == 0) return 0;
  return failed ? -failed : copied;
}

int DownloadRing_Next(DownloadRing* ring) {
  int at = ring->write;
  if (ring->count == kDownloadRingSlots) ring->read = (ring->read + 1) % kDownloadRingSlots;
  ring->write = (ring->write + 1) % kDownloadRingSlots;
  if (ring->count < kDownloadRingSlots) ++ring->count;
  ring->empty = false;
  return at;
}

void CSnapCenter::AddDownloaded(const char* path, int64_t size) {
  if (!path || !*path) return;
  bool first = ring.empty;
  int at = DownloadRing_Next(&ring);
  VNode*& slot = ring.slots[at];
  if (!slot) slot = VNode_New("", VNODE_ENTRY);
  if (!slot) return;
  VNode_SetName(slot, CutName(FileNameOf(path), 63).c_str());
  std::string full = CutName(path, 259);
  NodePool_FreeString(slot->text);
  slot->text = NodePool_AllocString(full.size() + 1);
  if (slot->text) std::memcpy(slot->text, full.c_str(), full.size() + 1);
  slot->size = size;
  download_total += size;
  ++download_count;
  SnapLabelSpecial(downloads_node, "<DQuery>", download_count);
  if (AppSettings.SoundHint && download_count % 100 == 0) {
    std::string program = ProgramFolder();
    PlaySoundFile(program.empty() ? "hint100.wav" : program + "/hint100.wav");
  }
  Push(PUSH_RESELECT, first ? 1 : 0, downloads_node);
}

void CSnapCenter::ClearDownloads() {
  ring.read = ring.write = ring.count = 0;
  ring.empty = true;
  download_count = 0;
  download_total = 0;
  SnapLabelSpecial(downloads_node, "<DQuery>", 0);
  Push(PUSH_RESELECT, 0, downloads_node);
}

VNode* CSnapCenter::StartFormatConvert(int target) {
  if (!root || !root->file || !result_view || result_state != RESULT_IDLE || SnapListHasBusy(root->file))
    return nullptr;
  VFile* list = root->file;
  std::vector<VNode*> marked;
  for (int32_t i = 0; i < list->count; ++i) {
    VNode* file = list->result_nodes[list->result_order[static_cast<size_t>(i)]];
    if (file && file->mark == MARK_CHECKED && file->kind == VNODE_FILE) marked.push_back(file);
  }
  if (marked.empty()) return nullptr;
  for (VNode* f : marked) {
    f->mark = 0;
    HoldForJob(result_view, VNode_SnapOf(f));
  }
  VFile* view = result_view->file;
  view->result_nodes = marked;
  view->result_order.resize(marked.size());
  for (size_t i = 0; i < marked.size(); ++i) view->result_order[i] = static_cast<uint32_t>(i);
  view->count = static_cast<int32_t>(marked.size());
  result_view->kind = VNODE_RESULT;
  VNode_SetName(result_view, "<!>");
  convert_target = target;
  result_state = RESULT_CONVERT;
  stop.store(0);
  QueueJob(result_view, SNAPWORK_CONVERT);
  Push(PUSH_REFRESH_THUMBS, 0, result_view);
  return result_view;
}

bool CSnapCenter::CatalogueWrittenFile(const std::string& path) {
  struct stat st;
  if (!root || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (VNode* group = root->child; group; group = group->next) {
    if (group->kind != VNODE_GROUP) continue;
    for (VNode* snap = group->child; snap; snap = snap->next) {
      if (snap->kind != VNODE_SNAP || !snap->file || SnapGetState(snap) != SNAP_READY) continue;
      const std::string& source = snap->file->source;
      if (source.empty() || source[0] == '<' || path.compare(0, source.size() + 1, source + "/") != 0) continue;
      // Down the folders of the path below the source, made where the catalogue lacks them.
      VNode* at = snap;
      size_t from = source.size() + 1;
      for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
        const std::string part = path.substr(from, slash - from);
        VNode* folder = nullptr;
        for (VNode* c = at->child; c && !folder; c = c->next)
          if (c->kind == VNODE_FOLDER && c->name && part == c->name) folder = c;
        if (!folder && !(folder = VNode_AddChild(at, part.c_str(), VNODE_FOLDER))) return false;
        at = folder;
      }
      const std::string name = path.substr(from);
      VNode* file = nullptr;
      for (VNode* c = at->child; c && !file; c = c->next)
        if (c->kind == VNODE_FILE && c->name && name == c->name) file = c;
      if (!file && !(file = VNode_AddChild(at, name.c_str(), VNODE_FILE))) return false;
      if (!VNode_SetName(file, name.c_str())) return false;
      file->size = st.st_size;
      file->time = static_cast<uint32_t>(st.st_mtime);
      snap->file->flags |= VFILE_DIRTY;
      return true;
    }
  }
  return false;
}

int CSnapCenter::SaveChangedSnaps() {
  int failed = 0;
  for (VNode* group = root ? root->child : nullptr; group; group = group->next) {
    if (group->kind != VNODE_GROUP) continue;
    for (VNode* snap = group->child; snap; snap = snap->next) {
      if ((snap->kind != VNODE_SNAP && snap->kind != VNODE_BUSY) || !snap->file ||
          !(snap->file->flags & VFILE_DIRTY) || SnapIsBusy(snap))
        continue;
      // A write clears the marks it passes (they hold record keys meanwhile).
      std::vector<std::pair<VNode*, uintptr_t>> marks;
      for (VNode* n = VNode_NextPreOrder(snap, snap, nullptr); n; n = VNode_NextPreOrder(n, snap, nullptr))
        if (n->mark) marks.emplace_back(n, n->mark);
      if (VFile_SaveDirty(snap) != 0) ++failed;
      for (const auto& [node, mark] : marks) node->mark = mark;
    }
  }
  return failed;
}

void CSnapCenter::FinishFormatConvert(bool delete_sources) {
  if (result_state != RESULT_CONVERT || !result_view || result_view->kind == VNODE_BUSY) return;
  VFile* view = result_view->file;
  const char* ext = convert_target == 1 ? "bmp" : "jpg";
  for (int32_t i = 0; i < view->count; ++i) {
    VNode* file = view->result_nodes[static_cast<size_t>(i)];
    if (!file || !file->name) continue;
    std::string old_path = catalogue::SnapNodePath(file, true);
    std::string name = file->name;
    size_t dot = name.rfind('.');
    size_t slash = old_path.rfind('/');
    if (dot == std::string::npos || slash == std::string::npos) continue;
    name = name.substr(0, dot + 1) + ext;
    // The catalogue follows the disk: the converted file's own size and time, and the source
    // kept beside it as a file of its own unless it is gone.
    struct stat made;
    if (::stat((old_path.substr(0, slash + 1) + name).c_str(), &made) != 0) continue;
    VNode* converted = file;
    if (!delete_sources || ::unlink(old_path.c_str()) != 0) {
      converted = VNode_AddChild(file->parent, name.c_str(), VNODE_FILE);
      if (!converted) continue;
    }
    if (!VNode_SetName(converted, name.c_str())) continue;
    converted->size = made.st_size;
    converted->time = static_cast<uint32_t>(made.st_mtime);
    VNode* snap = VNode_SnapOf(file);
    if (snap && snap->file) {
      snap->file->flags |= VFILE_DIRTY;
      if (snap->file->cover == file) RefreshGallery(snap, true);
    }
  }
  view->result_nodes.clear();
  view->result_order.clear();
  view->count = 0;
  result_state = RESULT_IDLE;
  Push(PUSH_REFRESH_THUMBS, 0, nullptr);
}
