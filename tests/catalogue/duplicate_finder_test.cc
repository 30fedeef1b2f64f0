/*
 * Checks the duplicate finder at two levels. GroupDuplicateFiles takes candidates of path and size
 * and returns groups, each a first index and its members. FindDuplicateFiles works on files of one
 * size, with caller-owned order, status and digest arrays and a read buffer of
 * kDuplicateBufferSize. Contents come from Pattern: equal seeds give equal bytes, and the tests
 * use different seeds for files meant to differ. Files are written into a temporary folder.
 */
#include "catalogue/duplicate_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "dorovor/md5.h"
#include "support/temp_dir.h"

namespace {

// Fills size bytes from a linear congruential generator started from seed, taking the top byte of
// each new state.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

class DuplicateFinderTest : public ::testing::Test {
 protected:
  // Writes a file and lists it as a candidate; returns its index.
  uint32_t Add(const std::string& name, const std::string& bytes) {
    auto path = dir_.Write(name, bytes);
    files_.push_back({path.string(), bytes.size()});
    return uint32_t(files_.size() - 1);
  }
  // The groups as sets of names, independent of the order the finder chose.
  std::set<std::set<std::string>> Groups(const std::vector<DuplicateGroup>& groups) {
    std::set<std::set<std::string>> out;
    for (const auto& g : groups) {
      // first holds the group's first file and members holds the rest, so three copies make a
      // group with two members.
      std::set<std::string> names{std::filesystem::path(files_[g.first].path).filename()};
      for (uint32_t m : g.members) names.insert(std::filesystem::path(files_[m].path).filename());
      out.insert(names);
    }
    return out;
  }
  tess_test::TempDir dir_;
  std::vector<DuplicateCandidate> files_;
};

TEST_F(DuplicateFinderTest, ThreeCopiesAndAnOtherOfTheSameSize) {
  std::string pic = Pattern(5000, 1);
  Add("a", pic);
  Add("b", pic);
  Add("c", pic);
  Add("d", Pattern(5000, 2));
  Add("small", "x");
  auto groups = GroupDuplicateFiles(files_);
  ASSERT_EQ(groups.size(), 1u);
  // d has the same size but other bytes, and small differs in size, so only the three copies
  // group: one first and two members.
  EXPECT_EQ(groups[0].members.size(), 2u);
  EXPECT_EQ(Groups(groups), (std::set<std::set<std::string>>{{"a", "b", "c"}}));
}

TEST_F(DuplicateFinderTest, FilesThatDifferAnywhereAreNotDuplicates) {
  // Pairs go byte by byte; triples go by block digests, so each shape is tried both ways.
  std::string base = Pattern(100000, 3);
  std::string last = base, first = base;
  last.back() ^= 1;
  for (size_t i = 0; i < 4096; ++i) first[i] ^= 0x55;
  for (int copies : {1, 2}) {
    // In both rounds, last differs in its final byte and first in its first 4096 bytes. With one
    // base no two files match; with two, only the base copies form a group.
    files_.clear();
    for (int k = 0; k < copies; ++k) Add("base" + std::to_string(k), base);
    Add("last", last);
    Add("first", first);
    auto groups = Groups(GroupDuplicateFiles(files_));
    if (copies == 1) EXPECT_TRUE(groups.empty());
    else EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"base0", "base1"}}));
  }
}

TEST_F(DuplicateFinderTest, CopiesLongerThanSeveralBlocksAreFoundToTheEnd) {
  std::string pic = Pattern(100000, 4);  // blocks 0 to 3, block 4 lies past the end
  std::string near = pic;
  near[99999] ^= 1;  // differs only in the last block
  Add("p", pic);
  Add("q", pic);
  Add("r", pic);
  Add("s", near);
  Add("t", near);
  // near changes byte 99999, inside the short last block that starts at 98304, so the two groups
  // split only on that block.
  auto groups = Groups(GroupDuplicateFiles(files_));
  EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"p", "q", "r"}, {"s", "t"}}));
}

TEST_F(DuplicateFinderTest, EmptyUnreadableAndVanishedFilesAreNeverReported) {
  Add("e1", "");
  Add("e2", "");
  std::string pic = Pattern(2000, 5);
  Add("x", pic);
  Add("y", pic);
  Add("z", pic);
  std::filesystem::remove(files_.back().path);  // deleted between listing and comparing
  files_.push_back({"<direct@:=/nowhere.db>a\\b.jpg", 2000});  // inside a database: unreadable
  auto groups = Groups(GroupDuplicateFiles(files_));
  // The two empty files are not grouped, z is gone and the database path cannot be read, which
  // leaves x and y.
  EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"x", "y"}}));
}

