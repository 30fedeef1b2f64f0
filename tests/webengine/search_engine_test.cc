// The search engine end to end: the fixture gallery's certificate and the generic module
// against a real nginx on the loopback, through the registry's work order, the facade, the
// search loop, the real jobs and the bridge's ring.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/naming_journal.h"
#include "store/save_name.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/scripted_http_server.h"
#include "support/skipping_clock.h"
#include "support/temp_dir.h"
#include "webengine/batch_generator.h"
#include "webengine/emulator_network.h"
#include "webengine/engine_paths.h"
#include "webengine/search_fixture.h"
#include "webengine/url_store.h"
#include "webengine/weblooperserver.h"

namespace {

namespace fs = std::filesystem;
using tess_test::FilesBelow;
using tess_test::InHistory;
using tess_test::NginxServer;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kCertificate[] = "w-FixtureGallery.xml";
constexpr char kLoginRequired[] = "Please log in";

using tess_test::Contents;
using tess_test::FilesBelow;
using tess_test::PaddedPage;

struct Gallery {
  std::map<std::string, std::string> pictures;  // path below the site -> bytes
  std::vector<std::string> albums;
};

// index.html links `lists` list pages; each list page links its albums; each album shows its
// pictures (one of them also as a link, so it is found twice) and is open only with the cookie.
Gallery MakeGallery(const tess_test::TempDir& site, int lists, int albums, int pictures,
                    size_t picture_bytes = 3000) {
  Gallery g;
  std::string index;
  for (int l = 1; l <= lists; ++l) {
    std::string list;
    index += "<a href=\"list-" + std::to_string(l) + ".html\">list</a>";
    for (int a = 1; a <= albums; ++a) {
      const std::string album = "album-" + std::to_string(l) + "-" + std::to_string(a) + ".html";
      list += "<a href=\"" + album + "\">album</a><a href=\"index.html\">home</a>";
      g.albums.push_back(album);
      std::string body;
      for (int p = 1; p <= pictures; ++p) {
        const std::string path = "pictures/" + std::to_string(l) + "-" + std::to_string(a) + "-" +
                                 std::to_string(p) + ".jpg";
        std::string bytes(picture_bytes + 7 * p, static_cast<char>('a' + (l * 7 + a * 3 + p) % 26));
        bytes += path;
        g.pictures[path] = bytes;
        site.Write(path, bytes);
        body += "<img src=\"" + path + "\">";
        if (p == 1) body += "<a href=\"" + path + "\">big</a>";
      }
      site.Write(album, PaddedPage(body));
    }
    site.Write("list-" + std::to_string(l) + ".html", PaddedPage(list));
  }
  site.Write("index.html", PaddedPage(index));
  site.Write("loggedout.html", PaddedPage(kLoginRequired));
  return g;
}

// The login answers with the cookie `cookie`; albums need "sid=tess".
std::string SiteConfig(const std::string& cookie, bool with_login = true) {
  std::string login = with_login ? "    location = /login {\n"
                                   "      add_header Set-Cookie \"sid=" + cookie + "; Path=/\";\n"
                                   "      return 200 \"welcome\";\n    }\n"
                                 : "";
  return login +
         "    location ~ ^/album- {\n"
         "      error_page 403 =200 /loggedout.html;\n"
         "      if ($cookie_sid != \"tess\") { return 403; }\n    }\n";
}

class GallerySearch : public tess_test::SearchFixture {
 protected:
  std::map<std::string, std::string> StoredFiles() const { return FilesBelow(downloads_); }

  void Serve(const std::string& config) {
    nginx_ = std::make_unique<NginxServer>(site_.path(), config);
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080",
                       "127.0.0.1:" + std::to_string(nginx_->port()));
  }
  WorkOrder* GalleryOrder(const std::string& user = "ann", const std::string& password = "s3cret") {
    return Order(kCertificate, nginx_->Url("/index.html"), user, password);
  }

