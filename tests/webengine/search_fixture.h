#pragma once
// What the search engine's end-to-end tests share: application folders in a temp folder with
// the real parser and a site module installed, a bridge whose events are drained and copied
// into a list (payloads freed as the panel frees them), and a search driven to its end by
// synchronous ticks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "netenginer/net_log.h"
#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "platform/inet/http_share.h"
#include "platform/os/app_settings.h"
#include "support/skipping_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "webengine/certificate_reader.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_events.h"
#include "webengine/engine_paths.h"
#include "webengine/page_parser_binding.h"
#include "webengine/qor_net_enginer_ex.h"
#include "webengine/search_counters.h"
#include "webengine/task_registry.h"
#include "webengine/transport/transport.h"
#include "webengine/url_store.h"
#include "webengine/utf16_file.h"
#include "webengine/webjob_records.h"
#include "webengine/engine_folders.h"
#include "webengine/utf16_text.h"

namespace tess_test {

namespace fs = std::filesystem;

// One drained event with copies of what its payload said.
struct SeenEvent {
  uint32_t id = 0;
  MsgParam p2 = 0;
  std::string text;       // text events and stored-file paths
  std::string url;        // begin and end records
  uint32_t ok = 0;        // end records
  SearchCounters counters;  // counter events, and their failed downloads by reason
  DownloadFailureTally failures;
};

// A page padded past 2 KB, as most real pages are. `head` goes into a <head> of its own when
// there is one.
inline std::string PaddedPage(const std::string& body, const std::string& head = {}) {
  const std::string start = head.empty() ? "<html>" : "<html><head>" + head + "</head>";
  return start + "<body>" + body + "<!--" + std::string(2100, '.') + "--></body></html>";
}

// A certificate of a test site at `site` (scheme, host and port): one entry, its index page,
// and the rules given as XML.
inline std::string SiteCertificate(const std::string& name, const std::string& site,
                                   const std::string& rules) {
  return "<Cert>\n"
         "  <Request><Data><FilterType>图片</FilterType>\n"
         "    <WebEntry><Item Name=\"" + name + "\" URL=\"" + site + "/\"/></WebEntry></Data></Request>\n"
         "  <Certificate><Data><FilterType>图片</FilterType>\n"
         "    <Warning Level=\"0\" Description=\"A test site\"/>\n"
         "    <LoginRequire>NO</LoginRequire>\n"
         "    <WebDirection><Item Name=\"" + name + "\" URL=\"" + site + "/index.html\" Version=\"1\"/></WebDirection>\n"
         "  </Data></Certificate>\n"
         "  <Rules>" + rules + "</Rules>\n"
         "</Cert>\n";
}

// Every stored file below a download folder: name -> bytes.
inline std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(folder))
    if (f.is_regular_file()) out[fs::relative(f.path(), folder).string()] = TempDir::Read(f.path());
  return out;
}

inline std::multiset<std::string> Contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) out.insert(bytes);
  return out;
}

// Takes down what a test that ran the engine built: the bridge and its engine, the registry's
// certificates, the parser and the process's cookies (a login's would open the next test's
// members' pages). The hooks it set are reset after each test.
inline void ResetEngineState() {
  qorrobot::instance()->DeleteBridge();
  HttpClearCookies();
  qorBinder::Cleanup();
  qorParser::instance()->unload();
}

// Whether the URL cache `name` ("*\\datacache", "*\\hrefcache") holds the URL.
inline bool InHistory(const char* name, const std::string& url) {
  std::string path;
  EXPECT_TRUE(ResolveEnginePath(name, &path));
  UrlStore store;
  EXPECT_TRUE(UrlStore_Reset(&store, path.c_str(), 1000, 1 << 16, false));
  EXPECT_TRUE(UrlStore_Open(&store));
  UrlStore_LoadHost(&store, url.c_str());
  return UrlStore_Contains(&store, url.c_str());
}

class SearchFixture : public ::testing::Test {
 protected:
  SearchFixture() {
    fs::copy_file(TESS_TEST_PARSER, fs::path(ProgramFolder()) / kParserLibrary);
    qorParser::create()->unload();
    EXPECT_TRUE(qorParser::instance()->load(kParserLibrary));
    qorrobot::instance();
    NetLog_SetLevel(0);
    InstallCertificateReader();
    downloads_ = folders_.dir().path() / "downloads";
    fs::create_directories(downloads_);
    settings_ = AppSettingsRecord{};
    settings_.MinFileSize = 100;
    settings_.ThreadCount = 4;
    std::snprintf(settings_.DownloadFolder, sizeof settings_.DownloadFolder, "%s", downloads_.c_str());
  }
  ~SearchFixture() override { ResetEngineState(); }

  // Installs a test site's certificate with its module, each `from` in its text made `to`.
  void InstallCertificate(const std::string& name, const std::string& from, const std::string& to) {
    const fs::path built = fs::path(TESS_TEST_CERTIFICATES) / name;
    std::string xml = ReadUtf8Certificate(built.string() + ".xml");
    for (size_t at = xml.find(from); !from.empty() && at != std::string::npos; at = xml.find(from, at + to.size()))
      xml.replace(at, from.size(), to);
    WriteUtf16(fs::path(ModuleFolder()) / (name + ".xml"), xml);
    fs::copy_file(built.string() + ".so", fs::path(ModuleFolder()) / (name + ".so"),
                  fs::copy_options::overwrite_existing);
  }

