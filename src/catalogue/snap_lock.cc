#include "catalogue/snap_lock.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/vault.h"
#include "catalogue/virtual_path.h"
#include "netenginer/time_names.h"
#include "platform/os/app_folders.h"
#include "platform/os/atomic_file.h"

namespace fs = std::filesystem;

namespace {

// The snap a lock command works on: a ready (kind 2, loaded) snap that no job holds.
VNode* ReadySnapOf(VNode* node) {
  VNode* snap = VNode_SnapOf(node);
  if (!snap || snap->kind != VNODE_SNAP || !snap->file || !snap->file->loaded || SnapIsBusy(snap)) return nullptr;
  return snap;
}

void ReleaseSources(const VFile* catalogue) {
  catalogue::ReleaseCachedSource(catalogue->source);
  if (!catalogue->vault_source.empty()) catalogue::ReleaseCachedSource(catalogue->vault_source);
}

std::string VaultFormOf(const std::string& source, const std::string& real) {
  char buffer[4096];
  const char* vault = Vault_PathFor(real.c_str(), buffer, sizeof buffer);
  if (!vault) return {};
  if (source.rfind(catalogue::kDirectPrefix, 0) == 0 && source.size() > 7)
    return std::string("<direct") + source[7] + ":=" + vault + ">";
  return vault;
}

// The header fields of a catalogue, kept to put back when a header write fails.
struct SavedState {
  explicit SavedState(const VFile* c) : state(c->state), password(c->password) {
    std::memcpy(user, c->user, sizeof user);
  }
  void Restore(VFile* c) const {
    c->state = state;
    c->password = password;
    std::memcpy(c->user, user, sizeof user);
  }
  uint8_t state;
  char user[7];
  VPassword password;
};

bool SameUser(const char* stored, const char* given) {
  char padded[VFILE_OWNER_CHARS + 1] = {};
  if (given) std::memcpy(padded, given, std::min(std::strlen(given), VFILE_OWNER_CHARS));
  return std::memcmp(stored, padded, VFILE_OWNER_CHARS) == 0;
}

// The first 6 characters of a user or password text; empty for none.
std::string OwnerField(const char* text) {
  return text ? std::string(text, std::min(std::strlen(text), VFILE_OWNER_CHARS)) : std::string();
}

// Where encrypting the source at `real` puts it: the scrambled name in the vault beside it.
// Only a path: the vault is not created for the question.
std::string ScrambledVaultPath(const std::string& real, const std::string& user, const std::string& password) {
  size_t slash = real.rfind('/');
  if (slash == std::string::npos) return {};
  return Vault_PlaceFor((real.substr(0, slash + 1) + Vault_ScrambledName(real.c_str(), user.c_str(), password.c_str())).c_str());
}

// True when `group` already holds a snap of the source that the catalogue `bytes` names, or when
// they hold no catalogue at all.
bool RefusedBy(VNode* group, const std::vector<uint8_t>& bytes) {
  VFile probe;
  if (VFile_OpenBytes(&probe, bytes.data(), bytes.size()) != 0) return true;
  char text[260];
  bool held = group && !SnapUniqueChildName(group, probe.source.c_str(), probe.root->name, text, probe.source[0] == '<');
  VFile_Close(&probe);
  return held;
}

std::string OwnerText(const char* user, const char* password) {
  return std::string(user ? user : "") + "@" + (password ? password : "");
}

}  // namespace

void SnapSettleLock(VFile* catalogue) {
  if (!catalogue || (catalogue->state != SNAP_READY && catalogue->state != SNAP_LOCKED)) return;
  std::string real = catalogue::StripDirectPrefix(catalogue->source);
  std::string vaulted = Vault_PlaceFor(real.c_str());
  if (vaulted.empty()) return;
  std::error_code ec;
  bool in_place = fs::exists(fs::symlink_status(real, ec));
  bool in_vault = fs::exists(fs::symlink_status(vaulted, ec));
  uint8_t state = catalogue->state;
  if (state == SNAP_READY && !in_place && in_vault) state = SNAP_LOCKED;
  if (state == SNAP_LOCKED && in_place && !in_vault) state = SNAP_READY;
  // Kept in memory also when the header cannot be written now: the next load writes it.
  if (state != catalogue->state) VFile_SetState(catalogue, state, nullptr, nullptr);
}

bool CSnapCenter::LockSnap(VNode* node) {
  VNode* snap = ReadySnapOf(node);
  if (!snap || snap->file->state != SNAP_READY) return false;
  VFile* catalogue = snap->file;
  ReleaseSources(catalogue);
  std::string real = catalogue::StripDirectPrefix(catalogue->source);
  if (Vault_Move(real.c_str(), 1) != 0) return false;
  // A reader may have reopened the container between the release and the move.
  ReleaseSources(catalogue);
  SavedState saved(catalogue);
  std::string old_vault = catalogue->vault_source;
  catalogue->vault_source = VaultFormOf(catalogue->source, real);
  // The move and the header go together: a header that cannot be written moves the source back.
  if (catalogue->vault_source.empty() || VFile_SetState(catalogue, SNAP_LOCKED, nullptr, nullptr) != 0) {
    saved.Restore(catalogue);
    catalogue->vault_source = old_vault;
    Vault_Move(real.c_str(), 0);
    return false;
  }
  RefreshGallery(snap, true);
  return true;
}