    tess_test::TempDir site_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(GallerySearch, ALoggedInSearchStoresEveryPictureOnceAndASecondRunFindsNothingNew) {
  Gallery g = MakeGallery(site_, 2, 3, 3);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  EXPECT_EQ(bridge->getstate(), SERVICE_SEARCHING);
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();

  // Every picture once, under a name made from its address, in the first numbered sub-folder
  // of the task's folder.
  const std::map<std::string, std::string> files = StoredFiles();
  ASSERT_EQ(files.size(), g.pictures.size());
  std::map<std::string, std::string> expected_by_hash;
  for (const auto& [path, bytes] : g.pictures) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08d", SaveNameHash(nginx_->Url("/" + path).c_str()));
    expected_by_hash[hash] = bytes;
  }
  std::set<std::string> folders;
  for (const auto& [file, bytes] : files) {
    const fs::path f(file);
    ASSERT_EQ(f.parent_path().filename(), "1") << file;
    folders.insert(f.parent_path().parent_path().string());
    const std::string n = f.filename().string();
    ASSERT_EQ(n.size(), 10 + 1 + 8 + 1 + 10 + 4u) << file;
    ASSERT_EQ(n.substr(n.size() - 4), ".jpg") << file;
    const std::string hash = n.substr(11, 8);
    ASSERT_EQ(expected_by_hash.count(hash), 1u) << file;
    EXPECT_EQ(bytes, expected_by_hash[hash]) << file;
  }
  EXPECT_EQ(folders.size(), 1u);
  EXPECT_NE(folders.begin()->find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(bridge->getfolder(), "");
  EXPECT_EQ(Count(UIEV_FILE_STORED), static_cast<int>(g.pictures.size()));

  // The login ran first, then the pages; each page and picture once.
  std::vector<tess_test::SeenEvent> fetches = Of(UIEV_FETCH_END);
  ASSERT_FALSE(fetches.empty());
  EXPECT_NE(fetches.front().url.find("/login"), std::string::npos);
  EXPECT_EQ(fetches.size(), 1 + 1 + 2 + 6u);
  EXPECT_EQ(CountText("提示: 用户可能处于未登录状态"), 0);
  const SearchCounters last = Of(UIEV_COUNTERS).back().counters;
  EXPECT_EQ(last.downloads_ok, g.pictures.size());
  EXPECT_EQ(last.logins_ok, 1u);
  EXPECT_EQ(last.pages_fetched, 9u);
  EXPECT_GE(last.refused, 1u);  // the picture linked twice, the index linked from every list

  // The countdown ran 15 .. 1 after the pools ran dry, the end banner beside its last line.
  std::vector<std::string> countdown;
  for (const tess_test::SeenEvent& e : Of(UIEV_COUNTDOWN)) countdown.push_back(e.text);
  ASSERT_GE(countdown.size(), 15u);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(countdown[countdown.size() - 15 + i], "本次搜索倒计时 : " + std::to_string(15 - i));
  EXPECT_EQ(CountText("======|| 搜索结束 ||======"), 1);
  EXPECT_EQ(Count(UIEV_JOB_DONE), 1);

  // The histories hold what the search visited and stored.
  for (const auto& [path, bytes] : g.pictures) EXPECT_TRUE(InHistory("*\\datacache", nginx_->Url("/" + path))) << path;
  for (const std::string& album : g.albums) EXPECT_TRUE(InHistory("*\\hrefcache", nginx_->Url("/" + album))) << album;

  // The second search visits the pages again but refuses every known picture.
  events_.clear();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(StoredFiles(), files);
  EXPECT_EQ(Count(UIEV_DOWNLOAD_BEG), 0);
  EXPECT_EQ(Count(UIEV_FILE_STORED), 0);
  EXPECT_EQ(Of(UIEV_FETCH_END).size(), 1 + 1 + 2 + 6u);
  EXPECT_GE(Of(UIEV_COUNTERS).back().counters.refused, g.pictures.size());
}

// A kill between a download's name and its record leaves it in the committer's journal; the
// next search records the journal's named files before it fetches anything, so it stores none
// of them again, and fetches again only the one whose name never reached the disk. A search
// that ends leaves no journal.
TEST_F(GallerySearch, TheNextSearchRecordsWhatAKillLeftNamedButUnrecorded) {
  Gallery g = MakeGallery(site_, 1, 2, 3);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  std::string history;
  ASSERT_TRUE(ResolveEnginePath("*\\datacache", &history));
  EXPECT_FALSE(fs::exists(history + ".naming"));

  // What a kill leaves: the files under their names, the history without them, the journal
  // naming them, one of them lost.
  const std::map<std::string, std::string> files = StoredFiles();
  ASSERT_EQ(files.size(), g.pictures.size());
  std::vector<NamingRecord> records;
  for (const auto& [file, bytes] : files)
    for (const auto& [path, picture] : g.pictures)
      if (picture == bytes) records.push_back({(downloads_ / file).string(), nginx_->Url("/" + path)});
  ASSERT_EQ(records.size(), files.size());
  fs::remove(history);
  fs::remove(history + ".cac");
  {
    NamingJournal journal(history + ".naming");
    ASSERT_TRUE(journal.Add(records));
  }
  fs::remove(records.front().path);

  events_.clear();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(Count(UIEV_FILE_STORED), 1);
  std::vector<tess_test::SeenEvent> begins = Of(UIEV_DOWNLOAD_BEG);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].url, records.front().origin);
  for (const NamingRecord& r : records) EXPECT_TRUE(InHistory("*\\datacache", r.origin)) << r.origin;
  EXPECT_FALSE(fs::exists(history + ".naming"));
}

TEST_F(GallerySearch, APageThatStaysLoggedOutIsLoggedInForOnceAndTheSearchEnds) {
  Gallery g = MakeGallery(site_, 1, 2, 1);
  // The first album answers logged-out visitors in its own place, the second sends them to
  // the logged-out page: either way the album asked for is fetched again after the relogin.
  Serve(SiteConfig("wrong") +
        "    location = /album-1-2.html {\n"
        "      if ($cookie_sid != \"tess\") { return 302 http://127.0.0.1:$server_port/loggedout.html; }\n"
        "    }\n");
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  bridge->stop();
  Drain();
  EXPECT_EQ(CountText("提示: 用户可能处于未登录状态"), 2);
  EXPECT_EQ(CountText("提示: 正在尝试重新登录"), 2);
  std::map<std::string, int> asked;
  for (const tess_test::SeenEvent& e : Of(UIEV_FETCH_BEG)) asked[e.url]++;
  for (const std::string& album : g.albums)
    EXPECT_EQ(asked[nginx_->Url("/" + album)], 2) << album << ": once, and once more after its relogin";
  EXPECT_EQ(asked[nginx_->Url("/loggedout.html")], 0);
  EXPECT_TRUE(StoredFiles().empty());
}

