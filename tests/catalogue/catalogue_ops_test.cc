/*
 * Checks the catalogue operations on small in-memory snaps: searching by spec strings, sorting the
 * listed result, finding the first matching node, rename rules and renames on disk, and date
 * parsing. A search or a listing leaves its result in the catalogue's result_nodes and
 * result_order, and Listed reads it back in display order. A test therefore searches or lists
 * first, then sorts or renames that result. SetUp pins TZ to UTC so dates such as kJan31 are fixed
 * instants. The daylight-saving test changes the zone itself and leaves it for the next SetUp to
 * reset.
 */
#include "catalogue/catalogue_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_date.h"
#include "catalogue/catalogue_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

using cat_test::Snap;

class CatalogueOps : public ::testing::Test {
 protected:
  // Dates in specs are read in local time; pinning UTC makes "2020-01-31" parse to kJan31 whatever
  // zone the machine is in.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Names in display order: result_order holds indexes into result_nodes, and only the first count
  // of them are shown.
  static std::vector<std::string> Listed(const VFile* c) {
    std::vector<std::string> names;
    for (int i = 0; i < c->count; ++i) names.push_back(c->result_nodes[c->result_order[i]]->name);
    return names;
  }
};

constexpr uint32_t kJan31 = 1580428800;  // 2020-01-31 00:00:00 UTC

// Tags match file names without regard to case and need not cover the whole name: "*.jp" also
// takes c.jpeg and "notes" takes notes.txt. "TRIP" finds tripod.jpg but none of the files in the
// Trip folder. Results come in tree order.
TEST_F(CatalogueOps, SearchBySpec) {
  // b.png is of the last second of 31 January, d.gif of the first of 1 February.
  Snap snap("Snap", "/s", {{"Trip/a.JPG", 1024, kJan31}, {"Trip/b.png", 2048, kJan31 + 86399},
                           {"Trip/In/c.jpeg", 1024, kJan31 - 86400}, {"misc/notes.txt", 5, 0},
                           {"misc/tripod.jpg", 10, 0}, {"top.jpg", 1023, kJan31 + 43200},
                           {"d.gif", 1, kJan31 + 86400}});
  struct Case {
    const char* spec;
    std::vector<std::string> found;
  } cases[] = {
      {"tag=(*.jpg)recursive=(1)", {"a.JPG", "tripod.jpg", "top.jpg"}},
      {"tag=(*.jp)recursive=(1)", {"a.JPG", "c.jpeg", "tripod.jpg", "top.jpg"}},
      {"tag=(*.png,notes)recursive=(1)", {"b.png", "notes.txt"}},
      {"tag=(TRIP)recursive=(1)", {"tripod.jpg"}},
      {"dir=(trip)recursive=(1)", {"a.JPG", "b.png"}},  // files directly inside matching folders
      {"size=(1024)recursive=(1)", {"a.JPG", "c.jpeg"}},
      {"size=(1000,2000)recursive=(1)", {"a.JPG", "c.jpeg", "top.jpg"}},
      {"time=(2020-01-01,2020-01-31)recursive=(1)", {"a.JPG", "b.png", "c.jpeg", "top.jpg"}},
      {"time=(2020-01-31,2020-01-31)recursive=(1)", {"a.JPG", "b.png", "top.jpg"}},
      {"time=(2020-01-31)recursive=(1)", {"a.JPG", "b.png", "top.jpg"}},
      {"time=(2020-01-01,2020-01-30)recursive=(1)", {"c.jpeg"}},
      {"time=(2020-02-01,2020-02-29)recursive=(1)", {"d.gif"}},
      {"tag=(*.jpg)recursive=(0)", {"top.jpg"}},
      {"recursive=(1)", {"a.JPG", "b.png", "c.jpeg", "notes.txt", "tripod.jpg", "top.jpg", "d.gif"}},
  };
  // Each search replaces the result of the one before. A range's end date takes its whole day, so
  // b.png (kJan31 + 86399) is in January and d.gif, one second later, is in February.
  // size=(1000,2000) keeps top.jpg at 1023 and drops b.png at 2048. recursive=(0) stays at the
  // starting level, which leaves only top.jpg.
  for (const Case& k : cases) {
    VFile_Search(snap.file(), snap.root(), SearchSpec_Parse(k.spec));
    EXPECT_EQ(Listed(snap.file()), k.found) << k.spec;
  }
  // total is the sum of the found sizes: a.JPG and c.jpeg, 1024 each, give 2048.
  VFile_Search(snap.file(), snap.root(), SearchSpec_Parse("size=(1024)recursive=(1)"));
  EXPECT_EQ(snap.file()->total, 2048u);
}

