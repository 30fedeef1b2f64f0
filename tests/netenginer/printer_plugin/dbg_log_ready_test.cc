/*
 * Tests DbgLog with the recording printer plug-in loaded from the test program's folder. It covers
 * the plug-in's init arguments, which levels reach its dbg entry and what that returns, engine
 * lines routed through UIPrinter, and how long texts are cut. The plug-in keeps calls across
 * tests, so each test looks only at the calls added since its fixture was built.
 */
#include <gtest/gtest.h>

#include <string>

#include "netenginer/dbg_log.h"
#include "netenginer/net_log.h"
#include "netenginer/printer_plugin/recording.h"

namespace {

using printer_test::Calls;

class DbgLogTest : public testing::Test {
 protected:
  // Number of plug-in calls already recorded when this test's fixture was created.
  std::size_t before_ = Calls().size();
  std::vector<printer_test::Call> Added() {
    auto all = Calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
  }
};

TEST_F(DbgLogTest, ThePluginIsLoadedFromTheProgramFolderAndInitialised) {
  ASSERT_NE(printer_test::Plugin(), nullptr);
  EXPECT_TRUE(DbgLog_Ready());
  int a = 0, b = 0;
  printer_test::InitArgs(&a, &b);
  // The plug-in's init entry received -1 and 1.
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 1);
}

TEST_F(DbgLogTest, LevelsUpToNineReachThePluginWithItsResult) {
  // Level 10 is dropped and returns -1; level 9 is formatted printf-style and passed on.
  EXPECT_EQ(DbgLog(10, "dropped %d", 10), -1);
  const int r = DbgLog(9, "kept %d %s", 9, "x");
  auto added = Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].text, "kept 9 x");
  // The four integer arguments the plug-in received were 0, 0, 7 and 0.
  EXPECT_EQ((std::vector<int>(added[0].args, added[0].args + 4)), (std::vector<int>{0, 0, 7, 0}));
  // The plug-in returns 1000 plus its call count, and DbgLog passes that value back.
  EXPECT_EQ(r, 1000 + static_cast<int>(before_) + 1);
}

TEST_F(DbgLogTest, EngineLinesReachThePluginThroughTheUIPrinterUnformatted) {
  NetLog_Enable(1);
  NetLog_SetLevel(2);
  qorNetPrinter::instance()->setSink(UIPrinter::instance());
  // The percent signs arrive as literal text, so the engine line is not used as a format; the
  // level-3 line is not built at level 2.
  NETLOG(2, "100% of %s and %n " << 5);
  NETLOG(3, "not built");
  qorNetPrinter::instance()->setSink(nullptr);
  NetLog_Enable(0);
  auto added = Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].text, "100% of %s and %n 5");
}

TEST_F(DbgLogTest, LongTextsAreCutAtACharacterBoundaryInsideTheBuffer) {
  struct Case {
    std::string prefix;  // filler before a 3-byte character that crosses byte 1023
    std::size_t expect;
  };
  const std::string wide = "\xE4\xB8\xAD";  // one CJK character
  // At most 1023 bytes are kept. A 3-byte character that would not end by byte 1022 is dropped
  // whole, so 1021 filler bytes give 1021, while 1020 filler bytes let it fit and give 1023.
  const Case cases[] = {
      {std::string(1021, 'a'), 1021},  // the character would need bytes 1021..1023
      {std::string(1020, 'a'), 1023},  // it ends exactly at byte 1022
      {std::string(1030, 'a'), 1023},  // plain text cut at 1023
  };
  for (const auto& c : cases) {
    const std::string text = c.prefix + wide + "tail";
    DbgLog(1, "%s", text.c_str());
    auto added = Added();
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back().text.size(), c.expect);
    EXPECT_EQ(added.back().text, text.substr(0, c.expect));
  }
}

}  // namespace
