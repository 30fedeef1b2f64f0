#pragma once
// In-memory snaps for the catalogue tests: a snap node with its catalogue and the folders and
// files below it, built from relative paths ("sub/" is a folder, "sub/a.jpg" a file).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_tree.h"
#include "netenginer/node_pool.h"

namespace cat_test {

// A version-2 catalogue of the source "/old": the marker's 64th character is 'c' and the root
// path and name take only their own length. The root "Old" (record time `root_time`) holds
// a.jpg (time 7).
inline std::string OldCatalogueBytes(char version_byte, uint32_t root_time = 0, const std::string& source = "/old",
                                     const std::string& root = "Old") {
  std::string b("\x37\x80", 2);
  std::string marker(kVFileMarker, 64);
  marker[63] = 'c';
  b += marker;
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto enc = [](std::string s) {
    VFile_Cipher(reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s;
  };
  b += u32(2) + u32(1) + u32(1) + u32(9) + u32(static_cast<uint32_t>(source.size())) + enc(source);
  b += std::string(13, '\0');
  b += std::string(1, version_byte) + u32(0);
  b += std::string("\xff\0", 2) + std::string(8, '\0') + u32(root_time) + std::string{static_cast<char>(root.size() >> 8), static_cast<char>(root.size())} + enc(root);
  b += std::string("\0\x01", 2) + std::string(8, '\0') + u32(7) + std::string("\0\x05", 2) + enc("a.jpg");
  return b;
}

struct NodeSpec {
  std::string path;
  int64_t size = 0;
  uint32_t time = 0;
};

inline void EnsurePools() { ASSERT_EQ(NodePool_Init(), 1); }

inline VNode* ChildNamed(VNode* parent, const std::string& name) {
  for (VNode* c = parent->child; c; c = c->next)
    if (c->name && name == c->name) return c;
  return nullptr;
}

// Finds or makes every folder on the way and the file at the end.
inline VNode* AddPath(VNode* snap, const NodeSpec& spec) {
  VNode* cur = snap;
  size_t at = 0;
  const std::string& p = spec.path;
  while (at < p.size()) {
    size_t slash = p.find('/', at);
    bool folder = slash != std::string::npos;
    std::string part = p.substr(at, folder ? slash - at : std::string::npos);
    at = folder ? slash + 1 : p.size();
    VNode* next = ChildNamed(cur, part);
    if (!next) {
      next = VNode_AddChild(cur, part.c_str(), folder ? VNODE_FOLDER : VNODE_FILE);
      if (!folder) {
        next->size = spec.size;
        next->time = spec.time;
        const char* dot = std::strrchr(next->name, '.');
        next->text = dot ? const_cast<char*>(dot) + 1 : nullptr;
      }
    }
    cur = next;
  }
  return cur;
}

// A snap that frees itself with its catalogue.
class Snap {
 public:
  Snap(const char* name, const std::string& source, const std::vector<NodeSpec>& nodes = {}) {
    EnsurePools();
    VNode* root = VNode_New(name, VNODE_SNAP);
    catalogue_ = VFile_New(root);
    catalogue_->source = source;
    for (const NodeSpec& n : nodes) AddPath(root, n);
  }
  ~Snap() {
    if (catalogue_) VFile_Free(catalogue_, false);
  }
  Snap(const Snap&) = delete;
  Snap& operator=(const Snap&) = delete;
  VFile* file() const { return catalogue_; }
  VNode* root() const { return catalogue_->root; }
  // The node at a relative path, or null.
  VNode* At(const std::string& path) const {
    VNode* cur = root();
    size_t at = 0;
    while (cur && at < path.size()) {
      size_t slash = path.find('/', at);
      std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      at = slash == std::string::npos ? path.size() : slash + 1;
      cur = ChildNamed(cur, part);
    }
    return cur;
  }
  // The tree below the snap as "name" lines indented by depth, for comparisons.
  std::string Outline() const { return OutlineOf(root(), 0); }
  static std::string OutlineOf(const VNode* node, int depth) {
    std::string out;
    for (const VNode* c = node->child; c; c = c->next) {
      out += std::string(static_cast<size_t>(depth) * 2, ' ') + c->name + (c->kind == VNODE_FOLDER ? "/" : "") + "\n";
      out += OutlineOf(c, depth + 1);
    }
    return out;
  }

 private:
  VFile* catalogue_ = nullptr;
};

}  // namespace cat_test
