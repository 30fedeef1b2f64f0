#include "catalogue/rename_journal.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_set>

#include "platform/os/atomic_file.h"
#include "platform/os/file_move.h"
#include "platform/os/text_file.h"

namespace {

// The record of the catalogue at ".../vmgr/group/file.snap" is ".../vmgr/group\file.snap.rename":
// beside the group folders rather than in one, so that a group folder that cannot be written
// keeps no rename from being recorded (its catalogue is then written later). Each move is its
// two paths, each ended by a NUL (no path holds one).
std::string JournalOf(const std::string& catalogue_path) {
  const std::filesystem::path catalogue(catalogue_path);
  const std::filesystem::path group = catalogue.parent_path();
  return (group.parent_path() / (group.filename().string() + "\\" + catalogue.filename().string() + ".rename")).string();
}

bool ReadMoves(const std::string& path, std::vector<RenameMove>* moves) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  std::string bytes;
  if (!ReadAtMost(f.get(), SIZE_MAX, &bytes)) return false;
  std::vector<std::string> parts;
  for (size_t from = 0, nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1)
    parts.push_back(bytes.substr(from, nul - from));
  for (size_t i = 0; i + 1 < parts.size(); i += 2) moves->emplace_back(parts[i], parts[i + 1]);
  return true;
}

}  // namespace

bool RenameJournal_Add(const std::string& catalogue_path, const std::vector<RenameMove>& moves) {
  if (catalogue_path.empty()) return false;
  const std::string journal = JournalOf(catalogue_path);
  std::vector<RenameMove> all;
  if (NameTaken(journal) && !ReadMoves(journal, &all)) return false;
  all.insert(all.end(), moves.begin(), moves.end());
  std::string bytes;
  for (const RenameMove& m : all) {
    bytes += m.first;
    bytes += '\0';
    bytes += m.second;
    bytes += '\0';
  }
  return tess::WriteFileAtomic(journal, bytes, tess::kPrivateFileMode);
}

void RenameJournal_Remove(const std::string& catalogue_path) {
  if (!catalogue_path.empty()) ::unlink(JournalOf(catalogue_path).c_str());
}

int RenameJournal_Settle(VFile* catalogue) {
  if (!catalogue || !catalogue->root || catalogue->path.empty()) return 0;
  const std::string journal = JournalOf(catalogue->path);
  std::vector<RenameMove> moves;
  if (!ReadMoves(journal, &moves)) return 0;
  std::unordered_set<std::string> named;
  VNode* top = catalogue->root;
  for (VNode* n = VNode_NextPreOrder(top, top, nullptr); n; n = VNode_NextPreOrder(n, top, nullptr))
    if (n->kind == VNODE_FILE) named.insert(VFile_NodePath(catalogue, n));
  // A file moves only onto a free name the catalogue holds, from its other name. Undone last
  // move first and finished first move first, a chain of moves (b to c, then a to b) comes apart
  // in the order it was made.
  int moved = 0;
  std::set<std::string> folders;
  auto settle = [&](const std::string& held, const std::string& other) {
    if (!named.count(held) || NameTaken(held) || !NameTaken(other) || !MoveNoReplace(other, held)) return;
    ++moved;
    folders.insert(tess::FolderOf(held));
  };
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) settle(m->first, m->second);
  for (const RenameMove& m : moves) settle(m.second, m.first);
  bool synced = true;
  for (const std::string& folder : folders) synced = tess::SyncFolder(folder) && synced;
  // The files now lie under the names the catalogue holds; the record goes once that is on disk.
  if (synced) ::unlink(journal.c_str());
  return moved;
}