bool CSnapCenter::UnLockSnap(VNode* node) {
  VNode* snap = ReadySnapOf(node);
  if (!snap || snap->file->state != SNAP_LOCKED) return false;
  VFile* catalogue = snap->file;
  ReleaseSources(catalogue);
  std::string real = catalogue::StripDirectPrefix(catalogue->source);
  if (Vault_Move(real.c_str(), 0) != 0) return false;
  SavedState saved(catalogue);
  if (VFile_SetState(catalogue, SNAP_READY, nullptr, nullptr) != 0) {
    saved.Restore(catalogue);
    Vault_Move(real.c_str(), 1);
    return false;
  }
  RefreshGallery(snap, true);
  return true;
}

bool CSnapCenter::EncryptSnap(VNode* node, const char* user, const char* password) {
  VNode* snap = ReadySnapOf(node);
  if (!snap || snap->file->state != SNAP_READY || !user || !*user || !password || !*password) return false;
  VFile* catalogue = snap->file;
  ReleaseSources(catalogue);
  std::string u = OwnerField(user);
  std::string p = OwnerField(password);
  std::string real = catalogue::StripDirectPrefix(catalogue->source);
  if (Vault_MoveScrambled(real.c_str(), 1, u.c_str(), p.c_str()) != 0) return false;
  ReleaseSources(catalogue);
  SavedState saved(catalogue);
  if (VFile_SetState(catalogue, SNAP_ENCRYPTED, u.c_str(), p.c_str()) != 0) {
    saved.Restore(catalogue);
    Vault_MoveScrambled(real.c_str(), 0, u.c_str(), p.c_str());
    return false;
  }
  RefreshGallery(snap, true);
  snap->kind = VNODE_BUSY;  // out of the views' reach, with no job
  snap->work = 0;
  return true;
}

bool CSnapCenter::DecryptSnap(VNode* node, const char* user, const char* password) {
  VNode* snap = node;
  while (snap && snap->kind != VNODE_SNAP && snap->kind != VNODE_BUSY) snap = snap->parent;
  if (!snap || !snap->file || SnapIsBusy(snap)) return false;
  VFile* catalogue = snap->file;
  if (catalogue->state != SNAP_ENCRYPTED || !catalogue->loaded) return false;
  if (!SameUser(catalogue->user, user) || !VFile_PasswordPasses(catalogue, password)) return false;
  std::string u = OwnerField(user);
  std::string p = OwnerField(password);
  std::string real = catalogue::StripDirectPrefix(catalogue->source);
  // What lies at the source's own path alone says nothing about where the pictures are.
  // Encrypting put them into the vault under the scrambled name; only a database snap (a gallery
  // made with its own owner) is in state 2 without having been moved, and then the vault lacks
  // it and the database still lies in its place.
  std::error_code ec;
  bool in_vault = fs::exists(fs::symlink_status(ScrambledVaultPath(real, u, p), ec));
  bool in_place = !in_vault && catalogue->source.rfind(catalogue::kSnapDbPrefix, 0) == 0 &&
                  fs::is_regular_file(fs::symlink_status(real, ec));
  if (!in_place && Vault_MoveScrambled(real.c_str(), 0, u.c_str(), p.c_str()) != 0) return false;
  SavedState saved(catalogue);
  if (VFile_SetState(catalogue, SNAP_READY, nullptr, nullptr) != 0) {
    saved.Restore(catalogue);
    if (!in_place) Vault_MoveScrambled(real.c_str(), 1, u.c_str(), p.c_str());
    return false;
  }
  snap->kind = VNODE_SNAP;
  snap->work = 0;
  RefreshGallery(snap, true);
  return true;
}

int MapFile_WriteAll(const char* owner, VNode** snaps, int n) {
  CSnapCenter* centre = CSnapCenter::Instance();
  const char* vault = Vault_DataFolder();
  int written = 0;
  for (int i = 0; i < n; ++i) {
    VNode* snap = snaps[i];
    // The container takes the file as it lies on disk: changes held in memory go there first,
    // and a snap whose changes cannot be written is not hidden.
    if (!snap || !snap->file || !vault || VFile_SaveDirty(snap) != 0) {
      snaps[i] = nullptr;
      continue;
    }
    char stamp[64];
    UniqueTimeHashName(snap->name, stamp);
    std::string name = std::string("@") + stamp + ".map";
    // Two snaps of one name hidden in the same second must not share a container.
    std::error_code ec;
    for (int k = 2; fs::exists(std::string(vault) + "/" + name, ec); ++k)
      name = std::string("@") + stamp + "-" + std::to_string(k) + ".map";
    if (MapFile_Hide(snap->file->path.c_str(), name.c_str(), owner) != 0) {
      snaps[i] = nullptr;
      continue;
    }
    ++written;
    centre->AddHiddenCover();
  }
  return written;
}

