/*
 * Checks string helpers for joining paths, matching extensions, escaping lists and joining words
 * with commas. It also checks that names and paths are shortened to a byte limit without splitting
 * a UTF-8 character. Several helpers return either their argument itself or text they hold, so the
 * tests compare pointers as well as text.
 */
#include "platform/os/shell_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// True when `s` is well-formed UTF-8 (no character split by a cut).
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one, 110xxxxx two, 1110xxxx three, 11110xxx four;
    // a stray continuation byte fails. For 相 the lead is 0xE7, and 0xE7 >> 4 is 14, so three
    // bytes.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(PathJoin, JoinsAgainWithoutDisturbingTheEarlierResult) {
  const char* first = PathJoin("/data", "vmgr");
  EXPECT_STREQ(first, "/data/vmgr");
  // "/data/vmgr" has 10 bytes, so index 11 is a second NUL that ends the list.
  EXPECT_EQ(first[11], '\0');  // a one-entry zero-separated list
  const char* second = PathJoin(first, "group");
  // Each call gives a new buffer, so an earlier result can be passed in and still reads the same.
  EXPECT_NE(second, first);
  EXPECT_STREQ(second, "/data/vmgr/group");
  EXPECT_STREQ(first, "/data/vmgr");
  const char* third = PathJoin(second, "x.snap");
  EXPECT_STREQ(third, "/data/vmgr/group/x.snap");
  EXPECT_STREQ(second, "/data/vmgr/group");

  EXPECT_STREQ(PathJoin("/", "home"), "/home");
  EXPECT_STREQ(PathJoin("/data/", "a"), "/data/a");
  std::string deep(3000, 'd');
  EXPECT_EQ(std::string(PathJoin(("/" + deep).c_str(), "name.jpg")), "/" + deep + "/name.jpg");
}

TEST(HasExtension, ComparesTheLastCharactersIgnoringCase) {
  EXPECT_TRUE(HasExtension("a.XML", ".xml"));
  EXPECT_TRUE(IsXmlFile("site.Xml"));
  EXPECT_FALSE(IsXmlFile(".xml"));
  EXPECT_FALSE(IsXmlFile("a.xmlx"));
  EXPECT_TRUE(IsCmmFile("P-1234567890-12345678.CMM"));
  EXPECT_FALSE(IsCmmFile("cmm"));
}

// n = 20 allows 19 bytes: 13 + "~" + ".jpeg". Without the extension, the last character follows
// the tilde; an extension too long for the room falls back to that form. In the three-byte case,
// four characters fill 12 of 13 bytes and a space fills the last.
TEST(ShortenName, KeepsNamesThatFitAndCutsTheRest) {
  const struct {
    const char* name;
    int n;
    bool keep_ext;
    const char* want;
  } cases[] = {
      {"short.jpg", 20, true, "short.jpg"},
      {"abcdefghijklmnopqrst.jpeg", 20, true, "abcdefghijklm~.jpeg"},
      {"abcdefghijklmnopqrst.jpeg", 20, false, "abcdefghijklmnopq~g"},
      {"abcdefghijklmnopqrst.jpegx", 20, true, "abcdefghijklmnopq~x"},   // extension too long
      {"abcdefgh.jpg", 7, true, "a~.jpg"},
      {"abcdefgh.jpg", 6, true, "abc~g"},  // the "." stands too early for the limit
      {"相册相册相册相册相册.jpeg", 20, true, "相册相册 ~.jpeg"},  // three-byte characters
      {"abcdefghijkl相册.jpeg", 20, true, "abcdefghijkl ~.jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ShortenName(c.name, c.n, c.keep_ext), c.want);
  }
  const char* fits = "short.jpg";
  EXPECT_EQ(ShortenName(fits, 20, true), fits);
  std::string long_name(300, 'n');
  // A limit above 128 is taken as 128, so 300 bytes become 127.
  EXPECT_EQ(std::strlen(ShortenName(long_name.c_str(), 500, false)), 127u);  // n counts as 128
}

TEST(ShortenName, NeverSplitsACharacterNorExceedsTheLimit) {
  const char* pieces[] = {"a", "Z", "é", "相", "\U0001F600", ".", " "};
  std::mt19937 rng(11);
  // Random mixes of one- to four-byte pieces against limits 1 to 60; seed 11 keeps runs
  // repeatable.
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    int parts = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) name += pieces[rng() % 7];
    int n = 1 + static_cast<int>(rng() % 60);
    std::string got = ShortenName(name.c_str(), n, rng() % 2);
    ASSERT_LE(got.size(), static_cast<size_t>(n)) << name << " n=" << n;
    ASSERT_TRUE(IsUtf8(got)) << name << " n=" << n;
  }
}

