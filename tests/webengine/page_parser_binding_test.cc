/*
 * Tests the binding that loads the parser plug-in from the program folder and forwards link
 * picking and locked pattern matching to it. Each test ships a built library under kParserLibrary,
 * loads it through the qorParser singleton, then calls Parser_Picker or Parser_MatchLocked. The
 * fixture unloads the singleton before and after each test, so no test sees another's library.
 * With no parser loaded, picking gives no links and matching gives a negative result.
 */
#include "webengine/page_parser_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/app_folders.h"
#include "webengine/engine_folders.h"
#include "webengine/plugin_lists.h"

namespace {

namespace fs = std::filesystem;

// Copies a built plug-in into the test's program folder under `name`.
void Ship(const char* built, const char* name) {
  fs::copy_file(built, fs::path(ProgramFolder()) / name, fs::copy_options::overwrite_existing);
}

// Parser_Picker takes the page, the base address and the output list's view as integers. The last
// argument is the caller's bound; with 0, the 50000-link page still gives all 50000 links.
std::vector<std::string> PickLinks(const char* html, const char* base) {
  PluginStrList out;
  Parser_Picker(reinterpret_cast<intptr_t>(html), TESS_PICK_LINKS, reinterpret_cast<intptr_t>(base),
                reinterpret_cast<intptr_t>(out.view()), 0);
  return out.items();
}

// Each test starts from an unloaded binding over its own program folder.
class ParserBinding : public ::testing::Test {
 protected:
  // create() makes the singleton exist before the test calls instance(), and unload() starts every
  // test with no library loaded.
  void SetUp() override { qorParser::create()->unload(); }
  void TearDown() override { qorParser::instance()->unload(); }
  tess_test::EngineFolders folders_;
};

TEST_F(ParserBinding, TheShippedParserPicksAndMatchesUnderTheLock) {
  Ship(TESS_TEST_PARSER, kParserLibrary);
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  EXPECT_EQ(PickLinks("<a href='b.html'>b</a>", "http://h.test/a/"),
            std::vector<std::string>{"http://h.test/a/b.html"});
  const TessPattern patterns[] = {{"*/x/*", 128}};
  // One pattern list holding the single pattern, followed by two empty lists.
  TessPatternSet set{{{patterns, 1}, {}, {}}};
  // The address under /x/ matches and gives 0; the one under /y/ matches nothing and gives a
  // negative value.
  EXPECT_EQ(Parser_MatchLocked(&set, "http://h.test/x/1.jpg"), 0);
  EXPECT_LT(Parser_MatchLocked(&set, "http://h.test/y/1.jpg"), 0);
}

// A gallery page gives every one of its links, and a caller's bound holds.
TEST_F(ParserBinding, APageGivesAllItsLinksUpToTheCallersBound) {
  Ship(TESS_TEST_PARSER, kParserLibrary);
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  std::string page = "<html><body>";
  // 50000 links is far more than any small fixed buffer holds, so a bound that cut the list short
  // would show up in the size check.
  for (int i = 0; i < 50000; ++i) page += "<a href='p/" + std::to_string(i) + ".jpg'>" + std::to_string(i) + "</a>\n";
  page += "</body></html>";
  const std::vector<std::string> links = PickLinks(page.c_str(), "http://h.test/");
  ASSERT_EQ(links.size(), 50000u);
  EXPECT_EQ(links.front(), "http://h.test/p/0.jpg");
  EXPECT_EQ(links.back(), "http://h.test/p/49999.jpg");
  PluginStrList bounded;
  Parser_Picker(reinterpret_cast<intptr_t>(page.c_str()), TESS_PICK_LINKS, reinterpret_cast<intptr_t>("http://h.test/"),
                reinterpret_cast<intptr_t>(bounded.view()), 30000);
  EXPECT_EQ(bounded.items().size(), 30000u);
}

// The Content-Type of the page being parsed reaches the parser when a site module picks from
// that page's text, and from no other text, nor once the page is done.
TEST_F(ParserBinding, ThePageInScopeIsReadWithItsResponsesCharset) {
  Ship(TESS_TEST_PARSER, kParserLibrary);
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  const std::string page = "<a href='\xB7\xE7.jpg'>x</a>";  // "风" in GBK
  const std::string copy = page;
  const std::vector<std::string> as_gbk{"http://h.test/%E9%A3%8E.jpg"};
  const std::vector<std::string> as_latin1{"http://h.test/%C2%B7%C3%A7.jpg"};
  {
    // The scope ties the charset to this pointer. The copy has the same bytes at another address,
    // so it is still read as Latin-1.
    ParserPageScope scope(page.c_str(), "text/html; charset=GBK");
    EXPECT_EQ(PickLinks(page.c_str(), "http://h.test/"), as_gbk);
    EXPECT_EQ(PickLinks(copy.c_str(), "http://h.test/"), as_latin1);
  }
  // Once the scope has ended, the same pointer falls back to Latin-1.
  EXPECT_EQ(PickLinks(page.c_str(), "http://h.test/"), as_latin1);
  {
    ParserPageScope scope(page.c_str(), nullptr);
    EXPECT_EQ(PickLinks(page.c_str(), "http://h.test/"), as_latin1);
  }
}

TEST_F(ParserBinding, WithoutAParserThePickerAndMatcherDoNothing) {
  EXPECT_FALSE(qorParser::instance()->load(kParserLibrary));
  EXPECT_FALSE(qorParser::instance()->loaded());
  EXPECT_TRUE(PickLinks("<a href='b.html'>b</a>", "http://h.test/").empty());
  TessPatternSet set{};
  EXPECT_LT(Parser_MatchLocked(&set, "http://h.test/"), 0);
  // A name that climbs out of the program folder is refused, even though the load would fail
  // anyway.
  EXPECT_FALSE(qorParser::instance()->load("../Parser.so")) << "names stay in the program folder";
}

TEST_F(ParserBinding, ALibraryLackingAnOperationCountsAsMissing) {
  Ship(TESS_TEST_FAKE_PARSER_LACKING, kParserLibrary);
  EXPECT_FALSE(qorParser::instance()->load(kParserLibrary));
  EXPECT_FALSE(qorParser::instance()->loaded());
}

TEST_F(ParserBinding, LoadingTwiceSetsTheParserUpOnce) {
  Ship(TESS_TEST_FAKE_PARSER, kParserLibrary);
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  std::string path = (fs::path(ProgramFolder()) / kParserLibrary).string();
  // RTLD_NOLOAD returns the handle the binding already holds, without loading the library a second
  // time, so the fake's init counter can be read.
  void* same = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(same, nullptr);
  auto calls = reinterpret_cast<int (*)()>(dlsym(same, "fake_parser_init_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  dlclose(same);
}

}  // namespace