TEST_F(GallerySearch, APageReachedThroughARedirectIsVisitedUnderBothAddresses) {
  Gallery g = MakeGallery(site_, 1, 1, 2);
  // The start page links the album's old address before the list that links its new one.
  site_.Write("index.html", PaddedPage("<a href=\"moved/album-1-1.html\">old</a><a href=\"list-1.html\">l</a>"));
  Serve(SiteConfig("tess") +
        "    location = /moved/album-1-1.html {\n"
        "      return 302 http://127.0.0.1:$server_port/album-1-1.html;\n    }\n");
  settings_.ThreadCount = 1;  // the old address, a content page, runs before the list page
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(StoredFiles().size(), g.pictures.size());
  std::map<std::string, int> asked;
  for (const tess_test::SeenEvent& e : Of(UIEV_FETCH_BEG)) asked[e.url]++;
  EXPECT_EQ(asked[nginx_->Url("/moved/album-1-1.html")], 1);
  EXPECT_EQ(asked[nginx_->Url("/album-1-1.html")], 0) << "the new address was visited already";
  EXPECT_TRUE(InHistory("*\\hrefcache", nginx_->Url("/moved/album-1-1.html")));
  EXPECT_TRUE(InHistory("*\\hrefcache", nginx_->Url("/album-1-1.html")));
}

TEST_F(GallerySearch, AFailedLoginIsNotedAndTheSearchGoesOnWithoutIt) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("", false));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  bridge->stop();
  Drain();
  EXPECT_GE(CountText("提示: 登录失败, 不登录继续搜索"), 1);
  const SearchCounters last = Of(UIEV_COUNTERS).back().counters;
  EXPECT_EQ(last.logins_ok, 0u);
  EXPECT_EQ(last.logins_running, 0u);
  EXPECT_GE(last.pages_fetched, 3u);  // index, list and album (logged out) all ran
}

TEST_F(GallerySearch, AStartWithoutItsCertificateFailsWithItsReasonAndStaysOpen) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  WorkOrder* order = GalleryOrder();
  fs::remove(fs::path(ModuleFolder()) / kCertificate);
  EXPECT_FALSE(bridge->start(order));
  EXPECT_EQ(bridge->status(), std::string("加载证书module\\") + kCertificate + "失败 !");
  EXPECT_EQ(bridge->getstate(), SERVICE_IDLE);
  EXPECT_EQ(order->password[0], '\0');
}

TEST_F(GallerySearch, AResultFolderThatCannotBeMadeFailsTheStart) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess"));
  fs::remove_all(downloads_);
  std::ofstream(downloads_.parent_path() / "x") << "a file where a folder should be";
  std::snprintf(settings_.DownloadFolder, sizeof settings_.DownloadFolder, "%s/x/d",
                downloads_.parent_path().c_str());
  qorNetEnginerEx* bridge = OpenBridge();
  EXPECT_FALSE(bridge->start(GalleryOrder()));
  EXPECT_EQ(bridge->status().rfind("创建目录", 0), 0u) << bridge->status();
  EXPECT_EQ(bridge->getstate(), SERVICE_IDLE);
}

// A rule with one range from 1 to `last`.
UrlRule PatternRule(const std::string& pattern, int32_t last) {
  UrlRule rule{};
  rule.count = 1;
  rule.start[0] = 1;
  rule.end[0] = last;
  std::snprintf(rule.pattern, sizeof rule.pattern, "%s", pattern.c_str());
  return rule;
}

TEST_F(GallerySearch, ABatchTaskDownloadsTheAddressesOfItsRuleAndFetchesNoPage) {
  Gallery g = MakeGallery(site_, 1, 1, 3);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, PatternRule(nginx_->Url("/pictures/1-1-(1*).jpg"), 3))));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(Count(UIEV_FETCH_BEG), 0);
  std::multiset<std::string> stored, expected;
  for (const auto& [name, bytes] : StoredFiles()) stored.insert(bytes);
  for (int p = 1; p <= 3; ++p) expected.insert(g.pictures["pictures/1-1-" + std::to_string(p) + ".jpg"]);
  EXPECT_EQ(stored, expected);
}

// Pictures that take seconds to arrive, so a search can be caught with downloads in flight.
std::string SlowPictures() { return SiteConfig("tess") + "    location /pictures/ { limit_rate 4k; }\n"; }