  // The work order the registry makes for a URL-rule task of the certificate.
  WorkOrder* RuleOrder(const std::string& certificate, const UrlRule& rule) {
    TaskPayload block{};
    block.rule = rule;
    TaskRecord* task = qorBinder::SelectCertificate(certificate.c_str());
    EXPECT_NE(task, nullptr);
    if (task == nullptr) return nullptr;
    SetTextField(task->entry, std::string_view(rule.pattern));
    EXPECT_TRUE(qorBinder::FillTaskPayload(TASKKIND_RULE, task, &block));
    task->job_type = JOBTYPE_BATCH;
    return qorBinder::MakeWorkOrder(*qorBinder::AddTask(*task));
  }

  // The work order the registry makes for a web-entry task of the certificate.
  WorkOrder* Order(const std::string& certificate, const std::string& entry, const std::string& user,
                   const std::string& password, uint32_t net_mode = NETMODE_WEB) {
    TaskRecord* task = qorBinder::SelectCertificate(certificate.c_str());
    EXPECT_NE(task, nullptr);
    if (task == nullptr) return nullptr;
    SetTextField(task->entry, entry);
    SetTextField(task->user, user);
    SetTextField(task->password, password);
    qorBinder::FillTaskPayload(net_mode == NETMODE_LOCAL ? TASKKIND_FOLDER : TASKKIND_WEB, task, nullptr);
    task->net_mode = net_mode;
    TaskRecord* added = qorBinder::AddTask(*task);
    return qorBinder::MakeWorkOrder(*added);
  }

  qorNetEnginerEx* OpenBridge() {
    qorNetEnginerEx* bridge = qorrobot::instance()->CreateBridge([this] {
      std::lock_guard lock(wake_lock_);
      ++wakes_;
      woken_.notify_all();
    });
    EXPECT_TRUE(bridge->open(settings_));
    return bridge;
  }

  // Copies and frees everything the bridge holds.
  void Drain() {
    qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
    EngineUiEvent batch[512];
    for (;;) {
      size_t n = 512;
      if (bridge->DrainEvents(batch, &n) == 0) return;
      for (size_t i = 0; i < n; ++i) Keep(batch[i]);
    }
  }

  // Ticks the bridge until the search reports its end; the wait between ticks only paces the
  // loop, every result comes from the events.
  bool RunToEnd(std::source_location where = std::source_location::current()) {
    return WaitUntil([this] { return Seen(UIEV_JOB_DONE); }, [this] {
      EngineTimerProc();
      WaitForWake();
      Drain();
    }, where);
  }

  // Waits until an event with `id` arrives.
  bool WaitFor(uint32_t id, std::source_location where = std::source_location::current()) {
    Drain();
    return WaitUntil([this, id] { return Seen(id); }, [this] {
      WaitForWake();
      Drain();
    }, where);
  }
  // Until `count` events `id` have come, the engine's clock ticked between looks when `tick`.
  bool WaitForCount(uint32_t id, int count, bool tick = false,
                    std::source_location where = std::source_location::current()) {
    return WaitUntil([this, id, count] { return Count(id) == count; }, [this, tick] {
      if (tick) EngineTimerProc();
      WaitForWake();
      Drain();
    }, where);
  }

  void WaitForWake() {
    std::unique_lock lock(wake_lock_);
    woken_.wait_for(lock, std::chrono::milliseconds(5), [&] { return wakes_ != seen_wakes_; });
    seen_wakes_ = wakes_;
  }

  bool Seen(uint32_t id) const { return Count(id) > 0; }
  int Count(uint32_t id) const {
    int n = 0;
    for (const SeenEvent& e : events_) n += e.id == id ? 1 : 0;
    return n;
  }
  int CountText(const std::string& text) const {
    int n = 0;
    for (const SeenEvent& e : events_) n += e.text == text ? 1 : 0;
    return n;
  }
  std::vector<SeenEvent> Of(uint32_t id) const {
    std::vector<SeenEvent> out;
    for (const SeenEvent& e : events_)
      if (e.id == id) out.push_back(e);
    return out;
  }

  EngineFolders folders_;
  fs::path downloads_;
  AppSettingsRecord settings_;
  std::vector<SeenEvent> events_;

 private:
  void Keep(const EngineUiEvent& e) {
    SeenEvent s;
    s.id = e.id;
    s.p2 = e.p2;
    const char* p = reinterpret_cast<const char*>(e.p1);
    switch (e.id) {
      case UIEV_FETCH_BEG: case UIEV_FETCH_END: case UIEV_DOWNLOAD_BEG: case UIEV_DOWNLOAD_END: {
        JobResultRecord r;
        std::memcpy(&r, p, sizeof r);
        s.url = r.url;
        s.ok = r.ok;
        break;
      }
      case UIEV_COUNTERS: {
        SearchReport report;
        std::memcpy(&report, p, sizeof report);
        s.counters = report.counters;
        s.failures = report.failures;
        break;
      }
      case UIEV_DOWNLOAD_STATUS: case UIEV_JOB_DONE:
        break;
      default:
        if (p) s.text = p;
    }
    FreeEnginePayload(e.p1);
    events_.push_back(std::move(s));
  }

  std::mutex wake_lock_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
  uint64_t seen_wakes_ = 0;
};

}  // namespace tess_test
