/*
 * Checks the catalogue file format and its loader: header fields at fixed offsets, scan–load–write
 * round trips, depth rules for records, refusal of truncated or malformed files, older versions
 * read but never rewritten, password verifiers, and the pacing of progress reports and
 * cancellation. WriteRecords builds a file directly with VFile_WriteHeader, the root and each
 * record through VFile_WriteRecord, then VFile_WriteCounts and VFile_SaveStream, so a test can
 * place any depth or name. Patch and WriteFile then corrupt the bytes. Load reopens a path into a
 * fresh Holder, and SetUp and TearDown reset the process-wide progress callback and cancel flag.
 */
#include "catalogue/catalogue_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/folder_scan.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

using cat_test::Snap;
using tess_test::TempDir;

// Depth counts from the root at 0, so depth 1 is a child of the root. Kind defaults to a file.
struct Rec {
  int depth;
  const char* name;
  uint8_t kind = VNODE_FILE;
};

// A catalogue file written record by record, so that tests can place any depth or name.
std::string WriteRecords(const TempDir& dir, const std::vector<Rec>& recs, const char* source = "/src") {
  VFileStream s;
  // The header is written first, with an empty password. WriteCounts runs only after every record,
  // because the header holds the record and folder counts at offsets 66 and 70.
  VFile_WriteHeader(VPassword{}, source, &s, SNAP_READY, nullptr);
  VFile_WriteRecord(&s, "Snap", VNODE_SNAP, 0, 0, 0);
  for (const Rec& r : recs) VFile_WriteRecord(&s, r.name, r.kind, 10, 20, r.depth);
  VFile_WriteCounts(&s);
  std::string path = (dir.path() / "t.snap").string();
  EXPECT_TRUE(VFile_SaveStream(s, path));
  return path;
}

