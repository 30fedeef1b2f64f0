// The search loop's rules that a site module's answers set off, with a module whose answers
// the test foresees (scripted_site_module.cc): a channel's "gone" page length, the clearing of
// the queue after a job, and the counters' byte total between the speed meter's samples.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "webengine/search_fixture.h"
#include "webengine/weblooperserver.h"
#include "webengine/webjob_speed.h"

namespace {

namespace fs = std::filesystem;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kCertificate[] = "w-Scripted.xml";
constexpr uint32_t kGoneLength = 4321;  // what the module's channel start gives

// A page whose downloads the module takes: one "d <address>" line each.
std::string DownloadsPage(const std::vector<std::string>& addresses) {
  std::string body = "\n";
  for (const std::string& a : addresses) body += "d " + a + "\n";
  return tess_test::PaddedPage(body);
}

class ScriptedSite : public tess_test::SearchFixture {
 protected:
  ScriptedSite() {
    std::string site = server_.Url("");
    const std::string rules = "<Login URL=\"" + site + "/login\"/>";
    tess_test::WriteUtf16(fs::path(ModuleFolder()) / kCertificate, tess_test::SiteCertificate("Scripted", site, rules));
    fs::copy_file(TESS_TEST_SCRIPTED_MODULE, fs::path(ModuleFolder()) / "w-Scripted.so");
  }
  ~ScriptedSite() override { OpenLogin(); }

  // Pictures are as long as their name says: "/pictures/4321.jpg" has 4321 bytes. The login
  // waits until the test opens it.
  void Answer(const ReceivedRequest& r, ReplyWriter& w) {
    unsigned length = 0;
    if (std::sscanf(r.target.c_str(), "/pictures/%*[a-z]-%u.jpg", &length) == 1) {
      w.Respond(200, std::string(length, 'p'), {"Content-Type: image/jpeg"});
    } else if (r.target == "/login") {
      std::unique_lock lock(mutex_);
      opened_.wait_for(lock, tess_test::kWaitLimit, [this] { return login_open_; });
      w.Respond(200, "welcome", {"Set-Cookie: sid=s; Path=/"});
    } else if (r.target == "/crowded.html") {
      w.Respond(200, crowded_);
    } else if (r.target == "/channel.html" || r.target == "/entry.html") {
      const std::string kind = r.target.substr(1, r.target.find('.') - 1);
      std::vector<std::string> pictures;
      for (uint32_t length : {kGoneLength - 1, kGoneLength, kGoneLength + 1})
        pictures.push_back(server_.Url("/pictures/" + kind + "-" + std::to_string(length) + ".jpg"));
      w.Respond(200, DownloadsPage(pictures));
    } else {
      w.Respond(200, tess_test::PaddedPage(""));
    }
  }

  void OpenLogin() {
    std::lock_guard lock(mutex_);
    login_open_ = true;
    opened_.notify_all();
  }

  int PictureRequests() {
    int n = 0;
    for (const ReceivedRequest& r : server_.requests()) n += r.target.rfind("/pictures/", 0) == 0 ? 1 : 0;
    return n;
  }

  std::set<size_t> StoredSizes() const {
    std::set<size_t> sizes;
    for (const auto& [name, bytes] : tess_test::FilesBelow(downloads_)) sizes.insert(bytes.size());
    return sizes;
  }

