// Reading every item of a 500-item zip in order, archive opened afresh each time: our archive
// reader against `bsdtar -xOf` of the same archive (run as a process, output to /dev/null).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/archive_client.h"
#include "catalogue/virtual_path.h"
#include "support/temp_dir.h"
#include "support/archive_maker.h"

// Declared here for posix_spawnp, which hands the current environment on to bsdtar.
extern char** environ;

namespace {


// 500 items of 100 KB each, so every pass reads about 50 MB of uncompressed data.
constexpr int kItems = 500;
constexpr size_t kItemBytes = 100 * 1024;

struct Fixture {
  tess_test::TempDir dir;
  std::string zip;
  Fixture() {
    zip = (dir.path() / "items.zip").string();
    std::vector<tess_test::ArchiveEntrySpec> items;
    // Items go in ten folders of fifty, each filled with noise seeded by its index: item 123
    // becomes pics/2/p123.jpg.
    for (int i = 0; i < kItems; ++i) {
      items.push_back({"pics/" + std::to_string(i / 50) + "/p" + std::to_string(i) + ".jpg",
                       tess_test::NoiseBytes(kItemBytes, static_cast<unsigned>(i))});
    }
    tess_test::MakeArchive(zip, "zip", items);
  }
};

// Built once on first use and shared by both benchmarks, so both read the same zip, which stays in
// place until the program exits.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_ReadArchiveItemsInOrder(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::string> paths;
  for (int i = 0; i < kItems; ++i) {
    // Each path names the zip, then the item inside it with backslashes, then ">?<" and the item's
    // index: item 123 gives ...items.zip>\pics\2\p123.jpg>?<123.
    paths.push_back(std::string(catalogue::kArchivePrefix) + f.zip + ">\\pics\\" + std::to_string(i / 50) +
                    "\\p" + std::to_string(i) + ".jpg>?<" + std::to_string(i));
  }
  ByteBuffer buffer;
  size_t count = 0;
  for (auto _ : state) {
    catalogue::CloseCachedArchive(paths[0]);  // open and list afresh, as bsdtar must
    for (const std::string& p : paths) {
      if (!catalogue::ReadArchiveItem(p, buffer, count)) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(buffer.data.get());
    }
  }
  // Counts uncompressed item bytes, the same figure in both benchmarks, so their byte rates
  // compare directly.
  state.SetBytesProcessed(state.iterations() * kItems * static_cast<int64_t>(kItemBytes));
}
BENCHMARK(BM_ReadArchiveItemsInOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BsdtarExtractToStdout(benchmark::State& state) {
  Fixture& f = Shared();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is reopened on /dev/null in the child, so bsdtar's output costs no terminal or
  // file writes.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string zip = f.zip;
  // posix_spawnp takes non-const char pointers, hence writable arrays and zip.data() rather than
  // string literals.
  char arg0[] = "bsdtar", arg1[] = "-xOf";
  char* argv[] = {arg0, arg1, zip.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "bsdtar", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("bsdtar not found");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash or a nonzero exit marks the run as errored, but the loop keeps going.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("bsdtar failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(state.iterations() * kItems * static_cast<int64_t>(kItemBytes));
}
BENCHMARK(BM_BsdtarExtractToStdout)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
