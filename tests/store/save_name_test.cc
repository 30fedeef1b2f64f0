#include "store/save_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/thread_rand.h"

namespace {

TEST(SaveName, FreshProcessStartsAtSerial62AndWithoutSaveFolder) {
  // The state is process-wide, so its start is checked in a child that runs the test program
  // afresh (not a fork, which would inherit what earlier tests of this process did).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fresh_start = [] {
    std::string name = "untouched";
    std::string folder = "untouched";
    bool refused = MakeSaveName("abc.jpg", name, folder) == nullptr && name == "untouched";
    int a = NextJobSerial();
    int b = NextJobSerial();
    std::exit(refused && a == 62 && b == 63 ? 0 : 1);
  };
  EXPECT_EXIT(fresh_start(), testing::ExitedWithCode(0), "");
}

TEST(SaveName, NameIsTimeHashRandomAndExtension) {
  EXPECT_EQ(SaveNameHash("abc.jpg"), 41452776);
  SetSaveFolder("/downloads/site/1");
  std::string name, folder;
  ASSERT_NE(MakeSaveName("abc.jpg", name, folder), nullptr);
  ASSERT_EQ(name.size(), 34u) << name;
  for (size_t i : {0u, 9u, 20u, 29u}) EXPECT_TRUE(isdigit(name[i])) << name;
  EXPECT_EQ(name.substr(10, 10), "_41452776_") << name;
  EXPECT_EQ(name.substr(30), ".jpg");
  EXPECT_EQ(folder, "/downloads/site/1");
  // Long texts wrap the 32-bit product and bytes above 0x7F count as negative; the hash stays
  // a non-negative number of at most eight digits.
  std::string url = "http://example.test/" + std::string(500, '\xe5') + "/p.png";
  int32_t h = SaveNameHash(url.c_str());
  EXPECT_GE(h, 0);
  EXPECT_LT(h, 0x3FFFFFB);
}

// The suffix is the last path segment's, never the host's, port's, query's or fragment's,
// unless the caller names the one the file is stored under.
TEST(SaveName, SuffixComesFromThePathOrFromTheCaller) {
  SetSaveFolder("/d");
  struct Case {
    const char* source;
    const char* given;
    const char* suffix;  // null: refused
  } const cases[] = {
      {"http://h.test/a/b.jpeg", "", ".jpeg"},
      {"http://h.test/a/b.jpg?w=1.5&x=/../../etc", "", ".jpg"},
      {"http://h.test/a/b.gif#frag.x/y", "", ".gif"},
      {"abc.jpg", "", ".jpg"},
      {"C:\\pics\\a.png", "", ".png"},
      {"http://h.test/a/b", "", nullptr},  // only the host has a "."
      {"http://127.0.0.1:18300/media/98431", "", nullptr},
      {"http://127.0.0.1:18300/media/98431", ".jpg", ".jpg"},
      {"http://h.test/photo.jpg", ".webp", ".webp"},
      {"http://h.test/a.b/c", "", nullptr},
      {"http://h.test/..\\..\\x", "", nullptr},
      {"http://h/x/../../y", "", nullptr},
      {"http://h/x/..", "", nullptr},          // a "." with nothing behind it is no suffix
      {"http://h/a.123456789012345", "", ".123456789012345"},  // 16 bytes with the "."
      {"http://h/a.1234567890123456", "", nullptr},            // 17
      {"http://h/a.b", ".1234567890123456", nullptr},
      {"/etc/passwd", "", nullptr},
      {"noextension", "", nullptr},
      {"http://h/?a.b", "", nullptr},  // the only "." is in the query
      {"http://127.0.0.1:18300", "", nullptr},  // a host alone has no path
  };
  for (const Case& c : cases) {
    std::string name, folder;
    const char* got = MakeSaveName(c.source, name, folder, c.given);
    if (!c.suffix) {
      EXPECT_EQ(got, nullptr) << c.source << " " << name;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.source;
    EXPECT_EQ(name.substr(30), c.suffix) << c.source;
    EXPECT_LE(name.size(), kSaveNameLongest);
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
  }
  std::string name, folder;
  EXPECT_EQ(MakeSaveName(nullptr, name, folder, ".jpg"), nullptr);
}

TEST(SaveName, CountRestartsWithEachSaveFolder) {
  SetSaveFolder("/d/1");
  std::string name, folder;
  for (int i = 0; i < 3; ++i) MakeSaveName("x.png", name, folder);
  EXPECT_EQ(SaveNameCount(), 3u);
  SetSaveFolder("/d/2");
  EXPECT_EQ(SaveNameCount(), 0u);
}

TEST(SaveName, SerialsAreUniqueAcrossThreads) {
  std::vector<std::vector<int>> got(4);
  std::vector<std::thread> threads;
  for (auto& list : got)
    threads.emplace_back([&list] {
      for (int i = 0; i < 200; ++i) list.push_back(NextJobSerial());
    });
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (auto& list : got) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 800u);
}

TEST(ThreadRand, SameSeedRepeatsOnEachThreadIndependently) {
  ThreadRand_Seed(1234);
  int first = ThreadRand_Next();
  int second = ThreadRand_Next();
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 32767);
  int other = -1;
  std::thread([&other] {
    ThreadRand_Seed(1234);
    other = ThreadRand_Next();
  }).join();
  EXPECT_EQ(other, first);
  ThreadRand_Seed(1234);
  EXPECT_EQ(ThreadRand_Next(), first);
  EXPECT_EQ(ThreadRand_Next(), second);
  ThreadRand_Seed(1);
  EXPECT_EQ(ThreadRand_Next(), 41);  // the C runtime's first value after srand(1)
}

}  // namespace
