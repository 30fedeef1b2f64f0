#include "webengine/url_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "netenginer/rc4.h"
#include "support/file_size_cap.h"
#include "support/io_shim/io_shim.h"
#include "support/temp_dir.h"
#include "webengine/url_cache_fixture.h"
#include "webengine/url_cache_keys.h"

namespace {

namespace fs = std::filesystem;
using tess_test::ReadAllIndexes;
using tess_test::ReadAllUrls;
using tess_test::TempDir;
using tess_test::WriteRawLog;

class UrlStoreTest : public ::testing::Test {
 protected:
  std::string Log() const { return (dir_.path() / "datacache").string(); }
  std::string Cache() const { return Log() + ".cac"; }
  bool Reset(UrlStore* s, bool deferred = false) {
    return UrlStore_Reset(s, Log().c_str(), 1000, 0x10000, deferred);
  }
  TempDir dir_;
};

TEST_F(UrlStoreTest, SetKeepsEachUrlOnceAndADeferredStoreMakesItsPoolsOnFirstInsert) {
  UrlStore s;
  ASSERT_TRUE(Reset(&s, true));
  EXPECT_FALSE(UrlStore_Contains(&s, "http://a/1"));
  EXPECT_TRUE(UrlStore_Insert(&s, "http://a/1"));
  EXPECT_FALSE(s.deferred);
  EXPECT_TRUE(UrlStore_Contains(&s, "http://a/1"));
  EXPECT_FALSE(UrlStore_Insert(&s, "http://a/1"));
  for (int i = 0; i < 5000; ++i) UrlStore_Insert(&s, ("http://b/" + std::to_string(i)).c_str());
  EXPECT_TRUE(UrlStore_Contains(&s, "http://b/4999"));
  ASSERT_TRUE(Reset(&s));  // large enough: emptied in place
  EXPECT_FALSE(UrlStore_Contains(&s, "http://b/4999"));
  EXPECT_FALSE(UrlStore_HasIndex(&s));
}

// One address spelled several ways is one entry of the set, kept in one form; spellings that
// name another resource stay apart.
TEST_F(UrlStoreTest, SpellingsOfOneAddressAreOneEntryKeptInNormalForm) {
  struct Case {
    const char* first;
    std::vector<const char*> same;
    std::vector<const char*> other;
    const char* kept;
  } const cases[] = {
      {"http://LocalHost/a.jpg", {"http://localhost/a.jpg", "HTTP://LOCALHOST/a.jpg", "Http://localhost:80/a.jpg",
                                  "http://localhost:/a.jpg", "http://localhost:0080/a.jpg"},
       {"http://localhost/A.jpg", "https://localhost/a.jpg", "http://localhost:8080/a.jpg"},
       "http://localhost/a.jpg"},
      {"https://h.test:443", {"https://h.test/", "https://H.test:/"}, {"https://h.test:8443/"}, "https://h.test/"},
      {"ftp://h.test:21/x", {"ftp://h.test/x"}, {"ftp://h.test:2121/x"}, "ftp://h.test/x"},
      {"http://h.test/a%2Db%7e.jpg", {"http://h.test/a-b~.jpg", "http://h.test/%61-b%7E.jpg"},
       {"http://h.test/a%2Fb.jpg"}, "http://h.test/a-b~.jpg"},
      // Escapes that stay are written in upper-case hex; "/" escaped is no separator.
      {"http://h.test/a%2fb?q=%3d", {"http://h.test/a%2Fb?q=%3D"}, {"http://h.test/a/b?q=="}, "http://h.test/a%2Fb?q=%3D"},
      {"http://h.test/x/./y/../a.jpg", {"http://h.test/x/a.jpg", "http://h.test/x/%2E/a.jpg", "http://h.test/z/../x/a.jpg"},
       {"http://h.test/a.jpg"}, "http://h.test/x/a.jpg"},
      {"http://ann@H.test:81/p?Q=A", {"http://ann@h.test:81/p?Q=A"}, {"http://Ann@h.test:81/p?Q=A", "http://ann@h.test:81/p?q=a"},
       "http://ann@h.test:81/p?Q=A"},
      {"http://[::1]:80/", {"http://[::1]", "http://[::1]:/"}, {"http://[::1]:81/"}, "http://[::1]/"},
      // Folder paths and other texts without "scheme://" are compared as they are.
      {"/home/ann/Pics/../a.jpg", {}, {"/home/ann/a.jpg", "/home/ann/pics/../a.jpg"}, "/home/ann/Pics/../a.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    UrlStore s;
    ASSERT_TRUE(Reset(&s));
    EXPECT_TRUE(UrlStore_Insert(&s, c.first));
    EXPECT_STREQ(UrlStore_NormalForm(c.first), c.kept);
    for (const char* same : c.same) {
      EXPECT_TRUE(UrlStore_Contains(&s, same)) << same;
      EXPECT_FALSE(UrlStore_Insert(&s, same)) << same;
    }
    for (const char* other : c.other) EXPECT_FALSE(UrlStore_Contains(&s, other)) << other;
  }
}

// A history written before URLs were kept in normal form finds its URLs under any spelling:
// their host keys are read from the normal form when the log is merged and when a host is
// looked up.
TEST_F(UrlStoreTest, AHistoryOfOtherSpellingsIsFoundUnderTheNormalOne) {
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://Pics.EXAMPLE.com/a.jpg", _JOB_DOWNLOAD},
                                  {"HTTP://www.Shots.test:80/b%2Dc.jpg", _JOB_DOWNLOAD},
                                  {"http://gallery.test?id=4", _JOB_DOWNLOAD}}));
  {
    UrlStore s;
    ASSERT_TRUE(Reset(&s));
    ASSERT_TRUE(UrlStore_Open(&s));  // merges the log into the cache file
  }
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Open(&s));
  for (const char* url : {"http://pics.example.com/a.jpg", "http://www.shots.test/b-c.jpg", "http://gallery.test/?id=4"}) {
    UrlStore_LoadHost(&s, url);
    EXPECT_TRUE(UrlStore_Contains(&s, url)) << url;
  }
}