int MapFile_RestoreAll(const char* group, const char* owner, std::vector<VNode*>* restored) {
  CSnapCenter* centre = CSnapCenter::Instance();
  const char* vault_text = Vault_DataFolder();
  if (!vault_text) return 0;
  std::string vault = vault_text;
  MapList_Select(group);
  std::vector<std::string> names = MapList_Selection();
  int count = 0;
  bool changed = false;
  for (const std::string& name : names) {
    std::string container = vault + "/" + name;
    std::vector<uint8_t> bytes;
    const char* stored = MapContainer_Unpack(container.c_str(), owner, group, &bytes);
    if (!stored) continue;
    std::string stored_name = stored;
    size_t cut = stored_name.find('\\');
    if (cut == std::string::npos) continue;
    std::string group_name = stored_name.substr(0, cut);
    std::string file_name = stored_name.substr(cut + 1);
    VNode* group_node = centre->GroupNamed(group_name.c_str());
    // A group shows one snap of a source: a hidden snap whose source it already shows again
    // stays hidden.
    if (RefusedBy(group_node, bytes)) continue;
    const std::string folder = VmgrFolder() + "/" + group_name;
    std::error_code ec;
    const bool made_folder = fs::create_directory(folder, ec);
    if (ec || (made_folder && !tess::SyncFolder(VmgrFolder()))) continue;
    std::string path = FreeFileName(folder + "/" + file_name);
    if (path.empty() || MapFile_Show(container.c_str(), path, bytes) != 0) {
      if (made_folder) fs::remove(folder, ec);
      continue;
    }
    // The container is gone: the snap is hidden no more, whatever the tree makes of it.
    changed = true;
    ++count;
    centre->RemoveHiddenCover();
    if (!group_node) {
      group_node = centre->CreateGroup(group_name.c_str());
      if (group_node && restored) restored->push_back(group_node);
    }
    VNode* snap = centre->AddSnapFile(path.c_str());
    if (snap && restored) restored->push_back(snap);
  }
  if (changed) {
    MapList_Free();
    MapList_Load();
  }
  return count;
}

VNode* CSnapCenter::HideSnap(const char* user, const char* password, VNode* node, const SnapViewFn& view) {
  if (!node || !root || SnapIsBusyTree(node)) return nullptr;
  if (node->kind != VNODE_ROOT && node->kind != VNODE_GROUP && node->kind != VNODE_SNAP && node->kind != VNODE_BUSY)
    return nullptr;
  VNode* result = node->kind == VNODE_ROOT || node->kind == VNODE_GROUP ? node : node->parent;
  std::string owner = OwnerText(user, password);
  hide_collection.clear();
  if (node->kind == VNODE_ROOT || node->kind == VNODE_GROUP) {
    for (VNode* c = node->child; c; c = c->next)
      if (c->kind != VNODE_ENTRY) Walk(c, SnapWalk_Collect, nullptr, nullptr);
  } else if (node->file) {
    hide_collection.push_back(node);
  }
  std::vector<VNode*> snaps = std::move(hide_collection);
  hide_collection.clear();
  int written = MapFile_WriteAll(owner.c_str(), snaps.data(), static_cast<int>(snaps.size()));
  if (written == 0) return nullptr;
  for (VNode* s : snaps) {
    if (!s) continue;
    // Its catalogue file is in the container now: the delete job removes none, not even one a
    // show brings back to the same path before the job has run.
    s->file->path.clear();
    ForgetNodesBelow(s);
    if (view) view(s);
  }
  hidden_count += written;
  SnapLabelSpecial(hidden_node, "<HQuery>", hidden_count);
  Push(PUSH_REFRESH_ITEM, 0, hidden_node);
  return result;
}

VNode* CSnapCenter::ShowSnap(const char* user, const char* password, VNode* node, const SnapViewFn& view) {
  if (!node || !root || (node->kind != VNODE_ROOT && node->kind != VNODE_GROUP)) return nullptr;
  std::string owner = OwnerText(user, password);
  std::vector<VNode*> restored;
  int count = MapFile_RestoreAll(node->kind == VNODE_GROUP ? node->name : nullptr, owner.c_str(), &restored);
  if (count == 0) return nullptr;
  hidden_count = std::max(hidden_count - count, 0);
  for (VNode* n : restored)
    if (view) view(n);
  SnapLabelSpecial(hidden_node, "<HQuery>", hidden_count);
  Push(PUSH_REFRESH_ITEM, 0, hidden_node);
  return node;
}