TEST_F(CatalogueOps, SearchNeverEntersBusySnapsEntriesOrRemovedNodes) {
  cat_test::EnsurePools();
  Snap snap("Snap", "/s", {{"a/x.jpg"}, {"b/y.jpg"}, {"z.jpg"}});
  snap.At("a")->kind = VNODE_REMOVED;
  snap.At("z.jpg")->kind = VNODE_REMOVED;
  // Folder a is removed, so x.jpg below it is not reached, and the removed file z.jpg is not
  // listed either; the return value is the found count, 1.
  EXPECT_EQ(VFile_Search(snap.file(), snap.root(), SearchSpec_Parse("recursive=(1)")), 1);
  EXPECT_EQ(Listed(snap.file()), std::vector<std::string>{"y.jpg"});
  // Starting at a file rather than a folder finds nothing and returns 0.
  EXPECT_EQ(VFile_Search(snap.file(), snap.At("b/y.jpg"), SearchSpec_Parse("recursive=(1)")), 0);
}

TEST_F(CatalogueOps, SortTogglesReversesAndRestarts) {
  Snap snap("Snap", "/s", {{"b.png", 30, 1}, {"C.jpg", 10, 3}, {"a.gif", 20, 2}});
  // The three sizes 30, 10 and 20 add up to the total of 60.
  ASSERT_EQ(VFile_ListChildren(snap.file(), snap.root(), VNODE_FILE), 3);
  EXPECT_EQ(snap.file()->total, 60u);
  VFile* c = snap.file();
  // Name order ignores case, so C.jpg sorts after b.png.
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("name=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"a.gif", "b.png", "C.jpg"}));
  // Sorting again by the same key with the toggle on reverses the order and stores the key
  // negated, as -1; a third call turns it back.
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("name=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"C.jpg", "b.png", "a.gif"}));
  EXPECT_EQ(c->sort_key, -1);
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("name=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"a.gif", "b.png", "C.jpg"}));
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("name=(+1)"), false), 0);  // same key, no toggle
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"a.gif", "b.png", "C.jpg"}));
  // Each new key sorts ascending on first use: size 10, 20, 30; type gif, jpg, png; date 1, 2, 3.
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("size=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"C.jpg", "a.gif", "b.png"}));
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("type=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"a.gif", "C.jpg", "b.png"}));
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("date=(+1)"), true), 0);
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"b.png", "a.gif", "C.jpg"}));
  // An unknown key returns -1, and so does sorting an empty result once count is set to 0.
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("color=(+1)"), true), -1);
  c->count = 0;
  EXPECT_EQ(VFile_Sort(c, SortSpec_Parse("size=(+1)"), true), -1);
}

TEST_F(CatalogueOps, PrefixSortOrdersUnsignedBytesShorterFirst) {
  const char* strings[] = {"abcd", "abc", "abcde", nullptr, "\xe4\xb8\xad", "b", "abcdefgh1", "abcdefgh"};
  uint32_t order[8];
  // Null sorts first. A string that is a prefix of another comes before it (abc, abcd, abcde,
  // abcdefgh, abcdefgh1). Bytes compare unsigned, so the string whose first byte is 0xE4 lands
  // after "b". The order is therefore 3, 1, 0, 2, 7, 6, 5, 4.
  StrSortByPrefix(strings, 8, order);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 8), (std::vector<uint32_t>{3, 1, 0, 2, 7, 6, 5, 4}));
}

