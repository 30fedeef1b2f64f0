#include "webengine/url_stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/io_controller.h"
#include "store/naming_journal.h"
#include "support/io_shim/io_shim.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_folders.h"
#include "webengine/url_cache_fixture.h"

namespace {

namespace fs = std::filesystem;
using tess_test::EngineFolders;
using tess_test::ReadAllUrls;

class NullSink : public qorMessager {
 public:
  int handlemessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int sendmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int postmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
};

class UrlStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folders_.ok());
    ASSERT_TRUE(qorIOController::instance()->setup(&sink_));
  }
  void TearDown() override { qorIOController::instance()->release(); }

  // One search: open the stores and logs, record, close everything as a stop does.
  void Search(UrlStoreSet* set, const std::vector<std::string>& pages, const std::vector<std::string>& files) {
    ASSERT_TRUE(OpenUrlStores(set));
    ASSERT_TRUE(OpenCacheLogs(set, qorIOController::instance()->logger()));
    for (const std::string& p : pages) {
      UrlStore_LoadHost(&set->hrefcache, p.c_str());
      LogPageUrl(set, p.c_str());
    }
    for (const std::string& f : files) LogDownloadUrl(set, f.c_str());
    FlushCacheLogs(set);
    CloseUrlStores(set);
  }
  std::string History(const char* name) const { return (folders_.history() / name).string(); }

  EngineFolders folders_;
  NullSink sink_;
};

TEST_F(UrlStoresTest, ASearchLeavesItsHistoryForTheNext) {
  UrlStoreSet set;
  Search(&set, {"http://g.example/list/1", "http://g.example/list/2"}, {"http://g.example/1.jpg"});
  EXPECT_FALSE(fs::exists(History("hrefcache")));
  EXPECT_FALSE(fs::exists(History("datacache")));
  EXPECT_EQ(ReadAllUrls(History("hrefcache.cac")),
            (std::vector<std::string>{"http://g.example/list/1", "http://g.example/list/2"}));
  EXPECT_EQ(ReadAllUrls(History("datacache.cac")), std::vector<std::string>{"http://g.example/1.jpg"});

  // The next search knows the pages once their host is touched, and does not log them again.
  Search(&set, {"http://g.example/list/1", "http://g.example/list/3"}, {});
  EXPECT_EQ(ReadAllUrls(History("hrefcache.cac")).size(), 3u);

  ASSERT_TRUE(OpenUrlStores(&set));
  EXPECT_FALSE(IsKnownPage(&set, "http://g.example/list/3"));
  UrlStore_LoadHost(&set.hrefcache, "http://g.example/");
  EXPECT_TRUE(IsKnownPage(&set, "http://g.example/list/3"));
  UrlStore_LoadHost(&set.datacache, "http://g.example/");
  EXPECT_TRUE(UrlStore_Contains(&set.datacache, "http://g.example/1.jpg"));
  CloseUrlStores(&set);
}

TEST_F(UrlStoresTest, LocalTasksAndSwitchedOffHistoriesLogNothing) {
  UrlStoreSet set;
  Search(&set, {"http://g.example/a"}, {"http://g.example/a.jpg"});
  const auto pages = ReadAllUrls(History("hrefcache.cac"));

  set.net_mode = NETMODE_LOCAL;
  Search(&set, {"http://g.example/b"}, {"http://g.example/b.jpg"});
  set.net_mode = NETMODE_WEB;

  ASSERT_TRUE(OpenUrlStores(&set));
  ASSERT_TRUE(OpenCacheLogs(&set, qorIOController::instance()->logger()));
  ASSERT_TRUE(UrlStore_Swap(&set.deferred_hrefcache, &set.hrefcache));  // history off for pages
  ASSERT_TRUE(UrlStore_Swap(&set.deferred_datacache, &set.datacache));
  LogPageUrl(&set, "http://g.example/c");
  LogDownloadUrl(&set, "http://g.example/c.jpg");
  FlushCacheLogs(&set);
  CloseUrlStores(&set);
  EXPECT_EQ(ReadAllUrls(History("hrefcache.cac")), pages);
  EXPECT_EQ(ReadAllUrls(History("datacache.cac")), std::vector<std::string>{"http://g.example/a.jpg"});
}

// A stored file's record is on disk as soon as it is logged, so a search cut short by a kill
// does not fetch and store the file again; the pages' records wait for their tenth.
TEST_F(UrlStoresTest, ADownloadIsOnDiskInTheHistoryAtOnce) {
  UrlStoreSet set;
  ASSERT_TRUE(OpenUrlStores(&set));
  ASSERT_TRUE(OpenCacheLogs(&set, qorIOController::instance()->logger()));
  UrlStore_LoadHost(&set.hrefcache, "http://g.example/list/1");
  LogPageUrl(&set, "http://g.example/list/1");
  LogDownloadUrl(&set, "http://g.example/1.jpg");
  EXPECT_EQ(ReadAllUrls(History("datacache")), std::vector<std::string>{"http://g.example/1.jpg"});
  EXPECT_TRUE(ReadAllUrls(History("hrefcache")).empty());
  FlushCacheLogs(&set);
  CloseUrlStores(&set);
}

// What a kill left in the journal is recorded at the next start, and only what needs it: a file
// that lies under its name and is not in the history yet, once, after its folder's sync; a file
// whose name never made it, or one the history knows, adds nothing.
TEST_F(UrlStoresTest, AJournalAKillLeftRecordsTheNamedFilesTheHistoryMisses) {
  UrlStoreSet set;
  Search(&set, {}, {"http://g.example/known.jpg"});
  const fs::path downloads = folders_.dir().path() / "downloads" / "1";
  const std::string named = folders_.dir().Write("downloads/1/named.jpg", "picture").string();
  const std::string known = folders_.dir().Write("downloads/1/known.jpg", "picture").string();
  const std::vector<NamingRecord> journal = {{named, "http://g.example/named.jpg"},
                                             {(downloads / "lost.jpg").string(), "http://g.example/lost.jpg"},
                                             {known, "http://g.example/known.jpg"},
                                             {named, "http://g.example/named.jpg"}};
  ASSERT_TRUE(OpenUrlStores(&set));
  ASSERT_TRUE(OpenCacheLogs(&set, qorIOController::instance()->logger()));
  tess_test::io_shim::Watch watch(folders_.dir().path().string());
  EXPECT_EQ(LogJournaledDownloads(&set, journal), 1u);
  EXPECT_EQ(ReadAllUrls(History("datacache")), std::vector<std::string>{"http://g.example/named.jpg"});
  EXPECT_TRUE(UrlStore_Contains(&set.datacache, "http://g.example/named.jpg"));
  EXPECT_FALSE(UrlStore_Contains(&set.datacache, "http://g.example/lost.jpg"));
  std::vector<std::string> order;
  for (const auto& c : watch.calls()) {
    if (c.op == "fsync" && c.path == downloads.string()) order.push_back("folder");
    if ((c.op == "write" || c.op == "writev") && c.path == History("datacache")) order.push_back("record");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"folder", "record"}));
  FlushCacheLogs(&set);
  CloseUrlStores(&set);
}

}  // namespace
