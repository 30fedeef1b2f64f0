// 2,000 files of 100 KB served by a loopback nginx, fetched by our download jobs on the
// priority pool and by wget2 with the same number of parallel downloads from the same URL
// list, both on all cores and both pinned to two (cores 0 and 1 as `taskset -c 0,1` would;
// TESS_PIN_CORES names others). Each side runs three times in each setting; prints files per
// second of each run, and for the median runs of each setting the ratio, also against wget2
// with its file system synced after it: our files are on disk when our clock stops. The server
// keeps to the cores outside the pinned ones, so that it stands for a server elsewhere.
//   tess_download_bench [parallel downloads = 8] [files = 2000] [runs = 3]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bench_machine.h"
#include "store/io_controller.h"
#include "store/priority_pool_executor.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "webengine/fileget_job.h"

namespace {

using tess_bench::CoreList;
using tess_bench::FreshDisk;
using tess_bench::ReleaseDisk;
using tess_bench::RunOn;

constexpr std::size_t kFileBytes = 100 * 1024;

// Counts the ends of the jobs and the files stored.
class Counter : public qorMessager {
 public:
  int handlemessage(std::uint32_t code, MsgParam p1, MsgParam) override {
    if (code != _DOWNLOAD_END) return 1;
    const auto* r = reinterpret_cast<const JobResultRecord*>(p1);
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    if (r->ok && r->size == kFileBytes) ++ok_;
    if (ended_ == expected_) done_.notify_all();
    return 1;
  }
  int sendmessage(std::uint32_t c, MsgParam a, MsgParam b) override { return handlemessage(c, a, b); }
  int postmessage(std::uint32_t c, MsgParam a, MsgParam b) override { return handlemessage(c, a, b); }

  void Expect(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = n;
    ended_ = ok_ = 0;
  }
  int WaitAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ended_ == expected_; });
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int expected_ = 0, ended_ = 0, ok_ = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::size_t CountFiles(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.file_size() == kFileBytes) ++n;
  return n;
}

struct Run {
  double seconds = 0;
  std::size_t stored = 0;
  double rate() const { return seconds > 0 ? stored / seconds : 0; }
};

// One download job per URL on the pool, stored through the download writer.
Run Ours(const std::vector<std::string>& urls, const std::filesystem::path& folder, int parallel,
         Counter* counter) {
  counter->Expect(static_cast<int>(urls.size()));
  qorIOController::instance()->setup(nullptr);
  qorIOController::instance()->filler()->capacity(folder.string().c_str(), 1000, true);
  Run run;
  {
    PriorityPoolExecutor pool(static_cast<std::uint32_t>(parallel));
    auto start = std::chrono::steady_clock::now();
    for (const std::string& url : urls) {
      auto job = std::make_shared<FileGetJobService>(counter, url.c_str(), kNoLogin, kNoLogin,
                                                     _JOB_DOWNLOAD | 1, "");
      pool.execute(job, 9);
    }
    counter->WaitAll();
    qorIOController::instance()->flush();  // every file named
    run.seconds = Seconds(start);
    pool.cancel();
  }
  qorIOController::instance()->release();
  run.stored = CountFiles(folder);
  return run;
}

// wget2 from the list, as it runs by default (connections kept open). It leaves its files to
// the page cache, where ours are on disk when our clock stops; `synced` is its time again
// with its file system synced after it, the same work as ours.
struct Theirs {
  Run plain, synced;
};
Theirs RunTheirs(const std::filesystem::path& list, const std::filesystem::path& folder, int parallel) {
  std::vector<std::string> argv = {"wget2", "--no-config", "-q",
                                   "--max-threads=" + std::to_string(parallel), "-i",
                                   list.string(), "-P", folder.string()};
  auto start = std::chrono::steady_clock::now();
  tess_test::RunCommand(argv);
  Theirs run;
  run.plain.seconds = Seconds(start);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
  run.synced.seconds = Seconds(start);
  run.plain.stored = run.synced.stored = CountFiles(folder);
  return run;
}

Run Median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int parallel = argc > 1 ? std::atoi(argv[1]) : 8;
  int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  const char* pin_text = std::getenv("TESS_PIN_CORES");
  const std::string pin_list = pin_text && *pin_text ? pin_text : "0,1";

  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t pinned = CoreList(pin_list);
  CPU_AND(&pinned, &pinned, &all);
  cpu_set_t away;
  CPU_XOR(&away, &all, &pinned);
  CPU_AND(&away, &away, &all);
  if (CPU_COUNT(&away) < 2) away = all;

  tess_test::TempDir work;
  std::filesystem::path site = work.path() / "site";
  std::vector<std::string> names;
  std::string bytes(kFileBytes, '\0');
  for (int i = 0; i < files; ++i) {
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 131 + i) & 0xFF);
    char name[32];
    std::snprintf(name, sizeof name, "p%02d/f%05d.jpg", i % 20, i);
    names.push_back(name);
    work.Write("site/" + names.back(), bytes);
  }
  RunOn(away);
  tess_test::NginxServer nginx(site, "", 2);
  RunOn(all);
  std::filesystem::path list = work.path() / "urls.txt";
  std::vector<std::string> urls;
  {
    std::ofstream out(list);
    for (const std::string& n : names) {
      urls.push_back(nginx.Url("/" + n));
      out << urls.back() << "\n";
    }
  }

  std::printf("%d files of %zu KB, %d parallel downloads, %d runs of each\n", files,
              kFileBytes / 1024, parallel, runs);
  struct Setting {
    std::string label;
    cpu_set_t cores;
    std::vector<Run> ours, theirs, theirs_synced;
  };
  Setting settings[] = {{"all " + std::to_string(CPU_COUNT(&all)) + " cores", all, {}, {}, {}},
                        {"2 cores, taskset -c " + pin_list, pinned, {}, {}, {}}};
  Counter counter;
  bool all_stored = true;
  for (int r = 0; r < runs; ++r) {
    for (Setting& s : settings) {
      std::filesystem::path ours = work.path() / "ours", theirs = work.path() / "wget2";
      FreshDisk(ours);
      FreshDisk(theirs);
      RunOn(s.cores);
      Run o = Ours(urls, ours, parallel, &counter);
      Theirs t = RunTheirs(list, theirs, parallel);
      RunOn(all);
      ReleaseDisk(ours);
      ReleaseDisk(theirs);
      all_stored &= o.stored == static_cast<std::size_t>(files);
      std::printf("%-26s tessaryn %zu stored in %.3f s = %.0f files/s; wget2 %zu in %.3f s = %.0f files/s, "
                  "synced after it %.3f s = %.0f files/s\n",
                  s.label.c_str(), o.stored, o.seconds, o.rate(), t.plain.stored, t.plain.seconds, t.plain.rate(),
                  t.synced.seconds, t.synced.rate());
      s.ours.push_back(o);
      s.theirs.push_back(t.plain);
      s.theirs_synced.push_back(t.synced);
    }
  }
  for (const Setting& s : settings) {
    Run o = Median(s.ours), t = Median(s.theirs), synced = Median(s.theirs_synced);
    std::printf("ratio tessaryn / wget2 files per second (%s): %.2f (1 or more: at least wget2's)\n",
                s.label.c_str(), o.rate() / (t.rate() > 0 ? t.rate() : 1));
    std::printf("ratio tessaryn / wget2 with its files synced (%s): %.2f\n", s.label.c_str(),
                o.rate() / (synced.rate() > 0 ? synced.rate() : 1));
  }
  return all_stored ? 0 : 1;
}
