// Catalogue benchmarks: scanning a folder tree into a catalogue file, and saving and loading a
// catalogue of 100,000 files (time, and bytes of memory per file node).
//
//   catalogue_bench --scan <folder> <catalogue>   one scan, for the comparison with find
//   catalogue_bench [benchmark flags]              the benchmarks below
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/folder_scan.h"
#include "netenginer/node_pool.h"
#include "netenginer/string_pool.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kFilesPerFolder = 100;

std::string TempFolder() {
  static const std::string& folder = *new std::string([] {
    std::string pattern = (std::filesystem::temp_directory_path() / "catalogue-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }());
  return folder;
}

// A snap of kFiles files in folders of kFilesPerFolder, names like real camera files.
VFile* BuildSnap() {
  VNode* root = VNode_New("Bench", VNODE_SNAP);
  VFile* c = VFile_New(root);
  c->source = "/home/user/Pictures/Bench";
  char name[64];
  VNode* folder = nullptr;
  for (int i = 0; i < kFiles; ++i) {
    if (i % kFilesPerFolder == 0) {
      std::snprintf(name, sizeof name, "2020-%02d-%02d Trip %d", i / 3000 % 12 + 1, i / 100 % 28 + 1, i / 100);
      folder = VNode_AddChild(root, name, VNODE_FOLDER);
    }
    std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
    VNode* f = VNode_AddChild(folder, name, VNODE_FILE);
    f->size = 1000000 + i;
    f->time = 1600000000u + static_cast<uint32_t>(i);
    f->text = std::strrchr(f->name, '.') + 1;
  }
  c->records = kFiles + kFiles / kFilesPerFolder + 1;
  return c;
}

std::string SavedCatalogue() {
  static const std::string path = [] {
    std::string p = TempFolder() + "/saved.snap";
    VFile* c = BuildSnap();
    if (VFile_Write(c->root, p.c_str(), nullptr) != 0) std::abort();
    VFile_Free(c, false);
    return p;
  }();
  return path;
}

void BM_SaveCatalogue(benchmark::State& state) {
  VFile* c = BuildSnap();
  std::string path = TempFolder() + "/save.snap";
  for (auto _ : state) {
    if (VFile_Write(c->root, path.c_str(), nullptr) != 0) state.SkipWithError("write failed");
  }
  state.counters["files"] = kFiles;
  VFile_Free(c, false);
}
BENCHMARK(BM_SaveCatalogue)->Unit(benchmark::kMillisecond);

void BM_BuildCatalogueInMemory(benchmark::State& state) {
  VFile* c = BuildSnap();
  for (auto _ : state) {
    VFileStream stream;
    if (VFile_WriteStream(c->root, nullptr, &stream) != 0) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(stream.bytes.data());
  }
  VFile_Free(c, false);
}
BENCHMARK(BM_BuildCatalogueInMemory)->Unit(benchmark::kMillisecond);

// Pool memory a loaded tree holds: one node block and one name block (its string class) each.
double PoolBytesPerNode(const VNode* root) {
  double bytes = 0;
  int nodes = 0;
  for (const VNode* n = root->child; n;) {
    bytes += sizeof(VNode) + (8u << StringPool_ClassFor(std::strlen(n->name)));
    ++nodes;
    if (n->child) {
      n = n->child;
      continue;
    }
    while (n && !n->next && n != root) n = n->parent;
    n = n && n != root ? n->next : nullptr;
  }
  return nodes ? bytes / nodes : 0;
}

void BM_LoadCatalogue(benchmark::State& state) {
  std::string path = SavedCatalogue();
  double per_node = 0;
  for (auto _ : state) {
    VFile* c = VFile_New(nullptr);
    if (VFile_OpenAndLoad(c, path.c_str()) != 0) state.SkipWithError("load failed");
    state.PauseTiming();
    per_node = PoolBytesPerNode(c->root);
    VFile_Free(c, false);
    // Each load starts from pools as a fresh program has them.
    while (NodePool_Compact() > 0) {
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_node"] = per_node;
}
BENCHMARK(BM_LoadCatalogue)->Unit(benchmark::kMillisecond);

int Scan(const char* folder, const char* catalogue) {
  NodePool_Init();
  return VFile_CreateFromFolder("Scan", folder, catalogue, SNAP_READY, nullptr, nullptr) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--scan") == 0) return Scan(argv[2], argv[3]);
  NodePool_Init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(TempFolder());
  return 0;
}
