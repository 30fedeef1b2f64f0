// 2,000 files of 100 KB served by a loopback nginx, fetched once by our download jobs on the
// priority pool and once by wget2 with the same number of parallel downloads from the same
// URL list; prints files per second of each and the ratio.
//   tess_download_bench [parallel downloads = 8] [files = 2000]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/io_controller.h"
#include "store/priority_pool_executor.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "webengine/fileget_job.h"

namespace {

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

  void Expect(int n) { expected_ = n; }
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

}  // namespace

int main(int argc, char** argv) {
  int parallel = argc > 1 ? std::atoi(argv[1]) : 8;
  int files = argc > 2 ? std::atoi(argv[2]) : 2000;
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
  tess_test::NginxServer nginx(site, "", 2);
  std::filesystem::path list = work.path() / "urls.txt";
  {
    std::ofstream out(list);
    for (const std::string& n : names) out << nginx.Url("/" + n) << "\n";
  }

  // Ours: one download job per URL on the pool, stored through the download writer.
  std::filesystem::path ours = work.path() / "ours";
  Counter counter;
  counter.Expect(files);
  qorIOController::instance()->setup(nullptr);
  qorIOController::instance()->filler()->capacity(ours.string().c_str(), 1000, true);
  int ok = 0;
  double ours_s = 0;
  {
    PriorityPoolExecutor pool(static_cast<std::uint32_t>(parallel));
    auto start = std::chrono::steady_clock::now();
    for (const std::string& n : names) {
      auto job = std::make_shared<FileGetJobService>(&counter, nginx.Url("/" + n).c_str(), kNoLogin,
                                                     kNoLogin, _JOB_DOWNLOAD | 1, "");
      pool.execute(job, 9);
    }
    ok = counter.WaitAll();
    ours_s = Seconds(start);
    pool.cancel();
  }
  qorIOController::instance()->release();
  std::size_t ours_files = CountFiles(ours);

  // wget2, the same URLs and the same parallelism: as it runs by default (connections kept
  // open), and with a connection per file as our HTTP/1.0 requests have.
  std::printf("%d files of %zu KB, %d parallel downloads\n", files, kFileBytes / 1024, parallel);
  double ours_rate = ours_files / ours_s;
  std::printf("tessaryn:              %zu stored (%d jobs ok) in %.3f s = %.0f files/s\n", ours_files,
              ok, ours_s, ours_rate);
  double wget_rate = 0;
  for (bool keep_alive : {true, false}) {
    std::filesystem::path theirs = work.path() / (keep_alive ? "wget2" : "wget2-close");
    std::vector<std::string> argv = {"wget2", "--no-config", "-q",
                                     "--max-threads=" + std::to_string(parallel), "-i",
                                     list.string(), "-P", theirs.string()};
    if (!keep_alive) argv.push_back("--no-http-keep-alive");
    auto start = std::chrono::steady_clock::now();
    int rc = tess_test::RunCommand(argv);
    double s = Seconds(start);
    std::size_t n = CountFiles(theirs);
    double rate = n / s;
    if (keep_alive) wget_rate = rate;
    std::printf("wget2 %-16s %zu stored (exit %d) in %.3f s = %.0f files/s; ratio %.2f\n",
                keep_alive ? "(keep-alive):" : "(no keep-alive):", n, rc, s, rate, ours_rate / rate);
  }
  std::printf("ratio tessaryn / wget2 files per second: %.2f (1 or more: at least wget2's)\n",
              ours_rate / wget_rate);
  return ours_files == static_cast<std::size_t>(files) ? 0 : 1;
}