TEST(ShortenPath, KeepsShortOrUncuttablePathsAndShortensTheRest) {
  EXPECT_EQ(ShortenPath(nullptr), nullptr);
  EXPECT_EQ(ShortenPath(""), nullptr);
  const char* short_path = "/home/user/Pictures/2024/summer";
  EXPECT_EQ(ShortenPath(short_path), short_path);
  std::string last50 = "/home/a/" + std::string(50, 'x');  // 58 bytes, last component 50
  // 58 bytes, but the 50-byte last component keeps the path whole.
  EXPECT_EQ(ShortenPath(last50.c_str()), last50.c_str());
  std::string no_sep(60, 'y');
  EXPECT_EQ(ShortenPath(no_sep.c_str()), no_sep.c_str());
  std::string below = "/" + std::string(10, 'a') + "/" + std::string(35, 'b');  // 47 bytes
  EXPECT_EQ(ShortenPath(below.c_str()), below.c_str());
  std::string at = "/" + std::string(10, 'a') + "/" + std::string(36, 'b');  // 48 bytes
  // 47 bytes stay; 48 lose their leading components to "…", which is three bytes in UTF-8.
  EXPECT_STREQ(ShortenPath(at.c_str()), ("\u2026/" + std::string(36, 'b')).c_str());

  std::string path = "/home/user/Pictures/holidays/2024/summer/beach/day-one/best";
  EXPECT_STREQ(ShortenPath(path.c_str()), "\u2026/holidays/2024/summer/beach/day-one/best");
  std::string deep = "/" + std::string(40, 'p') + "/" + std::string(40, 'q');
  EXPECT_STREQ(ShortenPath(deep.c_str()), ("\u2026/" + std::string(40, 'q')).c_str());
}

TEST(UnescapeZeroList, TurnsBackslashZeroIntoSeparators) {
  const char* list = UnescapeZeroList("Pictures\\0*.jpg;*.png\\0All\\0*\\0");
  const char want[] = "Pictures\0*.jpg;*.png\0All\0*\0\0";
  // sizeof want includes the string's own NUL, so the list ends with two NULs.
  EXPECT_EQ(std::memcmp(list, want, sizeof want), 0);
  std::string many;
  // 40 pieces of 10 bytes make 400 bytes of input and 80 entries, all of which must come back.
  for (int k = 0; k < 40; ++k) many += "Type\\0*.t\\0";  // far beyond 128 bytes
  const char* p = UnescapeZeroList(many.c_str());
  int entries = 0;
  for (; *p; p += std::strlen(p) + 1) ++entries;
  EXPECT_EQ(entries, 80);
}

TEST(BlanksToCommas, JoinsWordsWithSingleCommas) {
  const struct {
    const char* text;
    const char* want;  // null: nothing written
  } cases[] = {
      {"  red   green  ", "red,green"},
      {"one", "one"},
      {"\tcat \t dog", "cat,dog"},
      {"    ", nullptr},
      {"", nullptr},
  };
  // Blanks or nothing write nothing and return null, leaving out as it was.
  for (const auto& c : cases) {
    char out[32];
    std::strcpy(out, "untouched");
    char* end = BlanksToCommas(out, sizeof out, c.text);
    if (!c.want) {
      EXPECT_EQ(end, nullptr) << c.text;
      EXPECT_STREQ(out, "untouched");
    } else {
      ASSERT_NE(end, nullptr) << c.text;
      EXPECT_STREQ(out, c.want);
      EXPECT_EQ(end, out + std::strlen(c.want));
    }
  }
  char small[9] = "keep";
  // "red,green" plus its NUL need 10 bytes and the buffer has 9.
  EXPECT_EQ(BlanksToCommas(small, sizeof small, " red green "), nullptr);  // needs 10 bytes
  EXPECT_STREQ(small, "keep");
}

}  // namespace
