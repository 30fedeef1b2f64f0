#include "webengine/entry_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/text_file.h"
#include "webengine/engine_folders.h"
#include "webengine/engine_paths.h"

namespace {

using tess_test::EngineFolders;
using tess_test::TempDir;

UrlRule PatternRule() {
  UrlRule rule{};
  rule.count = 2;
  rule.width[0] = 2;
  rule.width[1] = 8;
  rule.start[0] = 10;  // stored as the byte 0x0A
  rule.end[0] = 26;    // 0x1A: must not end the read
  rule.start[1] = 'a';
  rule.end[1] = 'c';
  rule.flags[1] = 1;
  rule.magic_length = -1;
  std::strcpy(rule.pattern, "http://pics.example/(1*)/(2*).jpg");
  rule.current[0] = 99;  // the generator's state is not stored
  return rule;
}

uint32_t Be(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}
uint32_t Le(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// letter, "-", ten digits, "-", eight digits, ".cmm"
bool HasEntryShape(const std::string& name) {
  if (name.size() != 25 || !std::strchr("wbrupf", name[0]) || name[1] != '-' || name[12] != '-') return false;
  for (size_t i : {2, 13})
    for (size_t j = i; j < i + (i == 2 ? 10 : 8); ++j)
      if (!std::isdigit(static_cast<unsigned char>(name[j]))) return false;
  return name.substr(21) == ".cmm";
}

TEST(EntryFileTest, NamesStartWithTheKindLetterAndHaveTheFixedShape) {
  char a[kEntryNameBytes], b[kEntryNameBytes];
  ASSERT_TRUE(EntryFileName(TASKKIND_FORUM, "http://bbs.example/t", a));
  ASSERT_TRUE(EntryFileName(TASKKIND_FOLDER, "/home/u/pics", b));
  EXPECT_EQ(a[0], 'b');
  EXPECT_EQ(b[0], 'f');
  EXPECT_TRUE(HasEntryShape(a)) << a;
  EXPECT_TRUE(HasEntryShape(b)) << b;
  EXPECT_EQ(std::string(EntryFileName(TASKKIND_WEB, "ab", a)).substr(13), "00012417.cmm");
  EXPECT_EQ(EntryFileName(TASKKIND_LOGIN, "x", a), nullptr);
  EXPECT_EQ(EntryFileName(6, "x", a), nullptr);
}

TEST(EntryFileTest, PatternRuleBlockHasItsExactBytes) {
  const std::string block = EncodeUrlRuleBlock(PatternRule());
  ASSERT_EQ(block.size(), kRuleBlockBytesPattern);
  EXPECT_EQ(Be(block, 0), 0x7F834ECAu);
  EXPECT_EQ(Be(block, 4), 0x879AB489u);
  EXPECT_EQ(Be(block, 8), 0u);
  EXPECT_EQ(Be(block, 12), 2u);
  EXPECT_EQ(Be(block, 16), 0xFFFFFFFFu);
  EXPECT_EQ(Le(block, 20), 2u);
  EXPECT_EQ(Le(block, 24), 8u);
  EXPECT_EQ(Le(block, 40), 10u);
  EXPECT_EQ(Le(block, 44), uint32_t('a'));
  EXPECT_EQ(Le(block, 60), 26u);
  EXPECT_EQ(Le(block, 84), 1u);
  EXPECT_EQ(block.substr(100, 34), std::string("http://pics.example/(1*)/(2*).jpg") + '\0');
  EXPECT_EQ(block.back(), '\0');
}

TEST(EntryFileTest, RuleFilesRoundTripThroughTheTextForm) {
  EngineFolders folders;
  ASSERT_TRUE(folders.ok());
  const UrlRule rule = PatternRule();
  TaskPayload block;
  block.rule = rule;
  std::string contents;
  ASSERT_TRUE(EntryFileContents(TASKKIND_RULE, "ignored", &block, &contents));
  const std::string path = (folders.history() / "r-1.cmm").string();
  ASSERT_TRUE(WriteTextModeFile(path, contents));
  const std::string stored = TempDir::Read(path);
  EXPECT_EQ(stored.size(), kRuleBlockBytesPattern + 1);  // the one 0x0A became 0D 0A
  EXPECT_EQ(stored.substr(40, 3), std::string("\r\n\0", 3));

  UrlRule back;
  ASSERT_TRUE(ReadUrlRuleFile(path, &back));
  EXPECT_EQ(back.count, 2u);
  EXPECT_EQ(back.start[0], 10);
  EXPECT_EQ(back.end[0], 26);
  EXPECT_EQ(back.end[1], 'c');
  EXPECT_EQ(back.flags[1], 1u);
  EXPECT_EQ(back.magic_length, -1);
  EXPECT_STREQ(back.pattern, rule.pattern);
  EXPECT_EQ(back.current[0], 0);
}

TEST(EntryFileTest, ListRuleBlockIsShortAndItsStarPathLiesInTheHistory) {
  EngineFolders folders;
  ASSERT_TRUE(folders.ok());
  UrlRule rule{};
  rule.mode = kRuleModeList;
  rule.count = 3;  // not stored in this mode
  std::strcpy(rule.pattern, "file://*\\urls.txt");
  const std::string block = EncodeUrlRuleBlock(rule);
  ASSERT_EQ(block.size(), kRuleBlockBytesList);
  EXPECT_EQ(block.substr(12, 17), "file://*\\urls.txt");
  const std::string path = (folders.history() / "r-2.cmm").string();
  ASSERT_TRUE(WriteTextModeFile(path, block));
  UrlRule back;
  ASSERT_TRUE(ReadUrlRuleFile(path, &back));
  EXPECT_EQ(back.mode, kRuleModeList);
  EXPECT_EQ(back.count, 0u);
  EXPECT_EQ(std::string(back.pattern), "file://" + (folders.history() / "urls.txt").string());
}

TEST(EntryFileTest, BrokenRuleFilesAreRefused) {
  EngineFolders folders;
  ASSERT_TRUE(folders.ok());
  const std::string good = EncodeUrlRuleBlock(PatternRule());
  UrlRule list{};
  list.mode = kRuleModeList;
  std::strcpy(list.pattern, "http://not-a-list");
  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"wrong magic", std::string("\x7F\x83\x4E\xCB", 4) + good.substr(4)},
      {"cut in the ranges", TextModeEncode(good.substr(0, 50))},
      {"cut in the pattern", TextModeEncode(good.substr(0, 200))},
      {"list without file://", TextModeEncode(EncodeUrlRuleBlock(list))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.Write("r.cmm", c.stored);
    UrlRule back;
    std::memset(&back, 0x77, sizeof back);
    EXPECT_FALSE(ReadUrlRuleFile(path.string(), &back));
    if (!c.stored.empty()) {
      EXPECT_EQ(back.current[0], 0);  // what was read, never stale bytes
    }
  }
  UrlRule back;
  EXPECT_FALSE(ReadUrlRuleFile((folders.history() / "none.cmm").string(), &back));
  EXPECT_FALSE(DecodeUrlRuleBlock(std::string("\x7F\x83\x4E\xCA\x87\x9A\xB4\x00", 8), &back));
  EXPECT_EQ(back.magic_length, -1);
  EXPECT_EQ(back.mode, 0u);
}

TEST(EntryFileTest, ContentsByKind) {
  TaskPayload forum{};
  std::strcpy(reinterpret_cast<char*>(forum.bytes + 92), "<p>html</p>");
  std::string out;
  ASSERT_TRUE(EntryFileContents(TASKKIND_WEB, "http://a/", nullptr, &out));
  EXPECT_EQ(out, "http://a/");
  ASSERT_TRUE(EntryFileContents(TASKKIND_FORUM, "http://b/", &forum, &out));
  EXPECT_EQ(out, "http://b/<><p>html</p>");
  EXPECT_FALSE(EntryFileContents(TASKKIND_LOGIN, "u", nullptr, &out));
  EXPECT_FALSE(EntryFileContents(TASKKIND_RULE, "r", nullptr, &out));
}

TEST(EnginePathsTest, DisplayNames) {
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {"http://www.pics.example/gallery/index.html", "www.pics.example"},
      {"HTTP://host.example", "host.example"},
      {"http://host.example\\x/y", "host.example"},
      {"C:\\pictures\\cats", "cats"},
      {"C:\\", "C"},
      {"/home/u/pictures/cats", "cats"},
      {"/home/u/pictures/cats//", "cats"},
      {"/", "/"},
      {"plain words", "plain words"},
      {"https://host.example/a/b.html", "host.example"},
      {"HTTPS://host.example:8443/", "host.example:8443"},
      {"http://[::1]:18304/", "[::1]:18304"},
      {"httpx://host.example/a/b.html", "b.html"},
      {"http://" + std::string(60, 'h') + "/", std::string(45, 'h')},
      // a login written into the address never reaches the name (a label, a folder on disk)
      {"http://ann:s3cret@www.pics.example/gallery/", "www.pics.example"},
      {"HTTP://ann:s3cret@host.example\\x", "host.example"},
      {"https://ann:s3cret@host.example", "host.example"},
      {"https://host.example/a@b.html", "host.example"},
      {"mail me@home", "mail me@home"},
      // a cut never splits a character: 44 bytes and a two-byte character
      {"/" + std::string(44, 'a') + "\xC3\xA9", std::string(44, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayNameOfEntry(c.text.c_str()), c.name) << c.text;
}

TEST(EnginePathsTest, EnginePathsStayInTheirFolders) {
  EngineFolders folders;
  ASSERT_TRUE(folders.ok());
  std::string path;
  ASSERT_TRUE(ResolveEnginePath("*\\datacache", &path));
  EXPECT_EQ(path, HistoryFolder() + "/datacache");
  ASSERT_TRUE(ResolveEnginePath("module\\w-site.xml", &path));
  EXPECT_EQ(path, ProgramFolder() + "/module/w-site.xml");
  for (const char* bad : {"", "*", "/etc/passwd", "*\\..\\..\\x", "module/../../x", "C:\\x", ".."}) {
    path = "kept";
    EXPECT_FALSE(ResolveEnginePath(bad, &path)) << bad;
    EXPECT_EQ(path, "kept");
  }
}

TEST(EnginePathsTest, ResultFolderNamesAreOneSafeComponent) {
  struct Case {
    std::string host;
    bool ok;
    std::string name;
  } cases[] = {
      {"[www.pics.example]", true, "[www.pics.example]"},
      {"[a\\..\\..\\x]", true, "[a_.._.._x]"},
      {"../up", true, ".._up"},
      {std::string("a\0b", 3), true, "a_b"},
      {"", false, ""},
      {".", false, ""},
      {"..", false, ""},
  };
  for (const Case& c : cases) {
    std::string name = "kept";
    EXPECT_EQ(ResultFolderName(c.host, &name), c.ok) << c.host;
    EXPECT_EQ(name, c.ok ? c.name : "kept") << c.host;
  }
}

}  // namespace