TEST_F(UrlStoreTest, RawLogRecordsGroupIntoRunsPerHost) {
  std::vector<tess_test::UrlAndKind> urls = {{"http://a.example/1", _JOB_DOWNLOAD}};
  for (int i = 0; i < 10; ++i) urls.push_back({"http://b.example/" + std::to_string(i), _JOB_DOWNLOAD});
  urls.push_back({"http://a.example/2", _JOB_DOWNLOAD});  // record 12: 11 past record 1
  urls.push_back({"no host", _JOB_DOWNLOAD});
  urls.push_back({"http://a.example/3", _JOB_DOWNLOAD});  // record 14: 2 past record 12
  ASSERT_TRUE(WriteRawLog(Log(), urls));
  CacheHostIndex index;
  EXPECT_EQ(_LoadRecord(Log(), &index), 14u);
  ASSERT_EQ(index.order, (std::vector<std::string>{"a.example", "b.example"}));
  const CacheHost& a = index.hosts["a.example"];
  ASSERT_EQ(a.runs.size(), 2u);
  EXPECT_EQ(a.runs[0].first, 1u);
  EXPECT_EQ(a.runs[0].count, 1u);
  EXPECT_EQ(a.runs[1].first, 12u);
  EXPECT_EQ(a.runs[1].last, 14u);
  EXPECT_EQ(a.runs[1].count, 2u);
  EXPECT_EQ(a.total, 3u);
  EXPECT_EQ(index.hosts["b.example"].runs.size(), 1u);
  EXPECT_EQ(index.hosts["b.example"].total, 10u);

  // A gap of exactly ten records keeps the run.
  CacheHostIndex tight;
  urls.erase(urls.begin() + 1);
  ASSERT_TRUE(WriteRawLog(Log(), urls));
  _LoadRecord(Log(), &tight);
  EXPECT_EQ(tight.hosts["a.example"].runs.size(), 1u);
}

