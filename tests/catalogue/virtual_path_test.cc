/*
 * Tests the virtual path layer. LoadFileBytes reads a picture named by a plain path, a snap
 * database path or an archive item path into a ByteBuffer, and keeps caches of open databases and
 * archives. Text helpers take such paths apart or build them from catalogue nodes. Container paths
 * are a prefix, the container's path, a '>' and the item's path inside with backslash separators,
 * and archive items add '>?<' and their index. Reads fill CSnapDbCache and CArchiveCache,
 * ReleaseCachedSource empties them, and one test runs reads and releases on several threads at
 * once.
 */
#include "catalogue/virtual_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/archive_client.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/snap_db.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace catalogue {
namespace {

// Copies the first n bytes; count, not capacity, is the length read.
std::string Text(const ByteBuffer& b, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data.get()), n);
}

TEST(LoadFileBytes, PlainFiles) {
  tess_test::TempDir dir;
  const std::string f16 = dir.Write("16.bin", std::string(16, 'a')).string();
  const std::string f17 = dir.Write("17.bin", std::string(17, 'b')).string();
  const std::string f1000 = dir.Write("1000.bin", std::string(1000, 'c')).string();
  // Sparse files at the largest size a picture may have, and one byte over it.
  const std::string largest = dir.Write("largest.bin", "").string();
  std::filesystem::resize_file(largest, 0x10000000);
  const std::string over = dir.Write("over.bin", "").string();
  std::filesystem::resize_file(over, 0x10000001);
  // count is what LoadFileBytes reports and capacity_after is the buffer's capacity after the
  // call.
  const struct {
    std::string path;
    size_t capacity;
    bool ok;
    size_t count;
    size_t capacity_after;
  } cases[] = {
      {f16, 64, false, 16, 64},
      {f17, 64, true, 17, 64},
      {f1000, 100, true, 1000, 1001},
      {f1000, 1000, true, 1000, 1000},
      {largest, 64, true, 0x10000000, 0x10000001},
      {over, 64, false, 0, 64},
      {dir.str(), 64, false, 0, 64},
      {dir.str() + "/missing.jpg", 64, false, 0, 64},
      {f1000 + std::string(kNoFileText), 64, false, 0, 64},
      {std::string(kSnapDbPrefix) + "x>" + std::string(kNoFileText), 64, false, 0, 64},
      {"", 64, false, 0, 64},
  };
  // Files of 16 bytes or fewer are refused, though count still reports 16. A buffer that is too
  // small grows to count + 1 (100 becomes 1001), one of exactly count bytes is kept, and each
  // other refusal sets count to 0 and leaves the buffer alone.
  for (const auto& c : cases) {
    ByteBuffer buffer(c.capacity);
    // Starts at a value no case expects, so each case shows that count is written.
    size_t count = 12345;
    EXPECT_EQ(LoadFileBytes(c.path, buffer, count), c.ok) << c.path;
    EXPECT_EQ(count, c.count) << c.path;
    EXPECT_EQ(buffer.capacity, c.capacity_after) << c.path;
  }
}