TEST_F(GallerySearch, ASuspendedSearchTakesNoNewJobAndEndsAfterItResumes) {
  Gallery g = MakeGallery(site_, 1, 2, 2);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(WaitFor(UIEV_FETCH_BEG));
  for (int round = 1; round <= 2; ++round) {
    EXPECT_TRUE(bridge->suspend());
    EXPECT_EQ(bridge->getstate(), SERVICE_SUSPENDED);
    // The notice comes once the running jobs are done; from then on nothing begins.
    int ticks = 0;
    while (Count(UIEV_SEARCHPAUSED) < round && ticks++ < 20000) {
      EngineTimerProc();
      WaitForWake();
      Drain();
    }
    ASSERT_EQ(Count(UIEV_SEARCHPAUSED), round);
    const int begun = Count(UIEV_FETCH_BEG) + Count(UIEV_DOWNLOAD_BEG);
    for (int i = 0; i < 20; ++i) {
      EngineTimerProc();
      WaitForWake();
      Drain();
    }
    EXPECT_EQ(Count(UIEV_FETCH_BEG) + Count(UIEV_DOWNLOAD_BEG), begun);
    EXPECT_EQ(Count(UIEV_SEARCHPAUSED), round);
    EXPECT_FALSE(Seen(UIEV_JOB_DONE));
    EXPECT_TRUE(bridge->resume());
    EXPECT_EQ(bridge->getstate(), SERVICE_SEARCHING);
  }
  EXPECT_EQ(CountText("======|| 暂停搜索 ||======"), 2);
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  EXPECT_EQ(StoredFiles().size(), g.pictures.size());
}

// Ticks that queued up while the search was suspended are suspended ticks: a search whose work
// is done, suspended before its idle countdown, does not end the moment it resumes because a backlog
// of ticks larger than the countdown reached the loop before the resume did.
TEST_F(GallerySearch, TicksQueuedWhileSuspendedDoNotEndTheSearchAtItsResume) {
  Gallery g = MakeGallery(site_, 1, 1, 2);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  // The work gets done without ticks, so none has counted down yet.
  ASSERT_TRUE(WaitForCount(UIEV_DOWNLOAD_END, int(g.pictures.size())));
  // Whether a backlog is still queued when the resume comes depends on the loop's pace, so
  // the pause is taken several times.
  for (int round = 1; round <= 10; ++round) {
    ASSERT_FALSE(Seen(UIEV_JOB_DONE)) << "round " << round;
    EXPECT_TRUE(bridge->suspend());
    ASSERT_TRUE(WaitForCount(UIEV_SEARCHPAUSED, round, true));
    for (int i = 0; i < 2000; ++i) EngineTimerProc();
    EXPECT_TRUE(bridge->resume());  // returns once the loop has handled every tick before it
    for (int i = 0; i < 5; ++i) {
      WaitForWake();
      Drain();
    }
  }
  EXPECT_FALSE(Seen(UIEV_JOB_DONE));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  EXPECT_EQ(StoredFiles().size(), g.pictures.size());
}

// Closing a paused search still ends it: what it stored goes into the history and its stores
// are written out, so the next engine refuses every picture the paused one had stored.
TEST_F(GallerySearch, ClosingAPausedSearchEndsItAndKeepsItsHistory) {
  Gallery g = MakeGallery(site_, 1, 1, 3);
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(WaitForCount(UIEV_FILE_STORED, int(g.pictures.size())));
  EXPECT_TRUE(bridge->suspend());
  ASSERT_TRUE(WaitForCount(UIEV_SEARCHPAUSED, 1, true));
  ASSERT_EQ(bridge->getstate(), SERVICE_SUSPENDED);
  qorrobot::instance()->DeleteBridge();
  for (const auto& [path, bytes] : g.pictures) EXPECT_TRUE(InHistory("*\\datacache", nginx_->Url("/" + path))) << path;
  for (const std::string& album : g.albums) EXPECT_TRUE(InHistory("*\\hrefcache", nginx_->Url("/" + album))) << album;

  const std::map<std::string, std::string> files = StoredFiles();
  events_.clear();
  bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(StoredFiles(), files);
  EXPECT_EQ(Count(UIEV_DOWNLOAD_BEG), 0);
}

TEST_F(GallerySearch, AStopWithDownloadsInFlightKeepsNoPartFileAndTheNextStartWorks) {
  MakeGallery(site_, 1, 1, 3, 64 * 1024);
  Serve(SlowPictures());
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(WaitFor(UIEV_DOWNLOAD_BEG));
  EXPECT_TRUE(bridge->stop());
  EXPECT_EQ(bridge->getstate(), SERVICE_IDLE);
  Drain();
  EXPECT_EQ(CountText("======|| 停止搜索 ||======"), 1);
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_EQ(Count(UIEV_FILE_STORED), 0);
  // The same engine runs the next search.
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(WaitFor(UIEV_DOWNLOAD_BEG));
  EXPECT_TRUE(bridge->stop());
}

TEST_F(GallerySearch, ClosingInTheMiddleOfASearchWaitsForItsJobsAndFreesTheRing) {
  MakeGallery(site_, 1, 2, 3, 64 * 1024);
  Serve(SlowPictures());
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(GalleryOrder()));
  ASSERT_TRUE(WaitFor(UIEV_DOWNLOAD_BEG));
  EngineTimerProc();
  // Events stay undrained in the ring: the bridge frees them when it goes.
  qorrobot::instance()->DeleteBridge();
  EXPECT_EQ(qorrobot::instance()->bridge(), nullptr);
  EngineTimerProc();
  EXPECT_TRUE(StoredFiles().empty());
}

