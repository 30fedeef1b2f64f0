// What one download batch costs to name its file (tess::CommitTempFiles: the data of a 100 KB
// file synced, the file renamed, its folder synced) on a file system of its own, idle and
// again while another program (dd) has 400 MB written to the same file system that are not on
// the disk yet. Beside it the same batch with its data synced by a sync of the whole file
// system, as batches did before, which waits for the other program's data as well. Each on all
// cores and pinned to two (cores 0 and 1 as `taskset -c 0,1` would; TESS_PIN_CORES names
// others); prints the median of the runs and the ratio loaded / idle, which is to stay at 2 or
// below.
//   tess_batch_sync_bench [runs = 7] [other program's MB = 400]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bench_machine.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_move.h"
#include "support/nginx_server.h"

namespace {

constexpr std::size_t kFileBytes = 100 * 1024;

// A written temp file waiting for its name, as a download hands it to the committer.
tess::PendingTempFile WrittenFile(const std::filesystem::path& folder) {
  static int n = 0;
  ++n;
  tess::PendingTempFile f;
  f.path = (folder / ("picture" + std::to_string(n) + ".jpg")).string();
  f.fd = tess::CreateTempFileBeside(f.path, 0644, &f.temp);
  const std::string bytes(kFileBytes, static_cast<char>('a' + n % 26));
  if (f.fd < 0 || write(f.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(("cannot write " + f.path).c_str());
    std::exit(1);
  }
  return f;
}

// The batch as it was: one syncfs for the data, then the rename and the folder's sync.
bool CommitWithSyncfs(std::vector<tess::PendingTempFile>* files) {
  tess::PendingTempFile& f = files->front();
  const bool ok = syncfs(f.fd) == 0 && close(f.fd) == 0 && MoveNoReplace(f.temp, f.path);
  return ok && tess::SyncFolder(tess::FolderOf(f.path));
}

bool CommitOwnFiles(std::vector<tess::PendingTempFile>* files) {
  return tess::CommitTempFiles(files) && (errno = files->front().error) == 0;
}

using Commit = std::function<bool(std::vector<tess::PendingTempFile>*)>;

// The other program's writes, left in the page cache when it ends.
void OtherProgramWrites(const std::filesystem::path& folder, int megabytes) {
  tess_test::RunCommand({"dd", "if=/dev/zero", "of=" + (folder / "other").string(), "bs=1M",
                         "count=" + std::to_string(megabytes), "status=none"});
}

// The median milliseconds of `runs` batches of one file, each after `before`; what the run
// left unwritten is written out before the next, outside the time.
double MedianBatchMs(const std::filesystem::path& folder, int runs, const Commit& commit,
                     const std::function<void()>& before) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    std::vector<tess::PendingTempFile> files{WrittenFile(folder)};
    before();
    const auto start = std::chrono::steady_clock::now();
    if (!commit(&files)) {
      std::perror(("cannot commit " + files.front().path).c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::filesystem::remove(folder / "other");
    sync();
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  const int other_mb = argc > 2 ? std::atoi(argv[2]) : 400;
  const char* pin_text = std::getenv("TESS_PIN_CORES");
  const std::string pin_list = pin_text && *pin_text ? pin_text : "0,1";
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t pinned = tess_bench::CoreList(pin_list);
  CPU_AND(&pinned, &pinned, &all);

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("tess-batch-sync-" + std::to_string(getpid()));
  std::printf("one batch of one %zu KB file, %d runs each, the other program writing %d MB\n",
              kFileBytes / 1024, runs, other_mb);
  struct Setting {
    std::string label;
    cpu_set_t cores;
  } settings[] = {{"all " + std::to_string(CPU_COUNT(&all)) + " cores", all},
                  {"2 cores, taskset -c " + pin_list, pinned}};
  struct Way {
    const char* label;
    Commit commit;
    bool ours;  // the one held to twice its idle time
  } ways[] = {{"own files (fdatasync)", CommitOwnFiles, true},
              {"whole file system (syncfs)", CommitWithSyncfs, false}};
  bool within = true;
  for (const Setting& s : settings) {
    tess_bench::RunOn(s.cores);
    for (const Way& w : ways) {
      tess_bench::FreshDisk(folder);
      const double idle = MedianBatchMs(folder, runs, w.commit, [] {});
      const double loaded = MedianBatchMs(folder, runs, w.commit, [&] { OtherProgramWrites(folder, other_mb); });
      tess_bench::ReleaseDisk(folder);
      std::printf("%-26s %-28s idle %8.2f ms, beside %d MB unwritten %8.2f ms: ratio loaded / idle %.2f\n",
                  s.label.c_str(), w.label, idle, other_mb, loaded, loaded / idle);
      if (w.ours) within &= loaded <= 2 * idle;
    }
  }
  std::printf("a batch of its own files beside another program's writes: %s\n",
              within ? "within twice its idle time" : "MORE than twice its idle time");
  return within ? 0 : 1;
}
