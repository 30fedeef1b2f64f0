// One search of a gallery site, timed from the start to the end of its countdown: the engine as
// the program runs it (registry work order, facade, search loop, jobs, bridge), with the
// one-second tick sped up tenfold and, once the search counts down idle, given back to back, so
// that the 15 idle ticks at the end cost next to nothing. The bridge is drained every few
// milliseconds and when it wakes at half full, not at each of its wakes: what a panel spends to
// show the events is not the engine's cost. Prints the stored
// files, the milliseconds and the sum of the retry waits that the jobs slept. A start address
// "file://<list>" makes the search a URL-rule task that downloads the addresses of the list.
//   search_crawl <program folder> <start URL | file://list> <download folder> [threads [user password]]
// The program folder holds Parser.so and module/w-FixtureGallery.{xml,so}; HOME should point
// into a scratch folder, where the URL history goes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "netenginer/net_log.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "webengine/certificate_reader.h"
#include "webengine/engine_events.h"
#include "webengine/page_parser_binding.h"
#include "webengine/qor_net_enginer_ex.h"
#include "webengine/task_registry.h"

namespace {

constexpr char kCertificate[] = "w-FixtureGallery.xml";
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kIdleTick = std::chrono::microseconds(20);
constexpr auto kDrainEvery = std::chrono::milliseconds(5);

// The bridge's wake when its ring fills up to half: set on an engine thread, taken by main.
struct Wake {
  qorNetEnginerEx* bridge = nullptr;
  std::mutex lock;
  std::condition_variable cv;
  bool pending = false;
  void Ring() {
    if (bridge == nullptr || bridge->count() < kEngineRingSize / 2) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      pending = true;
    }
    cv.notify_one();
  }
  void WaitUntil(std::chrono::steady_clock::time_point when) {
    std::unique_lock<std::mutex> guard(lock);
    cv.wait_until(guard, when, [this] { return pending; });
    pending = false;
  }
};

struct Tally {
  int stored = 0;
  long long waits_ms = 0;
  bool counting_down = false;  // the search counts down idle, and no job has begun since
};

// Frees what the bridge holds; true once the search has ended.
bool DrainUntilDone(qorNetEnginerEx* bridge, Tally* tally) {
  static EngineUiEvent batch[512];  // filled before it is read: no clearing at each drain
  bool done = false;
  for (size_t n = 512; bridge->DrainEvents(batch, &n) > 0; n = 512) {
    for (size_t i = 0; i < n; ++i) {
      done |= batch[i].id == UIEV_JOB_DONE;
      if (batch[i].id == UIEV_COUNTDOWN) tally->counting_down = true;
      if (batch[i].id == UIEV_FETCH_BEG || batch[i].id == UIEV_DOWNLOAD_BEG) tally->counting_down = false;
      tally->stored += batch[i].id == UIEV_FILE_STORED ? 1 : 0;
      int wait = 0;
      const char* text = batch[i].id == UIEV_NOTICE ? reinterpret_cast<const char*>(batch[i].p1) : nullptr;
      if (text != nullptr && std::strncmp(text, "Waitting[", 9) == 0 && std::sscanf(text, "Waitting[%d]", &wait) == 1)
        tally->waits_ms += wait;
      FreeEnginePayload(batch[i].p1);
    }
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <program folder> <start URL> <download folder> [threads]\n", argv[0]);
    return 2;
  }
  if (!InitAppFolders((std::filesystem::path(argv[1]) / "tessaryn").string())) return 1;
  std::filesystem::create_directories(HistoryFolder());
  qorrobot::instance();
  NetLog_Enable(0);
  if (!qorParser::create()->loaded()) return 1;
  InstallCertificateReader();

  AppSettingsRecord settings;
  settings.MinFileSize = 100;
  settings.ThreadCount = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 10;
  settings.FilesPerFolder = 150;
  std::snprintf(settings.DownloadFolder, sizeof settings.DownloadFolder, "%s", argv[3]);

  TaskRecord* task = qorBinder::SelectCertificate(kCertificate);
  if (task == nullptr || !SetTextField(task->entry, std::string_view(argv[2]))) return 1;
  if (argc > 6 && (!SetTextField(task->user, std::string_view(argv[5])) ||
                   !SetTextField(task->password, std::string_view(argv[6]))))
    return 1;
  if (std::string_view(argv[2]).rfind("file://", 0) == 0) {
    TaskPayload rule{};
    rule.rule.mode = kRuleModeList;
    std::snprintf(rule.rule.pattern, sizeof rule.rule.pattern, "%s", argv[2]);
    if (!qorBinder::FillTaskPayload(TASKKIND_RULE, task, &rule)) return 1;
    task->job_type = JOBTYPE_BATCH;
  }
  WorkOrder* order = qorBinder::MakeWorkOrder(*qorBinder::AddTask(*task));

  Wake wake;
  qorNetEnginerEx* bridge = qorrobot::instance()->CreateBridge([&wake] { wake.Ring(); });
  wake.bridge = bridge;
  const auto begin = std::chrono::steady_clock::now();
  if (!bridge->open(settings) || !bridge->start(order)) {
    std::fprintf(stderr, "start failed: %s\n", bridge->status().c_str());
    return 1;
  }
  Tally tally;
  auto next_tick = std::chrono::steady_clock::now() + kTick;
  while (!DrainUntilDone(bridge, &tally)) {
    const auto now = std::chrono::steady_clock::now();
    if (tally.counting_down && next_tick > now + kIdleTick) next_tick = now + kIdleTick;
    if (now >= next_tick) {
      EngineTimerProc();
      next_tick = now + kTick;
      continue;
    }
    wake.WaitUntil(std::min(next_tick, now + kDrainEvery));
  }
  bridge->stop();
  DrainUntilDone(bridge, &tally);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin).count();
  qorrobot::instance()->DeleteBridge();
  qorBinder::Cleanup();
  std::printf("stored %d files in %lld ms, retry waits %lld ms\n", tally.stored,
              static_cast<long long>(ms), tally.waits_ms);
  return 0;
}