TEST_F(UrlStoreTest, MergeDropsDuplicatesCountsWhatItWroteAndDeletesTheLog) {
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/1.jpg", _JOB_DOWNLOAD},
                                  {"http://b.example/1.jpg", _JOB_DOWNLOAD},
                                  {"http://a.example/1.jpg", _JOB_DOWNLOAD},
                                  {"http://a.example/2.jpg", _JOB_DOWNLOAD}}));
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Merge(&s));
  EXPECT_FALSE(fs::exists(Log()));
  EXPECT_EQ(ReadAllUrls(Cache()),
            (std::vector<std::string>{"http://a.example/1.jpg", "http://a.example/2.jpg", "http://b.example/1.jpg"}));
  const auto indexes = ReadAllIndexes(Cache());
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[0].host, "a.example");
  EXPECT_EQ(indexes[0].count, 2u);  // the duplicate is not counted
  EXPECT_EQ(indexes[0].next, indexes[1].at);
  EXPECT_EQ(indexes[1].next, fs::file_size(Cache()));

  // A second merge appends another block; the history of both stays readable.
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/3.jpg", _JOB_DOWNLOAD}}));
  ASSERT_TRUE(UrlStore_Open(&s));
  EXPECT_EQ(ReadAllIndexes(Cache()).size(), 3u);
  UrlStore_LoadHost(&s, "http://a.example/anything");
  EXPECT_TRUE(UrlStore_Contains(&s, "http://a.example/1.jpg"));
  EXPECT_TRUE(UrlStore_Contains(&s, "http://a.example/3.jpg"));
}

TEST_F(UrlStoreTest, UrlsNoRecordCanHoldStayOutOfTheMergeWithoutStoppingIt) {
  // A raw log may hold what the log writer took but a cache record cannot: an empty host, a
  // URL of more than 504 bytes (the reader takes up to 511).
  uint8_t record[kCacheRecordMax];
  const std::string long_url = "http://a.example/" + std::string(500, 'x');
  ASSERT_TRUE(WriteRawLog(Log(), {{"http:///no-host", _JOB_DOWNLOAD}, {"http://a.example/1", _JOB_DOWNLOAD}}));
  ASSERT_EQ(BuildUrlRecord(record, long_url.substr(0, 504), _JOB_DOWNLOAD, 0), 524u);
  EXPECT_EQ(BuildUrlRecord(record, long_url.substr(0, 505), _JOB_DOWNLOAD, 0), 0u);
  {
    FILE* f = std::fopen(Log().c_str(), "ab");
    uint8_t grown[kCacheRecordMax + 8] = {};
    std::memcpy(grown, record, 20);
    grown[18] = 0xFF;  // n = 511: readable, but more than a record may hold
    grown[19] = 0x01;
    // The deciphered text is whatever the key gives; make it a long URL of the same host.
    std::memcpy(grown + 20, long_url.data(), 511);
    uint8_t state[kRc4StateSize];
    RC4_Init(state, kUrlCacheKeyBytes, UrlCacheKey(0));
    RC4_Crypt(state, 511, grown + 20);
    std::fwrite(grown, 1, 20 + 511, f);
    std::fclose(f);
  }
  ASSERT_TRUE(WriteRawLog(Log() + ".tail", {{"http://a.example/2", _JOB_DOWNLOAD}}));
  {
    const std::string tail = TempDir::Read(Log() + ".tail");
    FILE* f = std::fopen(Log().c_str(), "ab");
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(ReadAllUrls(Log()).size(), 4u);
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Merge(&s));
  EXPECT_EQ(ReadAllUrls(Cache()), (std::vector<std::string>{"http://a.example/1", "http://a.example/2"}));
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(UrlStoreTest, FailedMergeKeepsTheRawLog) {
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/1.jpg", _JOB_DOWNLOAD}}));
  const std::string before = TempDir::Read(Log());
  fs::create_directories(Cache());  // the cache file cannot be opened for writing
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  EXPECT_FALSE(UrlStore_Merge(&s));
  EXPECT_EQ(TempDir::Read(Log()), before);
  fs::remove(Cache());
  ASSERT_TRUE(UrlStore_Merge(&s));
  EXPECT_EQ(ReadAllUrls(Cache()), std::vector<std::string>{"http://a.example/1.jpg"});
}

// The log is removed only once what it held is durable in the cache file, the cache file's
// name included: first merge makes the cache file new in its folder. A folder that does not
// sync keeps the log for the next merge.
TEST_F(UrlStoreTest, MergeRemovesItsLogOnlyAfterTheCacheFileAndItsNameAreSynced) {
  for (const bool folder_syncs : {true, false}) {
    SCOPED_TRACE(folder_syncs);
    fs::remove(Cache());
    ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/1.jpg", _JOB_DOWNLOAD}}));
    UrlStore s;
    ASSERT_TRUE(Reset(&s));
    tess_test::io_shim::Watch watch(dir_.path().string());
    if (!folder_syncs) watch.FailNext("fsync", EIO, dir_.path().string());
    EXPECT_EQ(UrlStore_Merge(&s), folder_syncs);
    std::vector<std::string> order;
    for (const auto& c : watch.calls()) {
      if (c.op == "fsync" && c.path == Cache()) order.push_back("cache");
      if (c.op == "fsync" && c.path == dir_.path().string()) order.push_back("folder");
      if (c.op == "unlink" && c.path == Log()) order.push_back("log removed");
    }
    EXPECT_EQ(order, folder_syncs ? (std::vector<std::string>{"cache", "folder", "log removed"})
                                  : (std::vector<std::string>{"cache", "folder"}));
    EXPECT_EQ(fs::exists(Log()), !folder_syncs);
    EXPECT_EQ(ReadAllUrls(Cache()), std::vector<std::string>{"http://a.example/1.jpg"});
  }
}

TEST_F(UrlStoreTest, MergeCutShortByAFullDiskLeavesTheCacheFileAsItWas) {
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/old", _JOB_DOWNLOAD}}));
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Merge(&s));
  const std::string before = TempDir::Read(Cache());
  std::vector<tess_test::UrlAndKind> urls;
  for (int i = 0; i < 2000; ++i) urls.push_back({"http://b.example/" + std::to_string(i), _JOB_DOWNLOAD});
  ASSERT_TRUE(WriteRawLog(Log(), urls));
  const std::string log = TempDir::Read(Log());
  {
    tess_test::FileSizeCap full(before.size() + 5000);
    EXPECT_FALSE(UrlStore_Merge(&s));
  }
  EXPECT_EQ(TempDir::Read(Cache()), before);
  EXPECT_EQ(TempDir::Read(Log()), log);
  ASSERT_TRUE(UrlStore_Merge(&s));
  EXPECT_EQ(ReadAllUrls(Cache()).size(), 2001u);
}