TEST_F(GallerySearch, ARuleOfKnownAddressesIsWalkedToItsEndOverManySteps) {
  Gallery g = MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess"));
  const int32_t last = 25 * kBatchRefusalsPerCall;
  qorNetEnginerEx* bridge = OpenBridge();
  // Without a placeholder every address is the first picture's: all but one are known.
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, PatternRule(nginx_->Url("/pictures/1-1-1.jpg"), last))));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(Contents(StoredFiles()), std::multiset<std::string>{g.pictures["pictures/1-1-1.jpg"]});
  EXPECT_EQ(Of(UIEV_COUNTERS).back().counters.refused, static_cast<uint32_t>(last - 1));
}

TEST_F(GallerySearch, AStopComesThroughWhileTheLongestRuleIsWalkedOverKnownAddresses) {
  Gallery g = MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess"));
  const int32_t last = 2147483646;  // the largest range a rule can hold
  qorNetEnginerEx* bridge = OpenBridge();
  // Without a placeholder every address is the first picture's: all but one are known.
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, PatternRule(nginx_->Url("/pictures/1-1-1.jpg"), last))));
  ASSERT_TRUE(WaitFor(UIEV_DOWNLOAD_END));
  ASSERT_TRUE(bridge->stop());
  Drain();
  EXPECT_EQ(bridge->getstate(), SERVICE_IDLE);
  EXPECT_EQ(Contents(StoredFiles()), std::multiset<std::string>{g.pictures["pictures/1-1-1.jpg"]});
}

// The counters the user interface gets name why each failed download failed: over the task's
// largest size, empty, under its smallest size, a page at a picture's address, an address the
// site does not have.
TEST_F(GallerySearch, TheCountersCountEveryFailedDownloadUnderItsReason) {
  tess_test::ScopedSkippingClock clock;  // the retries of the empty picture wait for nothing
  Gallery g = MakeGallery(site_, 1, 1, 2);
  settings_.MaxFileSize = 20000;
  const std::string page = PaddedPage("<p>this picture has moved</p>");
  const struct Case {
    const char* path;
    std::string bytes;  // the file the site serves; none for a missing one
    bool missing;
    DownloadFailure why;
  } cases[] = {
      {"pictures/large.jpg", std::string(30000, 'L'), false, DownloadFailure::kTooLarge},
      {"pictures/empty.jpg", "", false, DownloadFailure::kEmpty},
      {"pictures/small.jpg", std::string(50, 's'), false, DownloadFailure::kTooSmall},
      {"pictures/page.jpg", page, false, DownloadFailure::kNotPicture},
      {"pictures/gone-1.jpg", "", true, DownloadFailure::kUnreachable},
      {"pictures/gone-2.jpg", "", true, DownloadFailure::kUnreachable},
  };
  std::string album;
  for (const auto& [path, bytes] : g.pictures) album += "<img src=\"" + path + "\">";
  std::map<DownloadFailure, uint32_t> expected;
  for (const Case& c : cases) {
    if (!c.missing) site_.Write(c.path, c.bytes);
    album += "<img src=\"" + std::string(c.path) + "\">";
    expected[c.why]++;
  }
  site_.Write(g.albums.at(0), PaddedPage(album));
  Serve(SiteConfig("tess"));
  qorNetEnginerEx* bridge = OpenBridge();
  // The failed pictures are not history: the second search fetches them again and counts them
  // anew.
  for (const char* run : {"first search", "second search"}) {
    SCOPED_TRACE(run);
    events_.clear();
    ASSERT_TRUE(bridge->start(GalleryOrder()));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    Drain();
    EXPECT_EQ(StoredFiles().size(), g.pictures.size());
    const tess_test::SeenEvent last = Of(UIEV_COUNTERS).back();
    EXPECT_EQ(last.counters.downloads_failed, std::size(cases));
    uint32_t sum = 0;
    for (uint32_t n : last.failures.count) sum += n;
    EXPECT_EQ(sum, last.counters.downloads_failed);
    EXPECT_EQ(last.failures.of(DownloadFailure::kNone), 0u);
    for (const auto& [why, n] : expected) EXPECT_EQ(last.failures.of(why), n) << "reason " << int(why);
  }
}

