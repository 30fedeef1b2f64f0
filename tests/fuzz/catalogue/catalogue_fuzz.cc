// Feeds arbitrary bytes to the catalogue reader as a ".snap" file. A file is either refused with
// nothing loaded or loaded whole; a loaded tree that can be written back must read back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "netenginer/node_pool.h"

namespace {

std::string Outline(const VNode* node) {
  std::string out;
  for (const VNode* c = node->child; c; c = c->next) {
    if (c->kind == VNODE_REMOVED) continue;  // removed files are never written
    out += std::to_string(c->kind) + ":" + c->name + "(" + Outline(c) + ")";
  }
  return out;
}

const std::string& Folder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& folder = *new std::string([] {
    // A memory-backed folder keeps every run off the disk.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/catalogue-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::remove((Folder() + "/in.snap").c_str());
      std::remove((Folder() + "/out.snap").c_str());
      rmdir(Folder().c_str());
    });
    return pattern;
  }());
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool pools = NodePool_Init() == 1;
  if (!pools) std::abort();
  std::string in = Folder() + "/in.snap";
  std::string out = Folder() + "/out.snap";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  VFile* c = VFile_New(nullptr);
  if (VFile_OpenAndLoad(c, in.c_str()) != 0) {
    if (c->root && c->root->child) std::abort();  // refused files load nothing
  } else if (VFileStream stream; VFile_WriteStream(c->root, nullptr, &stream) == 0) {
    FILE* w = std::fopen(out.c_str(), "wb");
    if (!w || std::fwrite(stream.bytes.data(), 1, stream.bytes.size(), w) != stream.bytes.size() ||
        std::fclose(w) != 0) {
      std::abort();
    }
    VFile* back = VFile_New(nullptr);
    if (VFile_OpenAndLoad(back, out.c_str()) != 0 || Outline(back->root) != Outline(c->root)) std::abort();
    VFile_Free(back, false);
  }
  VFile_Free(c, false);
  return 0;
}