TEST_F(UrlStoreTest, HostsAreReadOnlyWhenTouched) {
  std::vector<tess_test::UrlAndKind> urls;
  for (const char* host : {"a.example", "b.example", "c.example"})
    for (int i = 0; i < 3; ++i) urls.push_back({std::string("http://") + host + "/" + std::to_string(i), _JOB_CONTENTPAGE});
  ASSERT_TRUE(WriteRawLog(Log(), urls));
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Open(&s));
  EXPECT_TRUE(UrlStore_HasIndex(&s));
  EXPECT_FALSE(UrlStore_Contains(&s, "http://b.example/1"));
  UrlStore_LoadHost(&s, "http://www.b.example:81/new");
  EXPECT_TRUE(UrlStore_Contains(&s, "http://b.example/1"));
  EXPECT_FALSE(UrlStore_Contains(&s, "http://a.example/1"));
  EXPECT_FALSE(UrlStore_Contains(&s, "http://c.example/1"));
  EXPECT_TRUE(s.index.hosts["b.example"].loaded);
  EXPECT_FALSE(s.index.hosts["a.example"].loaded);
  EXPECT_EQ(_LoadCache(&s, "b.example"), 0u);  // each host is read once
  EXPECT_EQ(_LoadCache(&s, "a.example"), 3u);
  EXPECT_EQ(_LoadCache(&s, "unknown"), 0u);

  UrlStore none;  // a store without a cache file has no index
  ASSERT_TRUE(UrlStore_Reset(&none, (dir_.path() / "hrefcache").c_str(), 1000, 0x10000, false));
  ASSERT_TRUE(UrlStore_Open(&none));
  EXPECT_FALSE(UrlStore_HasIndex(&none));
}

// Writes a cache file of two merges by hand: block 1 (a, b) and block 2 (c).
void WriteTwoMerges(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  qorURLfile out(f);
  out.writeTime();
  out.writeIndex("a.example", 2);
  out.writeUrl("http://a.example/1", _JOB_DOWNLOAD);
  out.writeUrl("http://a.example/2", _JOB_DOWNLOAD);
  out.patchIndex(2);
  out.writeIndex("b.example", 1);
  out.writeUrl("http://b.example/1", _JOB_DOWNLOAD);
  out.patchIndex(1);
  out.writeTime();
  out.writeIndex("c.example", 1);
  out.writeUrl("http://c.example/1", _JOB_DOWNLOAD);
  out.patchIndex(1);
  std::fclose(f);
}