// A search loop of its own on a thread, started on the gallery (whose start page is missing, so
// it begins no job by itself) and then no longer running, as when a stop has begun: the tests
// hand it the reports of the jobs and the writer themselves.
class StoppingLoop {
 public:
  StoppingLoop(const AppSettingsRecord& settings, const WorkOrder& order)
      : up_(nullptr, nullptr), loop_(std::make_shared<weblooperserver>(&up_)), thread_(loop_) {
    started_ = loop_->openservice(settings) && loop_->startservice(order);
    if (started_) loop_->sendmessage(_ServiceRunning, 0, 0);
  }
  ~StoppingLoop() {
    loop_->closeservice();
    thread_.interrupt();
    thread_.wait();
  }
  bool started() const { return started_; }
  weblooperserver* operator->() const { return loop_.get(); }
  // The loop thread takes nothing from its queue between the two.
  void Hold() { thread_.suspend(); }
  void Release() { thread_.resume(); }
  // The texts of the reports of kind `id` that reached the bridge.
  std::vector<std::string> Texts(EngineUiEventId id) {
    EngineUiEvent batch[64];
    for (size_t n = 64; up_.DrainEvents(batch, &n) > 0; n = 64) {
      for (size_t i = 0; i < n; ++i) {
        if (batch[i].p1 != 0) texts_.emplace_back(batch[i].id, reinterpret_cast<const char*>(batch[i].p1));
        FreeEnginePayload(batch[i].p1);
      }
    }
    std::vector<std::string> texts;
    for (const auto& [kind, text] : texts_)
      if (kind == id) texts.push_back(text);
    return texts;
  }
  void Forget() {
    Texts(UIEV_NOTICE);
    texts_.clear();
  }

 private:
  qorNetEnginerEx up_;
  std::shared_ptr<weblooperserver> loop_;
  zt::Thread thread_;
  bool started_ = false;
  std::vector<std::pair<uint32_t, std::string>> texts_;
};

// The end report of a download job that stored the picture at `url`.
JobResultRecord StoredDownloadEnd(const std::string& url) {
  JobResultRecord record;
  record.kind = _JOB_DOWNLOAD + 1;
  record.finished = 1;
  record.ok = 1;
  record.size = 3007;
  std::snprintf(record.url, sizeof record.url, "%s", url.c_str());
  return record;
}

TEST_F(GallerySearch, ADownloadNamedOnceTheStopHasBegunGoesIntoTheHistory) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess") + "    location = /index.html { return 404; }\n");
  StoppingLoop loop(settings_, *GalleryOrder());
  ASSERT_TRUE(loop.started());
  // The writer names the file once the stop's first step has ended the running of the search.
  const std::string url = nginx_->Url("/pictures/1-1-1.jpg");
  loop->handlemessage(_DOWNLOAD_KEPT, reinterpret_cast<MsgParam>(url.c_str()), 0);
  ASSERT_TRUE(loop->stopservice());
  EXPECT_TRUE(InHistory("*\\datacache", url));
}

// A file the writer could not name after its job ended as stored counts as failed, as not
// stored, and never enters the history; its job's end may reach the loop before the writer's
// word or after it.
TEST_F(GallerySearch, ADownloadWhoseNameTheDiskRefusedCountsAsNotStored) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess") + "    location = /index.html { return 404; }\n");
  StoppingLoop loop(settings_, *GalleryOrder());
  ASSERT_TRUE(loop.started());
  auto end_of = [&](const std::string& url) {
    const JobResultRecord record = StoredDownloadEnd(url);
    loop->handlemessage(_DOWNLOAD_END, reinterpret_cast<MsgParam>(&record), 0);
    loop->sendmessage(_DownloadEndsOnLoop, 0, 0);  // handled by the time it returns
  };
  auto kept = [&](const std::string& url, int error) {
    loop->handlemessage(_DOWNLOAD_KEPT, reinterpret_cast<MsgParam>(url.c_str()), error);
    loop->sendmessage(_DownloadsKeptOnLoop, 0, 0);  // handled by the time it returns
  };
  const std::string named = nginx_->Url("/pictures/named.jpg");
  const std::string refused_after = nginx_->Url("/pictures/refused-after.jpg");
  const std::string refused_before = nginx_->Url("/pictures/refused-before.jpg");
  kept(refused_before, EEXIST);
  end_of(refused_before);
  end_of(named);
  kept(named, 0);
  end_of(refused_after);
  kept(refused_after, EEXIST);
  EXPECT_EQ(loop->counters().downloads_ok, 1u);
  EXPECT_EQ(loop->counters().downloads_failed, 2u);
  EXPECT_EQ(loop->failures().of(DownloadFailure::kNotStored), 2u);
  ASSERT_TRUE(loop->stopservice());
  EXPECT_TRUE(InHistory("*\\datacache", named));
  EXPECT_FALSE(InHistory("*\\datacache", refused_after));
  EXPECT_FALSE(InHistory("*\\datacache", refused_before));
}

