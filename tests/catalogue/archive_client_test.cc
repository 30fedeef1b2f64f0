/*
 * Tests ReadArchiveItem, which reads one archive item named by a prefixed path of archive, ">",
 * inner path and ">?<" with an index, along with the process-wide CArchiveCache of open handles
 * and CArchiveHandle's item listing. SetUp builds a zip in a fresh temporary folder, and TearDown
 * empties the cache so that every size() check starts from zero. The tests read items by index,
 * check a stale index against its path, count handles and passes, refuse a damaged file, and cut
 * long names on a character boundary.
 */
#include "catalogue/archive_client.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/virtual_path.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace catalogue {
namespace {

class ArchiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = (dir_.path() / "set.zip").string();
    // The test below reads the items in order as index 0 the folder sub/, 1 a.jpg (5000 bytes), 2
    // b.jpg (300 bytes) and 3 the empty zero.jpg.
    tess_test::MakeArchive(zip_, "zip",
                           {{"sub/", "", true},
                            {"sub/a.jpg", tess_test::NoiseBytes(5000, 1)},
                            {"sub/b.jpg", tess_test::NoiseBytes(300, 2)},
                            {"zero.jpg", ""}});
  }
  // Cached handles would otherwise survive into the next test and shift its size() and passes()
  // counts.
  void TearDown() override { CArchiveCache::Instance().CloseAll(); }

  std::string Item(const std::string& archive, const std::string& rest) const {
    return std::string(kArchivePrefix) + archive + ">" + rest;
  }
  // Only the first n bytes are meaningful; the buffer's capacity can be larger than what was read.
  static std::string Text(const ByteBuffer& b, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data.get()), n);
  }

  tess_test::TempDir dir_;
  std::string zip_;
};

