/*
 * Creates and lists small trees under a test folder. MakeTree writes each entry in order and
 * stamps its time last. SetMtime sets both access and write times. ListTree gives back a sorted
 * list that tests can compare with an expected one.
 */
#include "support/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tess_test {

void MakeTree(const std::filesystem::path& root, const std::vector<TreeEntry>& entries) {
  for (const TreeEntry& e : entries) {
    std::filesystem::path p = root / e.path;
    // A trailing '/' only creates the folder, so that entry's bytes are ignored. A file entry
    // first creates its parent folders, then truncates and writes the bytes.
    if (!e.path.empty() && e.path.back() == '/') {
      std::filesystem::create_directories(p);
    } else {
      std::filesystem::create_directories(p.parent_path());
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out.write(e.bytes.data(), static_cast<std::streamsize>(e.bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + p.string());
    }
    // The time is set after the write so the write cannot replace it. A later entry that adds a
    // file to an already stamped folder still changes that folder's time.
    if (e.mtime >= 0) SetMtime(p, e.mtime);
  }
}

void SetMtime(const std::filesystem::path& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

void MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
}

void MakeFifo(const std::filesystem::path& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make fifo " + path.string());
}

std::vector<std::string> ListTree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    // is_directory follows links, so a link to a folder is excluded here and listed without the
    // '/'.
    if (it->is_directory() && !it->is_symlink()) rel += '/';
    out.push_back(rel);
  }
  // Sorting gives a fixed order. The iterator's order is unspecified. For example, "a/" comes
  // before "a/b".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tess_test