// Download jobs hand their ends over without waiting, so an end may come in after the tick
// that finds the pools dry was queued: that tick counts it before it counts down, and does not
// call a search that stored its picture one without a network.
TEST_F(GallerySearch, AnIdleTickCountsTheEndsHandedOverBeforeIt) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess", false) + "    location = /index.html { return 404; }\n");
  StoppingLoop loop(settings_, *GalleryOrder("", ""));  // no login holds the pages back
  ASSERT_TRUE(loop.started());
  const JobResultRecord record = StoredDownloadEnd(nginx_->Url("/pictures/1-1-1.jpg"));
  // Ticked until it counts down: the start page's job has ended and the pools are dry.
  ASSERT_TRUE(tess_test::WaitUntil([&] { return !loop.Texts(UIEV_COUNTDOWN).empty(); },
                                   [&] { loop->sendmessage(OnTIMER, 0, 0); }));
  loop.Forget();
  loop.Hold();
  loop->handlemessage(OnTIMER, 0, 0);
  loop->handlemessage(_DOWNLOAD_END, reinterpret_cast<MsgParam>(&record), 0);  // does not wait
  loop.Release();
  loop->sendmessage(_DownloadEndsOnLoop, 0, 0);  // the tick, then the end's wake
  EXPECT_EQ(loop->counters().downloads_ok, 1u);
  EXPECT_EQ(loop.Texts(UIEV_COUNTDOWN), std::vector<std::string>{"本次搜索倒计时 : 14"});
  for (const std::string& text : loop.Texts(UIEV_SLOWNET)) EXPECT_EQ(text.find("网络不通"), std::string::npos) << text;
}

// A download job's begin is handed over without waiting for the loop, as its end is, and is
// counted before that end: two begins and one end handed over while the loop is held leave one
// download running.
TEST_F(GallerySearch, ADownloadBeginDoesNotWaitAndIsCountedBeforeItsEnd) {
  MakeGallery(site_, 1, 1, 1);
  Serve(SiteConfig("tess") + "    location = /index.html { return 404; }\n");
  StoppingLoop loop(settings_, *GalleryOrder());
  ASSERT_TRUE(loop.started());
  const JobResultRecord first = StoredDownloadEnd(nginx_->Url("/pictures/1-1-1.jpg"));
  const JobResultRecord second = StoredDownloadEnd(nginx_->Url("/pictures/1-1-2.jpg"));
  loop.Hold();
  loop->handlemessage(_DOWNLOAD_BEG, reinterpret_cast<MsgParam>(&first), 0);
  loop->handlemessage(_DOWNLOAD_END, reinterpret_cast<MsgParam>(&first), 0);
  loop->handlemessage(_DOWNLOAD_BEG, reinterpret_cast<MsgParam>(&second), 0);
  loop.Release();
  loop->sendmessage(_DownloadEndsOnLoop, 0, 0);  // handled by the time it returns
  EXPECT_EQ(loop->counters().downloads_running, 1u);
  EXPECT_EQ(loop->counters().downloads_ok, 1u);
}

constexpr char kPublicPicture[] = "public picture bytes";
constexpr char kMembersPicture[] = "members' picture bytes";
constexpr char kPrivatePicture[] = "picture behind HTTP authentication";
constexpr char kAnnsAuthorization[] = "Basic YW5uOnMzY3JldA==";  // ann:s3cret

// A site of the test's own: its login checks the form it is sent and sets the members' cookie
// only for ann's password; the album and its picture open only with that cookie; a private
// picture asks for HTTP authentication; another host name of the same server links a private
// picture too. Every request is kept.
class MembersSite : public tess_test::SearchFixture {
 protected:
  MembersSite() {
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", "127.0.0.1:" + std::to_string(server_.port()));
  }

  static std::string Sized(const std::string& text) { return text + std::string(3000, '.'); }

  void Answer(const ReceivedRequest& r, ReplyWriter& w) const {
    const bool member = r.header("cookie").find("sid=member") != std::string::npos;
    const std::string other_host = "http://localhost:" + std::to_string(server_.port());
    if (r.target == "/login") {
      if (r.method == "POST" && r.body == "user=ann&pass=s3cret")
        w.Respond(200, "welcome, ann", {"Set-Cookie: sid=member; Path=/"});
      else
        w.Respond(200, "wrong user or password");
    } else if (r.target == "/index.html") {
      w.Respond(200, PaddedPage("<a href=\"album-1.html\">members</a><img src=\"pictures/public.jpg\">"
                          "<img src=\"pictures/private/a.jpg\">"
                          "<img src=\"" + other_host + "/pictures/private/b.jpg\">"));
    } else if (r.target == "/album-1.html") {
      w.Respond(200, PaddedPage(member ? "<img src=\"pictures/members.jpg\">" : kLoginRequired));
    } else if (r.target == "/pictures/public.jpg") {
      w.Respond(200, Sized(kPublicPicture));
    } else if (r.target == "/pictures/members.jpg" && member) {
      w.Respond(200, Sized(kMembersPicture));
    } else if (r.target.rfind("/pictures/private/", 0) == 0) {
      if (r.header("authorization") == kAnnsAuthorization)
        w.Respond(200, Sized(kPrivatePicture));
      else  // a challenge without a length of its own, ended by the close
        w.Send("HTTP/1.0 401 X\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\nwho are you?");
    } else {
      w.Respond(404, "not here");
    }
  }

  // Runs the task of ann with `password` to its end.
  void Search(const std::string& password) {
    qorNetEnginerEx* bridge = OpenBridge();
    ASSERT_TRUE(bridge->start(Order(kCertificate, server_.Url("/index.html"), "ann", password)));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    Drain();
  }

  std::vector<ReceivedRequest> RequestsFor(const std::string& target) {
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& r : server_.requests())
      if (r.target == target) out.push_back(r);
    return out;
  }

  ScriptedHttpServer server_{[this](const ReceivedRequest& r, ReplyWriter& w) { Answer(r, w); }};
};