// The capacities pin the growth: 300 bytes read into a 100-byte buffer leave capacity 1024, then
// 5000 bytes leave exactly 5001.
TEST_F(ArchiveClientTest, ReadsByIndexGrowingTheBuffer) {
  ByteBuffer buffer(100);
  size_t count = 0;
  ASSERT_TRUE(ReadArchiveItem(Item(zip_, "\\sub\\b.jpg>?<2"), buffer, count));
  EXPECT_EQ(buffer.capacity, 1024u);
  EXPECT_EQ(Text(buffer, count), tess_test::NoiseBytes(300, 2));
  ASSERT_TRUE(ReadArchiveItem(Item(zip_, "\\sub\\a.jpg>?<1"), buffer, count));
  EXPECT_EQ(buffer.capacity, 5001u);
  EXPECT_EQ(Text(buffer, count), tess_test::NoiseBytes(5000, 1));
  ASSERT_TRUE(ReadArchiveItem(Item(zip_, "\\zero.jpg>?<3"), buffer, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(ArchiveClientTest, IndexIsCheckedAgainstThePath) {
  ByteBuffer buffer;
  size_t count = 0;
  // A stale index (the archive was numbered differently) is found again by path.
  ASSERT_TRUE(ReadArchiveItem(Item(zip_, "\\SUB\\b.jpg>?<1"), buffer, count));
  EXPECT_EQ(count, 300u);
  // No path to check: the index stands; no digits read item 0 (a folder: nothing to read).
  ASSERT_TRUE(ReadArchiveItem(Item(zip_, ">?<1"), buffer, count));
  EXPECT_EQ(count, 5000u);
  EXPECT_TRUE(ReadArchiveItem(Item(zip_, "\\sub>?<"), buffer, count));
  EXPECT_EQ(count, 0u);

  const std::vector<std::string> refused = {
      "\\sub\\a.jpg",        // no index
      "\\sub\\a.jpg>?<-1",   // negative index
      "\\sub\\a.jpg>?<1x",   // junk behind the digits
      "\\nothere.jpg>?<1",   // index and path disagree, path unknown
      ">?<9",                // no such item
  };
  for (const std::string& rest : refused) {
    EXPECT_FALSE(ReadArchiveItem(Item(zip_, rest), buffer, count)) << rest;
  }
}

TEST_F(ArchiveClientTest, CacheKeepsOneHandlePerPathAndReadsInOrderInOnePass) {
  ByteBuffer buffer;
  size_t count = 0;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(ReadArchiveItem(Item(zip_, ">?<" + std::to_string(i)), buffer, count));
  }
  EXPECT_EQ(CArchiveCache::Instance().size(), 1u);
  // Three reads in ascending index order reuse one handle and add no pass beyond the listing and
  // the first cursor.
  EXPECT_EQ(CArchiveCache::Instance().passes(zip_), 2u);  // the listing and one cursor

  // Letter case is part of the key: a different spelling is a different archive (and file).
  std::string upper = zip_;
  upper.replace(upper.size() - 3, 3, "ZIP");
  // The upper-case copy does not exist yet, and the failed open adds no cache entry.
  EXPECT_FALSE(ReadArchiveItem(Item(upper, ">?<1"), buffer, count));
  EXPECT_EQ(CArchiveCache::Instance().size(), 1u);
  std::filesystem::copy_file(zip_, upper);
  EXPECT_TRUE(ReadArchiveItem(Item(upper, ">?<1"), buffer, count));
  EXPECT_EQ(CArchiveCache::Instance().size(), 2u);

  // The key given here is the prefix, the archive and the closing ">", with no item part; closing
  // it drops only that handle and its passes.
  CloseCachedArchive(std::string(kArchivePrefix) + zip_ + ">");
  EXPECT_EQ(CArchiveCache::Instance().size(), 1u);
  EXPECT_EQ(CArchiveCache::Instance().passes(zip_), 0u);
}

TEST_F(ArchiveClientTest, DamagedArchivesAreNotCached) {
  // The text begins like a zip header but holds no valid archive, so the open fails and nothing
  // stays cached.
  const auto bad = dir_.Write("bad.zip", "PK\3\4 this is not really a zip archive at all");
  ByteBuffer buffer;
  size_t count = 0;
  EXPECT_FALSE(ReadArchiveItem(Item(bad.string(), ">?<0"), buffer, count));
  EXPECT_EQ(CArchiveCache::Instance().size(), 0u);
}

struct Listed {
  std::string path;
  uint64_t size;
  bool has_time;
  bool folder;
  uint32_t index;
};

// Joins hi and lo into a 64-bit size; a present time must equal Unix second 1700000000 counted in
// 100-nanosecond ticks from 1601. Returning -1 at the 99th item stops the listing.
int Collect(void* context, const char* path, uint32_t lo, uint32_t hi, const ArchiveFileTime* t,
            bool folder, uint32_t index) {
  auto* out = static_cast<std::vector<Listed>*>(context);
  out->push_back({path, (uint64_t{hi} << 32) | lo, t != nullptr, folder, index});
  if (t) {
    EXPECT_EQ((uint64_t{t->high} << 32) | t->low, (1700000000ull + 11644473600ull) * 10000000ull);
  }
  return out->size() == 99 ? -1 : 0;
}

TEST_F(ArchiveClientTest, ListsItemsWithCutNamesAndStopsOnRequest) {
  // Worked cut: the name is 307 bytes of n plus three 3-byte characters; 311 bytes would end one
  // byte into the second character, so 310 remain.
  const std::string long_name = std::string(307, 'n') + "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5.jpg";
  std::vector<tess_test::ArchiveEntrySpec> many;
  many.push_back({long_name, "x"});
  many.push_back({std::string(311, 'a'), "x"});  // whole
  many.push_back({std::string(312, 'b'), "x"});  // one byte over: cut
  for (int i = 0; i < 120; ++i) many.push_back({"p" + std::to_string(i) + ".jpg", "y"});
  const auto file = dir_.path() / "many.tar";
  // libarchive's tar writer needs a UTF-8 locale for names beyond ASCII.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
  tess_test::MakeArchive(file, "tar", many);
  std::setlocale(LC_CTYPE, saved.c_str());

  CArchiveHandle handle;
  EXPECT_EQ(handle.ItemCount(), -1);
  ASSERT_EQ(handle.Open(file.string()), 0);
  // Three long names and 120 short ones give 123; before Open the count is -1.
  EXPECT_EQ(handle.ItemCount(), 123);
  std::vector<Listed> listed;
  EXPECT_EQ(handle.ListItems(&listed, Collect), -1);
  ASSERT_EQ(listed.size(), 99u);
  // 311 bytes would split the second CJK character: the cut falls before it.
  EXPECT_EQ(listed[0].path, long_name.substr(0, 310));
  EXPECT_EQ(listed[1].path, std::string(311, 'a'));
  EXPECT_EQ(listed[2].path, std::string(311, 'b'));
  EXPECT_EQ(listed[3].path, "p0.jpg");
  // p0.jpg follows the three long names at index 3, and its body "y" gives size 1.
  EXPECT_EQ(listed[3].index, 3u);
  EXPECT_EQ(listed[3].size, 1u);
  EXPECT_TRUE(listed[3].has_time);
}

}  // namespace
}  // namespace catalogue
