#pragma once
// What a catalogue file on the disk lists, as a start after a kill would read it. Header only:
// the tests that include it link the catalogue library; the node pools must be initialised.
#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"

namespace tess_test {

// The names of the files the catalogue at `path` lists, sorted; empty when it cannot be read.
inline std::vector<std::string> StoredFileNames(const std::string& path) {
  VFile stored;
  std::vector<std::string> names;
  if (VFile_OpenAndLoad(&stored, path.c_str()) == 0)
    for (VNode* n = VNode_NextPreOrder(stored.root, stored.root, nullptr); n; n = VNode_NextPreOrder(n, stored.root, nullptr))
      if (n->kind == VNODE_FILE) names.push_back(n->name);
  VFile_Close(&stored);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tess_test