TEST_F(CatalogueOps, FindFirstByPatternKindAndRange) {
  Snap snap("Snap", "/s", {{"f/deep.jpg", 500, 9}, {"g/", 0, 0}, {"x.png", 100, 5}});
  // The text matches names without regard to case; with the last argument false, the file inside
  // folder f is not found.
  EXPECT_EQ(VNode_FindFirst(snap.root(), "DEEP", 255, true), snap.At("f/deep.jpg"));
  EXPECT_EQ(VNode_FindFirst(snap.root(), "deep", 255, false), nullptr);
  // A spec string filters as a search does: x.png, of size 100, is the file between 50 and 150.
  EXPECT_EQ(VNode_FindFirst(snap.root(), "size=(50,150)", VNODE_FILE, true), snap.At("x.png"));
  EXPECT_EQ(VNode_FindFirst(snap.root(), "time=(1970-01-01,1970-01-02)", VNODE_FILE, true), snap.At("f/deep.jpg"));
  EXPECT_EQ(VNode_FindFirst(snap.root(), "tag=(png,jpg)", VNODE_FILE, true), snap.At("x.png"));
  // No file has a size of 1 or 2, so there is no match and the result is null.
  EXPECT_EQ(VNode_FindFirst(snap.root(), "size=(1,2)", VNODE_FILE, true), nullptr);
}