  std::string crowded_;  // the page /crowded.html
  std::mutex mutex_;
  std::condition_variable opened_;
  bool login_open_ = false;
  ScriptedHttpServer server_{[this](const ReceivedRequest& r, ReplyWriter& w) { Answer(r, w); }};
};

// A channel's module gives the length of the page the site answers for a file that is gone;
// a download of exactly that length is such a page. A web entry keeps the length it started
// with, whatever the module says.
TEST_F(ScriptedSite, AChannelStopsAtTheGonePageLengthItsModuleGives) {
  struct Case {
    const char* page;
    uint32_t job_type;
    std::set<size_t> stored;
    int gone_notices;
  } const cases[] = {
      {"/channel.html", JOBTYPE_WEBCHANNEL, {kGoneLength - 1, kGoneLength + 1}, 1},
      {"/entry.html", JOBTYPE_WEBENTRY, {kGoneLength - 1, kGoneLength, kGoneLength + 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    fs::remove_all(downloads_);
    fs::create_directories(downloads_);
    events_.clear();
    qorNetEnginerEx* bridge = OpenBridge();
    WorkOrder* order = Order(kCertificate, server_.Url(c.page), "", "");
    ASSERT_NE(order, nullptr);
    order->job_type = c.job_type;
    ASSERT_TRUE(bridge->start(order));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    Drain();
    EXPECT_EQ(StoredSizes(), c.stored);
    const std::string gone = server_.Url("/pictures/" + std::string(c.page).substr(1, std::strlen(c.page) - 6) +
                                         "-" + std::to_string(kGoneLength) + ".jpg");
    EXPECT_EQ(CountText("URL失效转向: " + gone), c.gone_notices);
    qorrobot::instance()->DeleteBridge();
  }
}

// A page gives every link up to the most one page may queue; the search log names what lies
// beyond. (The links are one address over and over, so each search queues one download.)
TEST_F(ScriptedSite, LinksBeyondWhatAPageMayQueueAreNamed) {
  const size_t most = weblooperserver::kMostLinksPerPage;
  for (size_t links : {most, most + 5}) {
    SCOPED_TRACE(links);
    events_.clear();
    const std::string picture = server_.Url("/pictures/crowd-" + std::to_string(3000 + links - most) + ".jpg");
    std::string body = "\n";
    for (size_t i = 0; i < links; ++i) body += "d " + picture + "\n";
    crowded_ = tess_test::PaddedPage(body);
    qorNetEnginerEx* bridge = OpenBridge();
    WorkOrder* order = Order(kCertificate, server_.Url("/crowded.html"), "", "");
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(bridge->start(order));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    Drain();
    const std::string line = "Links not taken: 5 of " + std::to_string(most + 5) + ", a page gives at most " +
                             std::to_string(most) + ": " + server_.Url("/crowded.html");
    EXPECT_EQ(CountText(line), links > most ? 1 : 0);
    EXPECT_EQ(PictureRequests(), links == most ? 1 : 2);
    const std::vector<tess_test::SeenEvent> counters = Of(UIEV_COUNTERS);
    ASSERT_FALSE(counters.empty());
    EXPECT_EQ(counters.back().counters.refused, most - 1) << "every link up to the bound was taken";
    qorrobot::instance()->DeleteBridge();
  }
}

// A page ends whose end makes the module drop the queued search jobs. What the page gives is
// queued after that, and still waits for the login to come or for the user to resume.
TEST_F(ScriptedSite, AClearedQueueKeepsTheLoginsAndTheUsersPause) {
  struct Case {
    const char* what;
    const char* user;
    bool suspend;
  } const cases[] = {
      {"a login to come", "ann", false},
      {"the user's pause", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      login_open_ = false;
    }
    events_.clear();
    qorNetEnginerEx* bridge = OpenBridge();
    ASSERT_TRUE(bridge->start(Order(kCertificate, server_.Url("/index.html"), c.user, "pw")));
    // The login begins and waits at the server; without one, the start page ends.
    ASSERT_TRUE(WaitFor(*c.user ? UIEV_FETCH_BEG : UIEV_FETCH_END));
    if (c.suspend) {
      ASSERT_TRUE(bridge->suspend());
    }
    const int asked = PictureRequests();

    // A page ends as a page job ends it, with one picture on it.
    const std::string picture = server_.Url(std::string("/pictures/") + (c.suspend ? "user" : "login") + "-3000.jpg");
    const std::string text = DownloadsPage({picture});
    JobResultRecord page;
    page.serial = 1;
    page.kind = _JOB_CONTENTPAGE + 2;
    page.finished = 1;
    page.ok = 1;
    page.options[0] = 'C';
    page.data = text.c_str();
    page.size = static_cast<uint32_t>(text.size());
    std::snprintf(page.url, sizeof page.url, "%s", server_.Url("/album.html").c_str());
    bridge->handlemessage(_SEARCHING_END, reinterpret_cast<MsgParam>(&page), 0);

    for (int i = 0; i < 50; ++i) {
      WaitForWake();
      Drain();
    }
    EXPECT_EQ(Count(UIEV_DOWNLOAD_BEG), 0) << "the picture began before the pause ended";
    EXPECT_EQ(PictureRequests(), asked);

    if (c.suspend) bridge->resume();
    OpenLogin();
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    EXPECT_EQ(PictureRequests(), asked + 1);
    qorrobot::instance()->DeleteBridge();
  }
}

// The speed meter takes a sample at most every 500 ms; a tick that comes sooner leaves the
// counters' byte total as the last sample had it, neither lost nor ahead of the meter.
TEST_F(ScriptedSite, ATickTooSoonForTheSpeedMeterKeepsTheLastByteTotal) {
  tess_test::ScopedFakeClock clock;
  qorNetEnginerEx* bridge = OpenBridge();
  UrlRule rule{};
  std::snprintf(rule.pattern, sizeof rule.pattern, "%s", server_.Url("/nothing").c_str());
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, rule)));  // the module queues nothing
  WebjobSpeedDetecter* meter = WebjobSpeedDetecter::instance();
  auto tick = [&] {
    const int before = Count(UIEV_COUNTERS);
    EngineTimerProc();
    EXPECT_TRUE(tess_test::WaitUntil([&] { return Count(UIEV_COUNTERS) == before + 2; }, [this] {
      WaitForWake();
      Drain();
    }));
    return Of(UIEV_COUNTERS).back().counters.bytes;
  };
  meter->add(1000);
  EXPECT_EQ(tick(), 1000u);
  meter->add(500);
  clock.Advance(499);
  EXPECT_EQ(tick(), 1000u) << "499 ms after the sample";
  clock.Advance(1);
  EXPECT_EQ(tick(), 1500u) << "500 ms after the sample";
  ASSERT_TRUE(bridge->stop());
  qorrobot::instance()->DeleteBridge();
}

}  // namespace
