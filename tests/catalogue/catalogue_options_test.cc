/*
 * Checks that the spec readers turn the views' key=(values) strings into SearchSpec, SortSpec,
 * RenameRule, ExportSpec and ReportSpec values. It also checks that the writers produce text the
 * readers turn back into an equal value, or return false when a value could not survive that trip.
 * SetUp pins TZ to UTC so the dates in time ranges are fixed instants.
 */
#include "catalogue/catalogue_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

class CatalogueSpecs : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Patterns past the 64th are dropped: when 65 are given, p64 is missing and p0 to p63 remain, for
// both tag and dir.
TEST_F(CatalogueSpecs, TagAndFolderListsKeepTheirFirst64Patterns) {
  for (const char* key : {"tag", "dir"}) {
    for (int given : {64, 65}) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(given));
      std::string text = std::string(key) + "=(";
      std::vector<std::string> want;
      for (int i = 0; i < given; ++i) {
        const std::string pattern = "p" + std::to_string(i);
        text += (i ? "," : "") + pattern;
        if (i < 64) want.push_back(pattern);
      }
      SearchSpec s = SearchSpec_Parse((text + ")").c_str());
      EXPECT_EQ(std::string(key) == "tag" ? s.tags : s.dirs, want);
    }
  }
}

TEST_F(CatalogueSpecs, ReadsTheStringsTheViewsSend) {
  SearchSpec s = SearchSpec_Parse("tag=(*.jpg,*.png)dir=(trip)recursive=(1)size=(1024)time=(2020-01-01,2020-01-31)");
  EXPECT_TRUE(s.recursive);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"*.jpg", "*.png"}));
  EXPECT_EQ(s.dirs, std::vector<std::string>{"trip"});
  // A single size becomes a range from that size to itself.
  EXPECT_EQ(s.size, std::make_pair(int64_t{1024}, int64_t{1024}));
  EXPECT_EQ(s.time, std::make_pair(uint32_t{1577836800}, uint32_t{1580515199}));  // to 31 January 23:59:59

  // date is key 4 and type key 3. A -1 direction negates the key, so descending name is -1, and of
  // two keys the later one wins.
  EXPECT_EQ(SortSpec_Parse("date=(+1)").key, 4);
  EXPECT_EQ(SortSpec_Parse("name=(-1)").key, -1);
  EXPECT_EQ(SortSpec_Parse("name=(+1)type=(+1)").key, 3);

  RenameRule r = RenameRule_Parse("replace=(IMG,Trip)");
  EXPECT_EQ(r.kind, RenameKind::kReplace);
  EXPECT_EQ(r.first, "IMG");
  EXPECT_EQ(r.second, "Trip");
  EXPECT_EQ(RenameRule_Parse("number=(1,3)insert=(0,x)").kind, RenameKind::kInsert);  // last of the order wins

  ExportSpec e = ExportSpec_Parse("archive=(50)usr=(me)pwd=(pw)dir=(<direct@:=/g/a.db>)title=(New)");
  EXPECT_EQ(e.archive, 50);
  EXPECT_EQ(e.user, "me");
  EXPECT_EQ(e.password, "pw");
  EXPECT_EQ(e.dir, "<direct@:=/g/a.db>");
  EXPECT_EQ(e.title, "New");
  EXPECT_FALSE(ExportSpec_Parse("pwd=(pw)").password);  // a password needs a user

  // Each report key set to 1 adds its flag; keys set to 0 add none.
  EXPECT_EQ(ReportSpec_Parse("dir=(1)line=(1)file=(1)size=(1)time=(1)dirpath=(0)filepath=(0)").flags,
            REPORT_DIR | REPORT_LINE | REPORT_FILE | REPORT_SIZE | REPORT_TIME);
  EXPECT_EQ(ReportSpec_Parse("dirpath=(1)dir=(0)").flags, REPORT_DIRPATH);
}

TEST_F(CatalogueSpecs, WritersRoundTripOrRefuse) {
  std::string text;
  SearchSpec s;
  s.recursive = true;
  s.tags = {"*.jpg", "cat"};
  s.time = std::make_pair(uint32_t{1577836800}, uint32_t{1580515199});
  ASSERT_TRUE(SearchSpec_Format(s, &text));
  EXPECT_EQ(SearchSpec_Parse(text.c_str()), s);
  s.tags = {"a,b"};
  // A comma inside a tag would split it on reading, so the writer refuses it.
  EXPECT_FALSE(SearchSpec_Format(s, &text));
  s.tags = {};
  s.time = std::make_pair(uint32_t{1577836801}, uint32_t{1580515199});  // not a midnight
  EXPECT_FALSE(SearchSpec_Format(s, &text));

  ExportSpec e;
  e.dir = "/data/title";  // the reader would take this for the title's key
  e.title = "Holiday";
  e.user = "me";
  e.password = "pw";
  EXPECT_FALSE(ExportSpec_Format(e, &text));
  e.dir = "<direct@:=/g/a.db>";
  ASSERT_TRUE(ExportSpec_Format(e, &text));
  EXPECT_EQ(ExportSpec_Parse(text.c_str()), e);
  e.title = "My (best)";
  // Parentheses in a value would end it early, so a title with them and rename text containing ")"
  // are both refused.
  EXPECT_FALSE(ExportSpec_Format(e, &text));

  RenameRule r;
  r.kind = RenameKind::kInsert;
  r.position = 9999;
  r.first = "_x";
  ASSERT_TRUE(RenameRule_Format(r, &text));
  EXPECT_EQ(text, "insert=(9999,_x)");
  r.first = "_x)";
  EXPECT_FALSE(RenameRule_Format(r, &text));

  // Key -2 is size, descending, written as size=(-1).
  ASSERT_TRUE(SortSpec_Format(SortSpec{-2}, &text));
  EXPECT_EQ(text, "size=(-1)");
  ReportSpec rep{REPORT_DIR | REPORT_FILEPATH};
  ASSERT_TRUE(ReportSpec_Format(rep, &text));
  EXPECT_EQ(ReportSpec_Parse(text.c_str()), rep);
}

}  // namespace
