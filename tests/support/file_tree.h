#pragma once
// Builds small folder trees on disk for the catalogue tests: files with chosen bytes and
// last-write times, empty folders, symbolic links and FIFOs.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace tess_test {

struct TreeEntry {
  // Relative path; a trailing '/' makes a folder.
  std::string path;
  // The file's bytes.
  std::string bytes;
  // Last-write time in Unix seconds; negative keeps the time of creation.
  int64_t mtime = -1;
};

// Creates every entry below `root` (parent folders included) in the order given.
void MakeTree(const std::filesystem::path& root, const std::vector<TreeEntry>& entries);
// Sets the last-write time of a file or folder (without following a link).
void SetMtime(const std::filesystem::path& path, int64_t seconds);
// A symbolic link at `link` that points to `target` (taken as written).
void MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);
// A named pipe.
void MakeFifo(const std::filesystem::path& path);
// Every path below `root`, relative and sorted, folders with a trailing '/'.
std::vector<std::string> ListTree(const std::filesystem::path& root);

}  // namespace tess_test