void PatchWord(const std::string& path, int64_t at, uint32_t value) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  fseeko(f, at, SEEK_SET);
  uint8_t w[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  std::fwrite(w, 1, 4, f);
  std::fclose(f);
}

TEST_F(UrlStoreTest, CutBlockIsRepairedOnOpen) {
  WriteTwoMerges(Cache());
  auto indexes = ReadAllIndexes(Cache());
  ASSERT_EQ(indexes.size(), 3u);
  PatchWord(Cache(), indexes[0].at + 12, 5);  // as written before the merge ended: total count
  PatchWord(Cache(), indexes[0].at + 16, 0);  // and no end
  UrlStore s;
  ASSERT_TRUE(Reset(&s));
  ASSERT_TRUE(UrlStore_Open(&s));
  const auto repaired = ReadAllIndexes(Cache());
  EXPECT_EQ(repaired[0].count, 2u);
  EXPECT_EQ(repaired[0].next, repaired[1].at);
  EXPECT_EQ(s.index.hosts.size(), 4u);  // a, b, c and the empty key
  UrlStore_LoadHost(&s, "http://c.example/x");
  EXPECT_TRUE(UrlStore_Contains(&s, "http://c.example/1"));
  UrlStore_LoadHost(&s, "http://a.example/x");
  EXPECT_TRUE(UrlStore_Contains(&s, "http://a.example/2"));
  EXPECT_FALSE(UrlStore_Contains(&s, "http://b.example/1"));
}

TEST_F(UrlStoreTest, CutLastBlockEndsTheIndexAndKeepsItsCount) {
  WriteTwoMerges(Cache());
  const auto indexes = ReadAllIndexes(Cache());
  PatchWord(Cache(), indexes[2].at + 16, 0);
  const std::string before = TempDir::Read(Cache());
  CacheHostIndex index;
  EXPECT_EQ(_LoadIndex(Cache(), &index), 3u);
  EXPECT_EQ(index.hosts["c.example"].total, 1u);
  EXPECT_EQ(TempDir::Read(Cache()), before);  // nothing to repair against
}

TEST_F(UrlStoreTest, NextOffsetsThatDoNotMoveForwardNeverLoop) {
  for (uint32_t bad : {0u, 1u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(bad);
    WriteTwoMerges(Cache());
    const auto indexes = ReadAllIndexes(Cache());
    PatchWord(Cache(), indexes[1].at + 16, bad ? static_cast<uint32_t>(indexes[1].at) : 0);  // itself
    PatchWord(Cache(), indexes[2].at + 16, bad);  // backwards or past the end
    CacheHostIndex index;
    EXPECT_EQ(_LoadIndex(Cache(), &index), 3u);
    EXPECT_EQ(index.hosts["c.example"].total, 1u);
  }
}

TEST_F(UrlStoreTest, SwapHandsTheHistoryToTheDeferredTwinOnce) {
  ASSERT_TRUE(WriteRawLog(Log(), {{"http://a.example/1.jpg", _JOB_DOWNLOAD}}));
  UrlStore live, twin;
  ASSERT_TRUE(Reset(&live));
  ASSERT_TRUE(Reset(&twin, true));
  ASSERT_TRUE(UrlStore_Open(&live));
  UrlStore_LoadHost(&live, "http://a.example/");
  ASSERT_TRUE(UrlStore_Contains(&live, "http://a.example/1.jpg"));

  ASSERT_TRUE(UrlStore_Swap(&twin, &live));
  EXPECT_TRUE(UrlStore_HasIndex(&twin));
  EXPECT_FALSE(UrlStore_HasIndex(&live));
  EXPECT_TRUE(live.deferred);
  EXPECT_FALSE(UrlStore_Contains(&live, "http://a.example/1.jpg"));  // history is off for it
  EXPECT_TRUE(UrlStore_Contains(&twin, "http://a.example/1.jpg"));
  EXPECT_FALSE(UrlStore_Swap(&twin, &live) && UrlStore_HasIndex(&live));

  UrlStore other;
  ASSERT_TRUE(Reset(&other));
  ASSERT_TRUE(UrlStore_Open(&other));
  EXPECT_FALSE(UrlStore_Swap(&twin, &other));  // the target holds a history already
  ASSERT_TRUE(UrlStore_Swap(&live, &twin));    // and back
  EXPECT_TRUE(UrlStore_Contains(&live, "http://a.example/1.jpg"));
}

}  // namespace