// A catalogued picture whose name is now a FIFO is no picture: reading it neither blocks for a
// writer that never comes nor reads what one sends.
TEST(LoadFileBytes, AFifoIsRefusedWithoutWaitingForAWriter) {
  tess_test::TempDir dir;
  const std::string fifo = (dir.path() / "a.jpg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that a blocking open cannot hang the test itself.
  auto read = std::async(std::launch::async, [&] {
    ByteBuffer buffer(64);
    size_t count = 0;
    return LoadFileBytes(fifo, buffer, count);
  });
  const bool returned = tess_test::WaitUntil(
      [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!returned) {  // let the blocked read go, so that the failure ends the test
    // Opening for writing pairs with the blocked reader, and closing then gives it end of file, so
    // the thread ends and read.get() returns.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ::close(fd);
  }
  EXPECT_FALSE(read.get());
}

TEST(LoadFileBytes, AnUnknownDirectFormIsNeverOpenedAsARelativeFile) {
  tess_test::TempDir dir;
  // A file that a damaged virtual path would name if it were taken as a relative path.
  const std::string name = "<direct#:=x>\\a.jpg";
  // '#' stands where the known direct forms use '@' or '&'; the file is created under that exact
  // name in dir.
  dir.Write(name, std::string(100, 'z'));
  const auto saved = std::filesystem::current_path();
  // The working directory moves to dir so that a relative open would succeed; EXPECT_FALSE does
  // not return early, so the old directory is always restored.
  std::filesystem::current_path(dir.path());
  ByteBuffer buffer(64);
  size_t count = 0;
  EXPECT_FALSE(LoadFileBytes(name, buffer, count));
  std::filesystem::current_path(saved);
}

TEST(LoadFileBytes, ReadsDatabaseAndArchiveItems) {
  tess_test::TempDir dir;
  const std::string db = (dir.path() / "g.db").string();
  const std::string picture(3000, 'q');
  {
    CSnapDbWriter w;
    // The database root is /root; pictures are stored under their full path and read back by the
    // part after the root.
    ASSERT_EQ(w.Open(db, "/root"), 0);
    ASSERT_EQ(w.BeginPictures(), 0);
    ASSERT_EQ(w.InsertPicture("/root\\sub\\a.jpg",
                              reinterpret_cast<const uint8_t*>(picture.data()), picture.size()),
              0);
    ASSERT_EQ(w.EndPictures(), 0);
  }
  const std::string zip = (dir.path() / "g.zip").string();
  tess_test::MakeArchive(zip, "zip", {{"x.jpg", tess_test::NoiseBytes(10, 1)},
                                      {"sub/b.jpg", tess_test::NoiseBytes(2500, 2)}});

  ByteBuffer buffer;
  size_t count = 0;
  ASSERT_TRUE(LoadFileBytes(std::string(kSnapDbPrefix) + db + ">\\sub\\a.jpg", buffer, count));
  EXPECT_EQ(Text(buffer, count), picture);
  // The archive form adds '>?<' and the item's index: sub/b.jpg is the second entry, index 1.
  ASSERT_TRUE(LoadFileBytes(std::string(kArchivePrefix) + zip + ">\\sub\\b.jpg>?<1", buffer, count));
  EXPECT_EQ(Text(buffer, count), tess_test::NoiseBytes(2500, 2));
  // Container items have no 16-byte rule.
  ASSERT_TRUE(LoadFileBytes(std::string(kArchivePrefix) + zip + ">\\x.jpg>?<0", buffer, count));
  EXPECT_EQ(count, 10u);

  // Each source read stays open in its cache, one entry for the database and one for the archive.
  EXPECT_EQ(CSnapDbCache::Instance().size(), 1u);
  EXPECT_EQ(CArchiveCache::Instance().size(), 1u);
  ReleaseCachedSource(std::string(kSnapDbPrefix) + db + ">");
  // A full item path inside the archive releases the whole archive, and a plain folder path is
  // accepted as well.
  ReleaseCachedSource(std::string(kArchivePrefix) + zip + ">\\x.jpg>?<0");
  ReleaseCachedSource(dir.str());
  EXPECT_EQ(CSnapDbCache::Instance().size(), 0u);
  EXPECT_EQ(CArchiveCache::Instance().size(), 0u);
}

// Readers on several threads share the two caches while another thread keeps releasing them:
// every read must come back whole.
TEST(LoadFileBytes, ConcurrentReadsAndReleases) {
  tess_test::TempDir dir;
  const std::string db = (dir.path() / "c.db").string();
  const std::string zip = (dir.path() / "c.zip").string();
  std::vector<tess_test::ArchiveEntrySpec> items;
  {
    CSnapDbWriter w;
    ASSERT_EQ(w.Open(db, "/r"), 0);
    ASSERT_EQ(w.BeginPictures(), 0);
    // Eight pictures of 2000 to 2700 bytes with distinct noise, stored in the same order in the
    // archive, so picture i is archive index i.
    for (int i = 0; i < 8; ++i) {
      const std::string bytes = tess_test::NoiseBytes(2000 + i * 100, i);
      items.push_back({"p" + std::to_string(i) + ".jpg", bytes});
      ASSERT_EQ(w.InsertPicture("/r\\p" + std::to_string(i) + ".jpg",
                                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                0);
    }
    ASSERT_EQ(w.EndPictures(), 0);
  }
  tess_test::MakeArchive(zip, "zip", items);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // Each reader starts at picture t, so the three readers spread over different pictures in
    // every round.
    readers.emplace_back([&, t] {
      ByteBuffer buffer;
      size_t count = 0;
      for (int round = 0; round < 40; ++round) {
        const int i = (round + t) % 8;
        const std::string name = "\\p" + std::to_string(i) + ".jpg";
        const std::string want = tess_test::NoiseBytes(2000 + i * 100, i);
        // A failed read, or one whose bytes differ from the expected noise, counts as bad.
        if (!LoadFileBytes(std::string(kSnapDbPrefix) + db + ">" + name, buffer, count) ||
            Text(buffer, count) != want)
          ++bad;
        if (!LoadFileBytes(std::string(kArchivePrefix) + zip + ">" + name + ">?<" + std::to_string(i),
                           buffer, count) ||
            Text(buffer, count) != want)
          ++bad;
      }
    });
  }
  // Keeps emptying both caches until the readers finish, so reads keep meeting caches that were
  // just released.
  std::thread releaser([&] {
    while (!stop) {
      ReleaseCachedSource(std::string(kSnapDbPrefix) + db + ">");
      ReleaseCachedSource(std::string(kArchivePrefix) + zip + ">");
      std::this_thread::yield();
    }
  });
  for (auto& r : readers) r.join();
  // stop is set only after every reader has joined, so releases overlap all the reads.
  stop = true;
  releaser.join();
  EXPECT_EQ(bad, 0);
}

TEST(VirtualPathText, PrefixesAndSources) {
  // The prefix and the closing '>' are removed and a plain path is kept; a cut-off prefix gives an
  // empty text.
  EXPECT_EQ(StripDirectPrefix("<direct@:=/g/a.db>"), "/g/a.db");
  EXPECT_EQ(StripDirectPrefix("<direct&:=/g/a.zip>"), "/g/a.zip");
  EXPECT_EQ(StripDirectPrefix("/plain/folder"), "/plain/folder");
  EXPECT_EQ(StripDirectPrefix("<direct@"), "");

  // "<[*]>" has no source and gives nullptr; the direct form shows what follows the prefix, '>'
  // included.
  EXPECT_EQ(SourceDisplayText("<[*]>"), nullptr);
  EXPECT_STREQ(SourceDisplayText("<direct@:=/g/a.db>"), "/g/a.db>");
  EXPECT_STREQ(SourceDisplayText("/plain"), "/plain");

  EXPECT_STREQ(SourceFolderPath("<direct@:=c:\\g\\a.db>"), "c:\\g\\a.db");
  EXPECT_STREQ(SourceFolderPath("<direct&:=/g/a.zip>\\sub\\x.jpg>?<3"), "/g/a.zip");
  EXPECT_STREQ(SourceFolderPath("/pics/holiday"), "/pics/holiday");
  // These give nullptr: "<[*]>", a path holding "($=-=$)..", a database named "[({+})].{0001}.db",
  // and a direct path with no closing '>'.
  EXPECT_EQ(SourceFolderPath("<[*]>"), nullptr);
  EXPECT_EQ(SourceFolderPath("/pics/vault/($=-=$)../holiday"), nullptr);
  EXPECT_EQ(SourceFolderPath("<direct@:=/v/[({+})].{0001}.db>"), nullptr);
  EXPECT_EQ(SourceFolderPath("<direct@:=/no/bracket"), nullptr);

  // A '>' in a folder name belongs to the path; the container's own ends it. The status line
  // shows the container's path, then the picture's own inside it with '/' and without the
  // archive index; other texts as they are.
  const struct {
    const char* text;
    const char* container;
    const char* readable;
  } containers[] = {
      {"<direct@:=/a>b/g.db>", "/a>b/g.db", "/a>b/g.db"},
      {"<direct@:=/a>b/g.db>\\sub\\x.jpg", "/a>b/g.db", "/a>b/g.db/sub/x.jpg"},
      {"<direct&:=/a>/b>c/g.zip>\\x>y.jpg>?<2", "/a>/b>c/g.zip", "/a>/b>c/g.zip/x>y.jpg"},
      {"<direct&:=/p/real.7z>\\icons\\png\\x.png>?<26", "/p/real.7z", "/p/real.7z/icons/png/x.png"},
      {"<direct&:=/a>b/g.zip>?<0", "/a>b/g.zip", "/a>b/g.zip"},
      {"<direct&:=/a>b/g.zip>>?<1", "/a>b/g.zip", "/a>b/g.zip"},
      {"<direct@:=/g.db>\\a>b\\x.jpg", "/g.db", "/g.db/a>b/x.jpg"},
      {"<direct@:=/g.db>a\\b.jpg", "/g.db", "/g.db/a/b.jpg"},  // no '>' leads in: the first one ends it
      {"<direct@:=/a", "", "<direct@:=/a"},
      {"/pics/holiday/a.jpg", "", "/pics/holiday/a.jpg"},
      {"<[*]>", "", "<[*]>"},
  };
  // In the ">>?<1" case the empty inner name and in the ">?<0" case the bare index both leave only
  // the container to show.
  for (const auto& c : containers) {
    EXPECT_EQ(DirectContainerPath(c.text), c.container) << c.text;
    EXPECT_EQ(ReadablePicturePath(c.text), c.readable) << c.text;
  }
}

TEST(VirtualPathText, NodePaths) {
  cat_test::Snap archive("s", "<direct&:=d:\\x.zip>", {{"sub/a.jpg"}});
  // With VFILE_INDEXED the node's path carries its archive index, set here to 7.
  archive.file()->flags |= VFILE_INDEXED;
  VNode* a = archive.At("sub/a.jpg");
  const uint32_t seven = 7;
  ASSERT_TRUE(VNode_SetIndexedName(a, "a.jpg", &seven));
  // true adds '>?<7'; false stops at the picture's path.
  EXPECT_STREQ(SnapNodePath(a, true), "<direct&:=d:\\x.zip>\\sub\\a.jpg>?<7");
  EXPECT_STREQ(SnapNodePath(a, false), "<direct&:=d:\\x.zip>\\sub\\a.jpg");
  char room[260];
  EXPECT_STREQ(SnapNodePathInto(a, room, sizeof room), "<direct&:=d:\\x.zip>\\sub\\a.jpg>?<7");
  char small[20];
  // The path is 33 characters plus the terminator, which exceeds 20 bytes, so nullptr comes back.
  EXPECT_EQ(SnapNodePathInto(a, small, sizeof small), nullptr);

  cat_test::Snap folder("f", "/pics/holiday", {{"sub/b.jpg"}});
  // A folder source joins its parts with '/' instead of backslashes.
  EXPECT_STREQ(SnapNodePath(folder.At("sub/b.jpg"), true), "/pics/holiday/sub/b.jpg");
  folder.file()->state = SNAP_LOCKED;
  folder.file()->vault_source = "/vault/($=-=$)../holiday";
  // A locked snap builds its paths from vault_source in place of its folder.
  EXPECT_STREQ(SnapNodePath(folder.At("sub/b.jpg"), true), "/vault/($=-=$)../holiday/sub/b.jpg");

  // Node pools must exist before VNode_New.
  cat_test::EnsurePools();
  VNode* orphan = VNode_New("x.jpg", VNODE_FILE);
  // A node that belongs to no snap, and an entry with no text, both give "<[*]>".
  EXPECT_STREQ(SnapNodePath(orphan, true), "<[*]>");
  VNode* entry = VNode_New("cover", VNODE_ENTRY);
  entry->text = nullptr;
  EXPECT_STREQ(SnapNodePath(entry, true), "<[*]>");
  char cover[] = "<direct@:=/g/a.db>\\c.jpg";
  entry->text = cover;
  // An entry's path is its own text.
  EXPECT_STREQ(SnapNodePath(entry, false), cover);
  // text is cleared before freeing, so the tree no longer points into the stack array cover.
  entry->text = nullptr;
  VNode_FreeTree(orphan);
  VNode_FreeTree(entry);
}

}  // namespace
}  // namespace catalogue