TEST_F(MembersSite, TheLoginSendsTheTasksUserAndPasswordAndTheMembersPicturesFollow) {
  tess_test::LogCapture log(5);
  Search("s3cret");
  std::vector<ReceivedRequest> logins = RequestsFor("/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].method, "POST");
  EXPECT_EQ(logins[0].body, "user=ann&pass=s3cret");
  EXPECT_EQ(logins[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(Of(UIEV_COUNTERS).back().counters.logins_ok, 1u);
  const std::multiset<std::string> stored = Contents(FilesBelow(downloads_));
  EXPECT_EQ(stored.count(Sized(kMembersPicture)), 1u);
  EXPECT_EQ(stored.count(Sized(kPublicPicture)), 1u);
  // The password reaches neither the engine's log nor the lines the panel shows.
  const std::vector<std::string> lines = log.lines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  for (const tess_test::SeenEvent& e : events_)
    EXPECT_EQ((e.text + e.url).find("s3cret"), std::string::npos) << e.text << e.url;
}

TEST_F(MembersSite, AWrongPasswordGetsNoCookieAndTheSearchGoesOnWithoutTheMembersPictures) {
  Search("wrong");
  std::vector<ReceivedRequest> logins = RequestsFor("/login");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins[0].body, "user=ann&pass=wrong");
  const SearchCounters last = Of(UIEV_COUNTERS).back().counters;
  EXPECT_EQ(last.logins_ok, 0u);
  EXPECT_GE(CountText("提示: 登录失败, 不登录继续搜索"), 1);
  const std::multiset<std::string> stored = Contents(FilesBelow(downloads_));
  EXPECT_EQ(stored.count(Sized(kPublicPicture)), 1u);
  EXPECT_EQ(stored.count(Sized(kMembersPicture)), 0u);
}

TEST_F(MembersSite, HttpAuthenticationCarriesTheTasksLoginToItsOwnHostAndToNoOther) {
  Search("s3cret");
  const std::multiset<std::string> stored = Contents(FilesBelow(downloads_));
  EXPECT_EQ(stored.count(Sized(kPrivatePicture)), 1u) << "the task's own host gets the login";
  bool own_host_authenticated = false;
  for (const ReceivedRequest& r : server_.requests()) {
    const bool other = r.header("host").rfind("localhost", 0) == 0;
    if (other) {
      EXPECT_EQ(r.header("authorization"), "") << r.target;
    }
    own_host_authenticated |= !other && r.header("authorization") == kAnnsAuthorization;
  }
  EXPECT_TRUE(own_host_authenticated);
  EXPECT_FALSE(RequestsFor("/pictures/private/b.jpg").empty()) << "the other host was asked";
}

// The emulated network serves the gallery from local files, named in "emulator.xml" of the
// current folder.
class EmulatedSearch : public tess_test::SearchFixture {
 protected:
  EmulatedSearch() {
    work_ = folders_.dir().path() / "work";
    fs::create_directories(work_);
    previous_ = fs::current_path();
    fs::current_path(work_);
    RegisterEmulatorNetwork();
  }
  ~EmulatedSearch() override {
    emulatorImpl::instance()->clear();
    fs::current_path(previous_);
  }
  fs::path work_, previous_;
};

TEST_F(EmulatedSearch, ATaskInEmulatorModeStoresThePicturesOfItsTable) {
  tess_test::TempDir files;
  files.Write("index.html", PaddedPage("<a href=\"album-1.html\">a</a>"));
  files.Write("album.html", PaddedPage("<img src=\"pictures/a.jpg\"><img src=\"pictures/b.jpg\">"));
  files.Write("a.jpg", std::string(5000, 'a'));
  files.Write("b.jpg", std::string(6000, 'b'));
  tess_test::WriteUtf16(work_ / "emulator.xml",
                        "<Cert><Emulator><WebDirection>"
                        "<Item Uri=\"http://gallery.test/index.html\" Path=\"" + files.str() + "/index.html\"/>"
                        "<Item Uri=\"http://gallery.test/album-*\" Path=\"" + files.str() + "/album.html\"/>"
                        "<Item Uri=\"http://gallery.test/pictures/a.jpg\" Path=\"" + files.str() + "/a.jpg\"/>"
                        "<Item Uri=\"http://gallery.test/pictures/b.jpg\" Path=\"" + files.str() + "/b.jpg\"/>"
                        "</WebDirection></Emulator></Cert>");
  InstallCertificate("w-FixtureGallery", "http://127.0.0.1:8080", "http://gallery.test");
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(Order(kCertificate, "http://gallery.test/index.html", "", "",
                                  NETMODE_EMULATOR)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  std::multiset<std::string> stored;
  for (const auto& f : fs::recursive_directory_iterator(downloads_))
    if (f.is_regular_file()) stored.insert(tess_test::TempDir::Read(f.path()));
  EXPECT_EQ(stored, (std::multiset<std::string>{std::string(5000, 'a'), std::string(6000, 'b')}));
}

}  // namespace
