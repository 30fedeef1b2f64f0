// URL-rule tasks end to end: list files walked past the addresses the history knows, and a
// rule's downloads run side by side on the task's threads. The generic module with the test
// gallery's certificate, against a server of the test's own on the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"
#include "webengine/batch_generator.h"
#include "webengine/search_fixture.h"

namespace {

namespace fs = std::filesystem;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kCertificate[] = "w-FixtureGallery.xml";

// A picture's bytes tell its name.
std::string PictureBytes(const std::string& target) { return target + std::string(3000, '#'); }

UrlRule ListRule(const fs::path& list) {
  UrlRule rule{};
  rule.mode = kRuleModeList;
  std::snprintf(rule.pattern, sizeof rule.pattern, "file://%s", list.c_str());
  return rule;
}

class RuleSearch : public tess_test::SearchFixture {
 protected:
  RuleSearch() {
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", "127.0.0.1:" + std::to_string(server_.port()));
  }

  // Called with each request before it is answered with its picture.
  virtual void Hold(const ReceivedRequest&) {}

  std::string Picture(int n) const { return server_.Url("/pictures/" + std::to_string(n) + ".jpg"); }

  void WriteList(const std::vector<std::string>& addresses) {
    std::ofstream out(list_);
    for (const std::string& a : addresses) out << a << "\n";
  }

  std::multiset<std::string> Stored() const { return tess_test::Contents(tess_test::FilesBelow(downloads_)); }

  std::multiset<std::string> PicturesOf(const std::vector<int>& numbers) const {
    std::multiset<std::string> out;
    for (int n : numbers) out.insert(PictureBytes("/pictures/" + std::to_string(n) + ".jpg"));
    return out;
  }

  // Downloads that ended with their file kept.
  int Stores() const {
    int n = 0;
    for (const tess_test::SeenEvent& e : Of(UIEV_DOWNLOAD_END)) n += e.ok != 0 ? 1 : 0;
    return n;
  }

  int Requests() {
    int n = 0;
    for (const ReceivedRequest& r : server_.requests()) n += r.target.rfind("/pictures/", 0) == 0 ? 1 : 0;
    return n;
  }

  fs::path list_ = folders_.dir().path() / "list.txt";
  ScriptedHttpServer server_{[this](const ReceivedRequest& r, ReplyWriter& w) {
    Hold(r);
    w.Respond(200, PictureBytes(r.target), {"Content-Type: image/jpeg"});
  }};
};

// The first search stores picture 1; the list then holds it again many times over (more
// known addresses than the walk takes in the steps the module asks for at the start) before
// two new ones. The second search stores the two, and gets there without a single tick: the
// walk's further steps follow each other by themselves.
TEST_F(RuleSearch, AListIsWalkedPastItsKnownAddressesToTheNewOnesWithoutTicks) {
  WriteList({Picture(1)});
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, ListRule(list_))));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  ASSERT_EQ(Stored(), PicturesOf({1}));

  const int known = 11 * kBatchRefusalsPerCall + 10;
  std::vector<std::string> list(known, Picture(1));
  list.push_back(Picture(2));
  list.push_back(Picture(3));
  WriteList(list);
  events_.clear();
  ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, ListRule(list_))));
  ASSERT_TRUE(tess_test::WaitUntil([this] { return Stores() == 2; }, [this] {
    WaitForWake();
    Drain();
  }));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  EXPECT_EQ(Stored(), PicturesOf({1, 2, 3}));
  EXPECT_EQ(Requests(), 3) << "a known address is never fetched again";
  EXPECT_EQ(Of(UIEV_COUNTERS).back().counters.refused, static_cast<uint32_t>(known));
}

// Holds each picture request until as many are in flight as the task has threads, so the
// most seen at once is what the search ran side by side. Under a search that runs fewer,
// each hold ends after kHoldLimit and the count shows it.
class ParallelRuleSearch : public RuleSearch {
 protected:
  static constexpr std::chrono::seconds kHoldLimit{3};

  void Hold(const ReceivedRequest&) override {
    std::unique_lock lock(mutex_);
    ++in_flight_;
    most_ = std::max(most_, in_flight_);
    if (in_flight_ >= static_cast<int>(settings_.ThreadCount)) released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kHoldLimit, [this] { return released_; });
    --in_flight_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  int most_ = 0;
  bool released_ = false;
};

// The list opens with more known addresses than the walk takes in ten steps, so the
// addresses the module asked for at the start are still owed when the new ones come.
TEST_F(ParallelRuleSearch, ARulesDownloadsRunOnAllTheTasksThreadsAtOnce) {
  released_ = true;
  WriteList({Picture(1)});
  qorNetEnginerEx* first = OpenBridge();
  ASSERT_TRUE(first->start(RuleOrder(kCertificate, ListRule(list_))));
  ASSERT_TRUE(RunToEnd());
  qorrobot::instance()->DeleteBridge();
  // 10 is the most a task is given.
  for (uint32_t threads : {3u, 10u}) {
    SCOPED_TRACE(threads);
    {
      std::lock_guard lock(mutex_);
      most_ = 0;
      released_ = false;
    }
    std::vector<std::string> list(11 * kBatchRefusalsPerCall, Picture(1));
    for (int n = 1; n <= 12; ++n) list.push_back(Picture(100 * static_cast<int>(threads) + n));
    WriteList(list);
    settings_.ThreadCount = threads;
    events_.clear();
    qorNetEnginerEx* bridge = OpenBridge();
    ASSERT_TRUE(bridge->start(RuleOrder(kCertificate, ListRule(list_))));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(bridge->stop());
    EXPECT_EQ(Stores(), 12);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(most_, static_cast<int>(threads));
    qorrobot::instance()->DeleteBridge();
  }
}

}  // namespace
