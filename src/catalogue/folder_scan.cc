#include "catalogue/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "netenginer/byte_stream.h"

namespace {

using FolderId = std::pair<dev_t, ino_t>;

uint32_t UnixSeconds(const struct stat& st) {
  return static_cast<uint32_t>(std::clamp<int64_t>(st.st_mtim.tv_sec, 0, UINT32_MAX));
}

void ScanOpen(VFileStream* stream, int dir_fd, int depth, std::set<FolderId>* visited) {
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return;
  }
  struct Closer {
    DIR* d;
    ~Closer() { closedir(d); }
  } closer{dir};
  VFileFilter filter = VFile_Filter();
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    // A symbolic link stands for what it leads to, a file or a folder.
    if (fstatat(dir_fd, name, &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (IsVaultFolderName(name)) continue;
      // Each folder once, by device and inode of the folder opened: a folder reached twice
      // (mounted twice, or through a link, also one that leads back up) is scanned once.
      int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      if (fstat(sub, &st) != 0 || !visited->emplace(st.st_dev, st.st_ino).second) {
        close(sub);
        continue;
      }
      VFile_WriteRecord(stream, name, VNODE_FOLDER, 0, UnixSeconds(st), depth);
      ScanOpen(stream, sub, depth + 1, visited);
    } else if (S_ISREG(st.st_mode) && (!filter || filter(name))) {
      VFile_WriteRecord(stream, name, VNODE_FILE, st.st_size, UnixSeconds(st), depth);
    }
    VFile_ProgressTick(nullptr, true);
    if (VFile_Cancelled()) return;
  }
}

}  // namespace

bool IsVaultFolderName(const char* name) {
  static const char kPrefix[] = "[({+})].";
  static const char kControlPanel[] = "+.{21EC2020-3AEA-1069-A2DD-08002B30309D}";
  return std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 || strcasecmp(name, kControlPanel) == 0;
}

void VFile_ScanFolder(VFileStream* stream, const char* folder, int depth) {
  ByteStream_Escape(stream);
  ByteStream_Escape(folder);
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The folder and every folder above it count as scanned: a link that leads back up to any of
  // them (".." or "/") is a loop, never a second scan of the tree around this one.
  std::set<FolderId> visited;
  int up = dup(fd);
  while (up >= 0) {
    struct stat st;
    const bool known = fstat(up, &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second;
    int parent = known ? -1 : openat(up, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(up);
    up = parent;
  }
  ScanOpen(stream, fd, depth, &visited);
}

int VFile_CreateFromFolder(const char* root_name, const char* folder, const char* catalogue_path,
                           uint8_t state, const char* user, const char* password) {
  if (!folder || !catalogue_path) return -1;
  if (!user || !password) user = password = nullptr;
  VFileStream stream;
  bool ok = true;
  try {
    VFile_WriteHeader(VFile_MakeVerifier(user, password), folder, &stream, state, user);
    VFile_WriteRecord(&stream, root_name ? root_name : "", VNODE_SNAP, 0, 0, 0);
    VFile_ProgressBegin(-1);
    VFile_ScanFolder(&stream, folder, 1);
    VFile_WriteCounts(&stream);
  } catch (const ByteStreamError&) {
    ok = false;
  }
  VFile_ProgressEnd();
  if (!ok || VFile_Cancelled()) return -1;
  return VFile_SaveStream(stream, catalogue_path) ? 0 : -1;
}