// Each rule is applied to one name, and an empty result means the name stays as it is. insert
// counts bytes before the extension: position 2 puts _x after "ph", and 9999 puts it at the end of
// the base name. In the accented name, position 1 falls inside the two-byte first character, so
// the text goes in at the start. type, replace and delete ignore case, so "Copy of copy.png" loses
// both spellings.
TEST_F(CatalogueOps, RenameRulesMakeNames) {
  struct Case {
    const char* rule;
    const char* name;
    const char* result;  // "" leaves the name alone
  } cases[] = {
      {"insert=(9999,_x)", "photo.jpg", "photo_x.jpg"},
      {"insert=(2,_x)", "photo.jpg", "ph_xoto.jpg"},
      {"insert=(0,x_)", "photo.jpg", "x_photo.jpg"},
      {"insert=(1,!)", "\xc3\xa9t\xc3\xa9.jpg", "!\xc3\xa9t\xc3\xa9.jpg"},  // never inside a character
      {"type=(jpeg,jpg)", "a.JPEG", "a.jpg"},
      {"type=(jpeg,jpg)", "b.jpg", ""},
      {"replace=(o,0)", "Foo.OO.jpg", "F00.00.jpg"},
      {"replace=(,x)", "a.jpg", ""},
      {"delete=(copy)", "Copy of copy.png", " of .png"},
      {"number=(7,3)", "anything.tar", "007.tar"},
      {"number=(7,3)", "noext", "007"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(RenameRule_Apply(RenameRule_Parse(k.rule), k.name, 7), k.result) << k.rule << " " << k.name;
  }
}

class RenameOnDisk : public CatalogueOps {
 protected:
  // Writes each name as a real file holding "data" in the temporary folder. It then builds a snap
  // whose source is that folder and lists the snap's files, so a rename has a result to work on.
  void Make(const std::vector<std::string>& names) {
    std::vector<tess_test::TreeEntry> entries;
    std::vector<cat_test::NodeSpec> nodes;
    for (const std::string& n : names) {
      entries.push_back({n, "data"});
      nodes.push_back({n});
    }
    tess_test::MakeTree(dir_.path(), entries);
    snap_ = std::make_unique<Snap>("Snap", dir_.str(), nodes);
    VFile_ListChildren(snap_->file(), snap_->root(), VNODE_FILE);
  }
  tess_test::TempDir dir_;
  std::unique_ptr<Snap> snap_;
};

TEST_F(RenameOnDisk, NumbersEveryListedFileInDisplayOrder) {
  Make({"c", "b.png", "a.jpg"});
  VFile* c = snap_->file();
  // Key 1 is name order: a.jpg, b.png, c. Numbering follows that order and keeps each extension,
  // so c, which has none, becomes plain 003.
  VFile_Sort(c, SortSpec{1}, true);
  EXPECT_EQ(VFile_Rename(c, RenameRule_Parse("number=(1,3)"), -1), 3);
  EXPECT_EQ(tess_test::ListTree(dir_.path()), (std::vector<std::string>{"001.jpg", "002.png", "003"}));
  EXPECT_EQ(Listed(c), (std::vector<std::string>{"001.jpg", "002.png", "003"}));
  // A rename that changed names marks the catalogue dirty.
  EXPECT_TRUE(c->flags & VFILE_DIRTY);
}

TEST_F(RenameOnDisk, CollisionsAreReportedAndNothingIsReplaced) {
  Make({"a.jpg", "b.jpg", "001.jpg"});
  tess_test::TempDir::Read(dir_.path() / "001.jpg");
  VFile* c = snap_->file();
  std::vector<VNode*> failed;
  // a.jpg -> 001.jpg is taken; b.jpg -> 002.jpg; 001.jpg -> 003.jpg.
  EXPECT_EQ(VFile_Rename(c, RenameRule_Parse("number=(1,3)"), -1, &failed), 2);
  // The return is the number renamed. Nothing is overwritten, so a.jpg keeps its name and is the
  // one failure, even though 001.jpg has become 003.jpg by the end.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_STREQ(failed[0]->name, "a.jpg");
  EXPECT_EQ(tess_test::ListTree(dir_.path()), (std::vector<std::string>{"002.jpg", "003.jpg", "a.jpg"}));
}

TEST_F(RenameOnDisk, NamesThatLeaveTheFolderAreRefused) {
  Make({"a.jpg", ".x", "..x"});
  VFile* c = snap_->file();
  struct Case {
    const char* rule;
    size_t refused;
  } cases[] = {{"insert=(0,../)", 3}, {"replace=(a,x/y)", 1}, {"insert=(9999,/)", 3}, {"type=(x,)", 2}};
  // The refused count depends on the rule. A slash in the inserted text hits all three names, and
  // replace only touches a.jpg. type=(x,) only hits the two names whose extension is x. In every
  // case nothing is renamed and the folder stays as it was.
  for (const Case& k : cases) {
    std::vector<VNode*> failed;
    EXPECT_EQ(VFile_Rename(c, RenameRule_Parse(k.rule), -1, &failed), 0) << k.rule;
    EXPECT_EQ(failed.size(), k.refused) << k.rule;
    EXPECT_EQ(tess_test::ListTree(dir_.path()), (std::vector<std::string>{"..x", ".x", "a.jpg"})) << k.rule;
  }
}

TEST_F(RenameOnDisk, NamesUpTo255BytesAreUsable) {
  const std::string base = std::string(246, 'n') + ".jpg";  // 250 bytes
  // 250 + 5 = 255 bytes is accepted, while 250 + 6 = 256 is refused and the file keeps its name.
  // Make runs again in each round over the same folder, so the round's file is removed at its end.
  for (const auto& [add, renamed] : {std::pair{"12345", true}, std::pair{"123456", false}}) {
    SCOPED_TRACE(add);
    Make({base});
    std::vector<VNode*> failed;
    const std::string rule = std::string("insert=(0,") + add + ")";
    EXPECT_EQ(VFile_Rename(snap_->file(), RenameRule_Parse(rule.c_str()), -1, &failed), renamed ? 1 : 0);
    EXPECT_EQ(tess_test::ListTree(dir_.path()), (std::vector<std::string>{renamed ? add + base : base}));
    std::filesystem::remove_all(dir_.path() / (renamed ? add + base : base));
  }
}

TEST_F(RenameOnDisk, OnlyMarkedFilesAndNeverVirtualOrVaultPaths) {
  Make({"a.jpg", "b.jpg"});
  VFile* c = snap_->file();
  snap_->At("b.jpg")->mark = MARK_CHECKED;
  // Given a mark, only files carrying that mark are renamed: b.jpg becomes xb.jpg and a.jpg stays.
  EXPECT_EQ(VFile_Rename(c, RenameRule_Parse("insert=(0,x)"), MARK_CHECKED), 1);
  EXPECT_EQ(tess_test::ListTree(dir_.path()), (std::vector<std::string>{"a.jpg", "xb.jpg"}));

  // With either of the two sources set here, rename does nothing and returns 0.
  c->source = dir_.str() + "/[({+})].{2559a1f2-21d7-11d4-bdaf-00c04f60b9f0}/($=-=$)..";
  EXPECT_EQ(VFile_Rename(c, RenameRule_Parse("insert=(0,y)"), -1), 0);
  c->source = "<direct@:=" + dir_.str() + "/a.db>";
  EXPECT_EQ(VFile_Rename(c, RenameRule_Parse("insert=(0,y)"), -1), 0);
  // A default-constructed rule is refused with -1.
  EXPECT_EQ(VFile_Rename(c, RenameRule{}, -1), -1);
}

TEST_F(CatalogueOps, Dates) {
  struct Case {
    const char* text;
    uint32_t time;
  } cases[] = {{"2020-01-31", kJan31}, {"1970-01-01", 0},  {"2021-3-04", 0}, {"2021-03-4", 0},
               {"1899-12-31", 0},      {"2020-13-01", 0},  {"2020-01-32", 0}, {"abcd-01-01", 0},
               {"2020-02-00", 1580428800u},  // day 0 is the last of the month before
               {"2020-12-01", 1606780800u}};
  // Month and day need two digits each. 1899, month 13 and day 32 are refused as 0. 1970-01-01
  // also gives 0, the same value as a refusal.
  for (const Case& k : cases) EXPECT_EQ(ParseDate(k.text, nullptr), k.time) << k.text;
  const char* rest = nullptr;
  // rest points just past the comma, at the second date.
  ParseDate("2020-01-31,2020-02-01", &rest);
  EXPECT_STREQ(rest, "2020-02-01");
  // Only a text longer than the date itself has a rest.
  ParseDate("2020-01-31", &rest);
  EXPECT_EQ(rest, nullptr);
  ParseDate("2020-01-31,", &rest);
  EXPECT_STREQ(rest, "");
  // A year of 10000 gives 0.
  EXPECT_EQ(MakeLocalDate(10000, 1, 1), 0u);
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds past midnight.
  EXPECT_STREQ(FormatUnixTime(kJan31 + 3723), "2020-01-31 01:02:03");
}

// A day ends at the next local midnight, also on the days that daylight saving time makes 23
// or 25 hours long.
TEST_F(CatalogueOps, TheLastSecondOfADayIsOneBeforeTheNextMidnight) {
  const struct {
    const char* zone;
    const char* day;
    uint32_t hours;
  } cases[] = {{"UTC", "2020-01-31", 24},
               {"Europe/Berlin", "2020-03-29", 23},
               {"Europe/Berlin", "2020-10-25", 25},
               {"Europe/Berlin", "2020-12-31", 24}};
  for (const auto& c : cases) {
    // Each case sets its own zone. For example, 23 hours are 82800 seconds, so the last second of
    // 2020-03-29 in Berlin is midnight + 82799.
    setenv("TZ", c.zone, 1);
    tzset();
    const uint32_t midnight = ParseDate(c.day, nullptr);
    ASSERT_NE(midnight, 0u) << c.day;
    EXPECT_EQ(LastSecondOfDay(midnight), midnight + c.hours * 3600 - 1) << c.zone << " " << c.day;
  }
  EXPECT_EQ(LastSecondOfDay(0), 0u);  // no date stays no date
}

}  // namespace