TEST_F(DuplicateFinderTest, AFileReachedTwiceIsNeverItsOwnDuplicate) {
  // The same path twice, a hard link and a symbolic link are each the one file "a"; only "copy"
  // is a second file with the same bytes.
  const std::string pic = Pattern(3000, 10);
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::vector<const char*> others;  // besides "a": "a" again, "link", "sym", "copy"
    std::vector<std::string> want;    // the one group's names, first and members, sorted
  } cases[] = {
      {"the same path", {"a"}, {}},
      {"a hard link", {"link"}, {}},
      {"a symbolic link", {"sym"}, {}},
      {"all three", {"a", "link", "sym"}, {}},
      {"all three and a copy", {"a", "link", "copy", "sym"}, {"a", "copy"}},
      {"a copy reached twice", {"copy", "copy"}, {"a", "copy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_.clear();
    tess_test::TempDir dir;
    const fs::path a = dir.Write("a", pic);
    dir.Write("copy", pic);
    fs::create_hard_link(a, dir.path() / "link");
    fs::create_symlink(a, dir.path() / "sym");
    files_.push_back({a.string(), pic.size()});
    for (const char* other : c.others) files_.push_back({(dir.path() / other).string(), pic.size()});
    // Each round uses a fresh folder holding a, a copy, a hard link and a symbolic link to a. A
    // file reached by several paths counts once, so only the separate copy makes a group. Listing
    // the copy twice still gives one group of two names.
    std::vector<DuplicateGroup> groups = GroupDuplicateFiles(files_);
    std::vector<std::string> names;
    for (const DuplicateGroup& g : groups) {
      names.push_back(fs::path(files_[g.first].path).filename());
      for (uint32_t m : g.members) names.push_back(fs::path(files_[m].path).filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.want);
  }
}

TEST_F(DuplicateFinderTest, AStopRequestKeepsWhatWasFound) {
  Add("a1", "same-a");
  Add("a2", "same-a");
  std::atomic<bool> stop{true};
  // With the stop flag already set, no groups come back; once it is cleared, the same files give
  // their one group.
  EXPECT_TRUE(GroupDuplicateFiles(files_, &stop).empty());
  stop = false;
  EXPECT_EQ(GroupDuplicateFiles(files_, &stop).size(), 1u);
}

TEST(FindDuplicateFiles, OrderPutsEachGroupTogether) {
  tess_test::TempDir dir;
  std::string a = Pattern(40000, 6), b = Pattern(40000, 7);
  std::vector<std::string> names;
  const std::string contents[] = {a, b, a, b, a, Pattern(40000, 8)};
  for (size_t i = 0; i < std::size(contents); ++i)
    names.push_back(dir.Write("f" + std::to_string(i), contents[i]).string());
  std::vector<const char*> paths;
  for (auto& n : names) paths.push_back(n.c_str());
  uint32_t m = uint32_t(paths.size());
  std::vector<uint32_t> order(m);
  std::vector<uint8_t> status(m);
  auto digests = std::make_unique<uint8_t[][16]>(m);
  auto buffer = std::make_unique<uint8_t[]>(kDuplicateBufferSize);
  // All six files have size 40000. The call returns 0 and fills order, status and a digest for
  // each index.
  ASSERT_EQ(FindDuplicateFiles(paths.data(), 40000, m, order.data(), status.data(), digests.get(), buffer.get()), 0);
  std::map<uint32_t, std::set<uint32_t>> groups;
  uint32_t current = 0;
  // Rebuilds the groups by walking order. Each kDupFirst starts a group and the kDupMember entries
  // after it join that group, which relies on order placing members right after their first.
  for (uint32_t k = 0; k < m; ++k) {
    uint32_t f = order[k];
    if (status[f] == kDupFirst) groups[current = f].insert(f);
    else if (status[f] == kDupMember) groups[current].insert(f);
  }
  std::set<std::set<uint32_t>> found;
  for (auto& [_, g] : groups) found.insert(g);
  EXPECT_EQ(found, (std::set<std::set<uint32_t>>{{0, 2, 4}, {1, 3}}));
  // f5 has no copy, so it stays kDupNone.
  EXPECT_EQ(status[5], kDupNone);
}

TEST(FindDuplicateFiles, EachDigestIsOfTheLastBlockCompared) {
  // Blocks are 32768 bytes; a level with no bytes left is not read, so three copies end with the
  // digest of their last block.
  const struct {
    size_t size, last_block_start;
  } cases[] = {{32768, 0}, {32769, 32768}, {65536, 32768}, {65537, 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tess_test::TempDir dir;
    const std::string bytes = Pattern(c.size, 9);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) names.push_back(dir.Write("f" + std::to_string(i), bytes).string());
    const char* paths[] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    uint32_t order[3];
    uint8_t status[3];
    auto digests = std::make_unique<uint8_t[][16]>(3);
    auto buffer = std::make_unique<uint8_t[]>(kDuplicateBufferSize);
    ASSERT_EQ(FindDuplicateFiles(paths, c.size, 3, order, status, digests.get(), buffer.get()), 0);
    uint8_t want[16];
    // Each of the three digests must equal the MD5 of the bytes from the last block start to the
    // end, and two of the three files are members.
    MD5Digest(bytes.data() + c.last_block_start, c.size - c.last_block_start, want);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(digests[i], want, 16), 0) << i;
    EXPECT_EQ(std::count(status, status + 3, kDupMember), 2);
  }
}

}  // namespace