std::string Bytes(const std::string& path) { return TempDir::Read(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Overwrites bytes starting at `at` without changing the file's length.
void Patch(const std::string& path, size_t at, const std::string& bytes) {
  std::string all = Bytes(path);
  all.replace(at, bytes.size(), bytes);
  WriteFile(path, all);
}

class CatalogueFile : public ::testing::Test {
 protected:
  // Progress callbacks in these tests point at test-local vectors, so both ends of each test clear
  // the callback and the cancel flag.
  void SetUp() override {
    cat_test::EnsurePools();
    VFile_SetProgress(nullptr, 0, nullptr);
    VFile_SetCancel(false);
  }
  void TearDown() override {
    VFile_SetProgress(nullptr, 0, nullptr);
    VFile_SetCancel(false);
  }
  // Opens and loads into a fresh catalogue; the test owns it through `loaded_`.
  int Load(const std::string& path) {
    // Assigning a new holder frees the catalogue of the previous Load.
    loaded_ = std::make_unique<Holder>();
    return VFile_OpenAndLoad(loaded_->c, path.c_str());
  }
  struct Holder {
    VFile* c = VFile_New(nullptr);
    ~Holder() { VFile_Free(c, false); }
  };
  std::unique_ptr<Holder> loaded_;
  TempDir dir_;
};

TEST_F(CatalogueFile, HeaderFieldsLieAtTheirOffsets) {
  std::string path = WriteRecords(dir_, {{1, "Sub", VNODE_FOLDER}, {2, "Photo.JPG"}}, "/Pics/Trip");
  std::string b = Bytes(path);
  ASSERT_GT(b.size(), 448u);
  EXPECT_EQ(b.substr(0, 2), std::string("\x37\x80", 2));
  EXPECT_EQ(b.substr(2, 64), std::string(kVFileMarker, 64));
  EXPECT_EQ(b.substr(66, 4), std::string("\0\0\0\3", 4));   // records, root included
  EXPECT_EQ(b.substr(70, 4), std::string("\0\0\0\2", 4));   // folder records
  EXPECT_EQ(b.substr(74, 4), std::string("\0\0\0\1", 4));   // password form
  EXPECT_EQ(b.substr(78, 4), std::string("\0\0\0\x13", 4)); // "Photo.JPG" at depth 2: 9 + 10
  // The length of the root path: "/Pics/Trip" is 10 bytes, and the path itself follows at 86.
  EXPECT_EQ(b.substr(82, 4), std::string("\0\0\0\x0a", 4));
  std::string root_path = b.substr(86, 10);
  // The path is stored enciphered, and VFile_Cipher applied to the stored bytes gives the text
  // back.
  VFile_Cipher(reinterpret_cast<uint8_t*>(root_path.data()), root_path.size());
  EXPECT_EQ(root_path, "/Pics/Trip");  // the real case is kept
  // The rest of the path field, up to offset 346, is zero.
  EXPECT_EQ(b.substr(96, 250), std::string(250, '\0'));
  EXPECT_EQ(b[359], 3);
  EXPECT_EQ(static_cast<uint8_t>(b[368]), 255);  // root record
  EXPECT_EQ(b[448], 1);                          // first record: a folder at depth 1
  EXPECT_EQ(b[449], 1);

  ASSERT_EQ(Load(path), 0);
  VFile* c = loaded_->c;
  // Records start at 448, right after the header.
  EXPECT_EQ(c->data_offset, 448);
  EXPECT_STREQ(c->root->name, "Snap");
  EXPECT_EQ(c->source, "/Pics/Trip");
  ASSERT_NE(c->root->child, nullptr);
  ASSERT_NE(c->root->child->child, nullptr);
  EXPECT_STREQ(c->root->child->child->name, "Photo.JPG");
  // A file's text is its extension, the part after the dot.
  EXPECT_STREQ(c->root->child->child->text, "JPG");
}

TEST_F(CatalogueFile, ScanLoadWriteRoundTripIsByteForByte) {
  tess_test::MakeTree(dir_.path() / "src", {{"B/", "", 1000}, {"B/x.png", "12345", 2000},
                                           {"A/C/", ""}, {"A/C/deep.gif", std::string(70000, 'g'), 3000},
                                           {"top.JPG", "abc", 4000}, {"Empty/", ""}});
  // Folder times are set after MakeTree, because creating entries inside a folder updates its
  // modification time.
  tess_test::SetMtime(dir_.path() / "src" / "A" / "C", 5000);
  tess_test::SetMtime(dir_.path() / "src" / "A", 6000);
  tess_test::SetMtime(dir_.path() / "src" / "Empty", 7000);
  std::string first = (dir_.path() / "first.snap").string();
  ASSERT_EQ(VFile_CreateFromFolder("My Snap", (dir_.path() / "src").c_str(), first.c_str(), SNAP_READY,
                                   "me", "pw"),
            0);
  ASSERT_EQ(Load(first), 0);
  VFile* c = loaded_->c;
  // Eight records: the root, B, x.png, A, C, deep.gif, top.JPG and Empty. Five of them are
  // folders, the root included.
  EXPECT_EQ(c->records, 8);
  EXPECT_EQ(c->folder_records, 5);
  EXPECT_TRUE(VFile_PasswordPasses(c, "pw"));
  std::string second = (dir_.path() / "second.snap").string();
  ASSERT_EQ(VFile_Write(c->root, second.c_str(), nullptr), 0);
  // Writing the loaded tree gives the same bytes as the scan, user and password verifier included.
  EXPECT_EQ(Bytes(first), Bytes(second));
}

TEST_F(CatalogueFile, DepthsPlaceRecordsOrRefuseTheFile) {
  struct Case {
    std::vector<Rec> recs;
    const char* outline;  // null: the load fails
  } cases[] = {
      {{{1, "a"}, {1, "b"}}, "a\nb\n"},
      {{{1, "a", VNODE_FOLDER}, {3, "b"}}, nullptr},
      {{{1, "a", VNODE_FOLDER}, {2, "b", VNODE_FOLDER}, {3, "c", VNODE_FOLDER}, {4, "d"}, {1, "e"}},
       "a/\n  b/\n    c/\n      d\ne\n"},
      {{{2, "a"}}, nullptr},
      {{{1, "a"}, {0, "b"}}, nullptr},
  };
  // A record may go one level below the record before it only when that one is a folder, and it
  // may climb back any number of levels. No record may return to depth 0, and the first must sit
  // at depth 1.
  for (const Case& k : cases) {
    std::string path = WriteRecords(dir_, k.recs);
    int rc = Load(path);
    if (!k.outline) {
      EXPECT_EQ(rc, -1);
      // A refused file leaves no records in the tree, whether or not a root was made.
      EXPECT_EQ(loaded_->c->root ? loaded_->c->root->child : nullptr, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Snap::OutlineOf(loaded_->c->root, 0), k.outline);
  }
}

TEST_F(CatalogueFile, EveryTruncatedFileIsRefusedWhole) {
  std::string path = WriteRecords(dir_, {{1, "f", VNODE_FOLDER}, {2, "a.jpg"}, {1, "b.jpg"}});
  std::string full = Bytes(path);
  std::string cut = (dir_.path() / "cut.snap").string();
  // Every prefix, from 0 bytes up to one byte short of the full file, must fail, and no partial
  // tree may remain.
  for (size_t n = 0; n < full.size(); ++n) {
    WriteFile(cut, full.substr(0, n));
    EXPECT_EQ(Load(cut), -1) << "prefix of " << n << " bytes";
    VFile* c = loaded_->c;
    EXPECT_TRUE(!c->root || !c->root->child) << n;
  }
}

TEST_F(CatalogueFile, MalformedFieldsAreRefused) {
  std::string good = Bytes(WriteRecords(dir_, {{1, "a.jpg"}}));
  // Record names are stored enciphered, so the bad names are enciphered the same way before they
  // are patched in.
  auto enciphered = [](std::string s) {
    VFile_Cipher(reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s;
  };
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"magic", 0, std::string("\x37\x81", 2)},
      {"marker", 10, "X"},
      {"version byte differs from the marker", 359, std::string("\x02", 1)},
      {"root path longer than its field", 82, std::string("\0\0\1\4", 4)},
      {"root name longer than 63", 382, std::string("\0\x40", 2)},
      {"state", 346, std::string("\x07", 1)},
      {"root record type", 368, std::string("\x01", 1)},
      {"record type of a snap", 448, std::string("\x02", 1)},
      {"record name '..'", 462, std::string("\0\x02", 2) + enciphered("..") + std::string("\0\0\0", 3)},
      {"record name with '/'", 464, enciphered("a/jpg")},
  };
  std::string path = (dir_.path() / "bad.snap").string();
  for (const Case& k : cases) {
    std::string bytes = good;
    bytes.replace(k.at, k.bytes.size(), k.bytes);
    WriteFile(path, bytes);
    // Each case patches a fresh copy of the good bytes, so exactly one field is wrong at a time.
    EXPECT_EQ(Load(path), -1) << k.what;
  }
  // The untouched file still loads, so each failure above comes from its own patch.
  WriteFile(path, good);
  EXPECT_EQ(Load(path), 0);
}

// Builds the bytes of an older-format catalogue through the fixture, with the given version byte.
std::string OldFile(char version_byte) { return cat_test::OldCatalogueBytes(version_byte); }

TEST_F(CatalogueFile, OlderVersionIsReadAndNeverRewrittenInPlace) {
  std::string path = (dir_.path() / "old.snap").string();
  WriteFile(path, OldFile(2));
  ASSERT_EQ(Load(path), 0);
  VFile* c = loaded_->c;
  EXPECT_EQ(c->version, 2);
  EXPECT_EQ(c->source, "/old");
  EXPECT_STREQ(c->root->name, "Old");
  ASSERT_NE(c->root->child, nullptr);
  EXPECT_STREQ(c->root->child->name, "a.jpg");
  EXPECT_EQ(c->root->child->time, 7u);
  std::string before = Bytes(path);
  // RewriteHeader and SetSource both refuse an older file, and its bytes stay as they were read.
  EXPECT_EQ(VFile_RewriteHeader(c), -1);
  EXPECT_EQ(VFile_SetSource(c, "/new"), -1);
  EXPECT_EQ(Bytes(path), before);

  WriteFile(path, OldFile(3));
  // The older layout is accepted only with version byte 2.
  EXPECT_EQ(Load(path), -1);
}

TEST_F(CatalogueFile, OlderVersionHoldsAtMost312PathAnd128NameBytes) {
  std::string path = (dir_.path() / "old.snap").string();
  const struct {
    size_t source_bytes, name_bytes;
    int result;
  } cases[] = {{312, 3, 0}, {313, 3, -1}, {4, 128, 0}, {4, 129, -1}};
  // 312 source bytes and 128 name bytes still load; one byte more in either makes the load fail.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.source_bytes) + " " + std::to_string(k.name_bytes));
    // The source starts with "/", so its length is exactly source_bytes.
    const std::string source = "/" + std::string(k.source_bytes - 1, 's');
    const std::string name(k.name_bytes, 'r');
    WriteFile(path, cat_test::OldCatalogueBytes(2, 0, source, name));
    ASSERT_EQ(Load(path), k.result);
    if (k.result != 0) continue;
    EXPECT_EQ(loaded_->c->source, source);
    EXPECT_EQ(loaded_->c->root->name, name);
    ASSERT_NE(loaded_->c->root->child, nullptr);
    EXPECT_STREQ(loaded_->c->root->child->name, "a.jpg");
  }
}

TEST_F(CatalogueFile, AFailedReReadLeavesTheSnapInItsTree) {
  std::string path = WriteRecords(dir_, {{1, "a.jpg"}});
  VNode* group = VNode_New("group", VNODE_GROUP);
  VFile* c = VFile_New(nullptr);
  ASSERT_EQ(VFile_OpenAndLoad(c, path.c_str()), 0);
  VNode* snap = c->root;
  // The snap root is attached under a group, so the test can check that a failed reopen leaves it
  // there.
  VNode_AppendChild(group, snap);
  struct Case {
    const char* what;
    bool remove;
    std::string bytes;
  } cases[] = {{"file gone", true, ""}, {"not a catalogue", false, "not a catalogue at all"}};
  for (const Case& k : cases) {
    if (k.remove) std::remove(path.c_str());
    if (!k.remove) WriteFile(path, k.bytes);
    // Reopening fails both when the file is gone and when it is not a catalogue. Each time the
    // root, its tree, the path and the source stay as they were.
    EXPECT_EQ(VFile_Open(c, c->path.c_str()), -1) << k.what;
    ASSERT_EQ(c->root, snap) << k.what;
    EXPECT_EQ(group->child, snap);
    EXPECT_EQ(snap->file, c);
    EXPECT_EQ(c->path, path);
    EXPECT_EQ(c->source, "/src");
    ASSERT_NE(snap->child, nullptr);
    EXPECT_STREQ(snap->child->name, "a.jpg");
  }
  // Freeing the catalogue detaches its root from the group.
  VFile_Free(c, false);
  EXPECT_EQ(group->child, nullptr);
  VNode_FreeTree(group);
}

TEST_F(CatalogueFile, HeaderRewriteKeepsTheRecordsAndStoresOnlyAVerifier) {
  std::string path = WriteRecords(dir_, {{1, "a.jpg"}, {1, "b.jpg"}});
  std::string records = Bytes(path).substr(448);
  ASSERT_EQ(Load(path), 0);
  VFile* c = loaded_->c;
  // Setting the state and renaming the root rewrite only the header: the records from 448 on keep
  // their bytes, and the password text appears nowhere in the file.
  ASSERT_EQ(VFile_SetState(c, SNAP_ENCRYPTED, "user", "secret"), 0);
  ASSERT_EQ(VFile_SetRootName(c, "Renamed"), 0);
  std::string b = Bytes(path);
  EXPECT_EQ(b.substr(448), records);
  EXPECT_EQ(b.find("secret"), std::string::npos);

  ASSERT_EQ(Load(path), 0);
  c = loaded_->c;
  EXPECT_EQ(c->state, SNAP_ENCRYPTED);
  EXPECT_STREQ(c->user, "user");
  EXPECT_STREQ(c->root->name, "Renamed");
  EXPECT_TRUE(VFile_PasswordPasses(c, "secret"));
  // The verifier is case-sensitive, and a null password fails.
  EXPECT_FALSE(VFile_PasswordPasses(c, "secreT"));
  EXPECT_FALSE(VFile_PasswordPasses(c, nullptr));
  EXPECT_EQ(c->root->child->next->name, std::string("b.jpg"));
}

TEST_F(CatalogueFile, OldClearPasswordIsAcceptedAndTurnedIntoAVerifier) {
  std::string path = WriteRecords(dir_, {{1, "a.jpg"}});
  // An old clear password field: "abc" padded to six bytes, each byte with its nibbles swapped, so
  // 'a' (0x61) becomes 0x16.
  uint8_t field[6] = {'a', 'b', 'c', 0, 0, 0};
  for (uint8_t& x : field) x = static_cast<uint8_t>((x >> 4) | (x << 4));
  // Form 0 at offset 74 marks the clear form, and the field itself lies at 353.
  Patch(path, 74, std::string("\0\0\0\0", 4));
  Patch(path, 353, std::string(reinterpret_cast<char*>(field), 6));
  ASSERT_EQ(Load(path), 0);
  EXPECT_EQ(loaded_->c->password.form, 0u);
  EXPECT_TRUE(VFile_PasswordPasses(loaded_->c, "abc"));
  EXPECT_FALSE(VFile_PasswordPasses(loaded_->c, "abd"));
  // Rewriting the header turns the clear password into a verifier of form 1.
  ASSERT_EQ(VFile_RewriteHeader(loaded_->c), 0);
  EXPECT_EQ(Bytes(path).substr(74, 4), std::string("\0\0\0\1", 4));
  ASSERT_EQ(Load(path), 0);
  EXPECT_TRUE(VFile_PasswordPasses(loaded_->c, "abc"));
}

TEST_F(CatalogueFile, EmptySnapCountsOnlyItsRoot) {
  Snap snap("Holiday", "/h");
  std::string path = (dir_.path() / "e.snap").string();
  ASSERT_EQ(VFile_Write(snap.root(), path.c_str(), nullptr), 0);
  ASSERT_EQ(Load(path), 0);
  EXPECT_EQ(loaded_->c->records, 1);
  // An empty snap still counts its root as a folder record.
  EXPECT_EQ(loaded_->c->folder_records, 1);
  // Line width is the name length plus 5 per level of depth: "Holiday" at depth 0 gives 7, and
  // "Photo.JPG" at depth 2 gives 9 + 10 = 19.
  EXPECT_EQ(loaded_->c->line_width, 7);
}

std::vector<int>* g_reports;
// Appends each reported percentage to the vector that g_reports points at.
void Record(void*, int percent, VNode*) { g_reports->push_back(percent); }

TEST_F(CatalogueFile, ProgressOfAnUnknownTotalSlowsDownAndStaysBelow100) {
  std::vector<int> reports;
  g_reports = &reports;
  VFile_SetProgress(nullptr, 0, Record);
  // -1 means the total is unknown.
  VFile_ProgressBegin(-1);
  std::vector<int> at;  // item counts at which a report came
  // Two million ticks are enough to get past the 100th report, even at the widest gaps.
  for (int i = 1; i <= 2000000; ++i) {
    size_t before = reports.size();
    VFile_ProgressTick(nullptr, true);
    if (reports.size() != before) at.push_back(i);
  }
  VFile_ProgressEnd();
  ASSERT_GE(at.size(), 101u);
  // The first tick reports come after 10, 25, 45 and 70 items, and the percentage rises by one
  // with each report.
  EXPECT_EQ(std::vector<int>(at.begin(), at.begin() + 4), (std::vector<int>{10, 25, 45, 70}));
  EXPECT_EQ(std::vector<int>(reports.begin(), reports.begin() + 5), (std::vector<int>{0, 1, 2, 3, 4}));
  // Items between report n - 1 and report n: 5 more each time up to 50, then 25 again; past
  // 25 % twice as many, and half the band's cap (1000, 5000, 25000, 125000) once over it.
  const struct {
    size_t report;
    int gap;
  } gaps[] = {{9, 50},     {10, 25},     {26, 45},     {27, 90},     {31, 500},    {32, 1000},
              {51, 500},   {52, 1000},   {53, 2000},   {55, 2500},   {76, 5000},   {77, 10000},
              {79, 12500}, {96, 25000},  {97, 50000},  {99, 62500},  {100, 125000}};
  for (const auto& g : gaps) EXPECT_EQ(at[g.report - 1] - at[g.report - 2], g.gap) << "report " << g.report;
  // While the total is unknown the percentage stops at 99; only ProgressEnd reports 100.
  EXPECT_EQ(reports[99], 99);
  EXPECT_EQ(reports[100], 99);
  for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LE(reports[i], 99);
  EXPECT_EQ(reports.back(), 100);

  reports.clear();
  VFile_ProgressBegin(250);  // known total: a report every 2 items
  for (int i = 0; i < 250; ++i) VFile_ProgressTick(nullptr, false);
  VFile_ProgressEnd();
  // reports[k] comes at item 2k, so reports[1] is 0 at item 2 and reports[125] is 100 at item 250.
  // One more report comes before those and one after them.
  EXPECT_EQ(reports.size(), 127u);
  EXPECT_EQ(reports[1], 0);   // 2 of 250
  EXPECT_EQ(reports[125], 100);
}

void CancelHalfway(void*, int percent, VNode*) {
  // Raises the cancel flag once a report reaches 50 percent.
  if (percent >= 50) VFile_SetCancel(true);
}

TEST_F(CatalogueFile, StartingAReportLeavesTheCancelFlagAlone) {
  VFile_SetProgress(nullptr, 0, CancelHalfway);
  VFile_SetCancel(true);  // the worker was told to stop before its job began a report
  VFile_ProgressBegin(10);
  EXPECT_TRUE(VFile_Cancelled());
  VFile_ProgressEnd();
}

TEST_F(CatalogueFile, CancelledLoadIsPartialAndNeverWrittenBack) {
  std::vector<Rec> recs;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("f" + std::to_string(i) + ".jpg");
  // Rec keeps only the c_str pointers, so names is filled completely before recs takes them;
  // growing names afterwards could move the strings.
  for (const std::string& n : names) recs.push_back({1, n.c_str()});
  std::string path = WriteRecords(dir_, recs);
  std::string before = Bytes(path);
  VFile_SetProgress(nullptr, 0, CancelHalfway);
  // The cancelled load still returns 0. It marks the catalogue loaded and partial, and keeps only
  // the records read before the cancel.
  ASSERT_EQ(Load(path), 0);
  VFile* c = loaded_->c;
  EXPECT_EQ(c->loaded, 1);
  EXPECT_TRUE(c->flags & VFILE_PARTIAL);
  int children = 0;
  for (VNode* n = c->root->child; n; n = n->next) ++children;
  EXPECT_GT(children, 0);
  EXPECT_LT(children, 100);
  VFile_SetCancel(false);
  c->flags |= VFILE_DIRTY;
  // A partial catalogue is never written back: SaveDirty fails and keeps the dirty bit, Compact
  // returns 0, and the file keeps its bytes.
  EXPECT_EQ(VFile_SaveDirty(c->root), -1);
  EXPECT_TRUE(c->flags & VFILE_DIRTY);
  EXPECT_EQ(VFile_Compact(c), 0);
  EXPECT_EQ(Bytes(path), before);
}

}  // namespace
