// Lists the duplicate files below a folder, for comparison with jdupes and rmlint:
//   tess_dupfind <folder>
// Prints the number of groups and of duplicate files (copies beyond the first of each group).
#include <cstdio>
#include <filesystem>
#include <vector>

#include "catalogue/duplicate_finder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::vector<DuplicateCandidate> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[1], ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      files.push_back({it->path().string(), uint64_t(it->file_size(ec))});
  }
  auto groups = GroupDuplicateFiles(files);
  size_t copies = 0;
  for (const auto& g : groups) copies += g.members.size();
  std::printf("%zu files, %zu groups, %zu duplicates\n", files.size(), groups.size(), copies);
  return 0;
}
