/*
 * Exercises the picture database from both ends. CSnapDbWriter fills an SQLite file with a snapdb
 * table of (desc, data) rows, an iDesc index on it, and a snapix table holding the catalogue file.
 * CSnapDbReader, or the cached ReadSnapDbItem, reads rows back by a path made of kSnapDbPrefix,
 * the database path, '>' and the row's desc. SetUp builds that prefix and the payloads, and
 * TearDown empties the process-wide CSnapDbCache so no test inherits an open reader. The tests
 * cover refused inserts, buffer growth, changes made through a second connection, a tampered
 * index, closing, stderr reports and the database path length limit.
 */
#include "catalogue/snap_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>

#include "catalogue/virtual_path.h"
#include "platform/sqlite/sqlite_db.h"
#include "support/temp_dir.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;
using platform_sqlite::CppSQLite3DB;

// Views a string's characters as the unsigned bytes the writer's insert calls take; the string
// must outlive the returned pointer.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class SnapDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = (dir_.path() / "gallery.db").string();
    // Every item path below is this prefix followed by a desc such as \small.jpg; the '>' ends the
    // database part.
    prefix_ = std::string(kSnapDbPrefix) + db_path_ + ">";
    small_ = std::string(500, 's');
    // 70004 bytes, far past the 1024 bytes a small read grows the buffer to, so reading it forces
    // a second growth; the tail would show a cut-off read.
    large_ = std::string(70000, 'L') + "tail";
  }
  // The cache is a singleton shared by every test in the process, so each test closes all its
  // readers here.
  void TearDown() override { CSnapDbCache::Instance().CloseAll(); }

  // Fills the database the way the fill job does: pictures, index, then the catalogue file.
  void Fill() {
    const std::string root = "/photos/trip";
    CSnapDbWriter w;
    ASSERT_EQ(w.Open(db_path_, root), 0);
    ASSERT_EQ(w.BeginPictures(), 0);
    // A picture path is the root followed by a backslash part, and the writer stores only the part
    // after the root as desc, so this row's desc is \small.jpg.
    ASSERT_EQ(w.InsertPicture(root + "\\small.jpg", Bytes(small_), small_.size()), 0);
    // The apostrophe in the name is found later by a count query that doubles the quote, so the
    // desc is stored with it as written.
    ASSERT_EQ(w.InsertPicture(root + "\\sub\\it's large.jpg", Bytes(large_), large_.size()), 0);
    // With an explicit key the first argument is not the desc: the row is stored as \keyed.jpg and
    // holds only the first 3 bytes of small_.
    ASSERT_EQ(w.InsertPicture("ignored", Bytes(small_), 3, "\\keyed.jpg"), 0);
    ASSERT_EQ(w.EndPictures(), 0);
    ASSERT_EQ(w.BeginDescriptor(), 0);
    // The catalogue file goes into snapix under its file name db.snap, not into snapdb.
    ASSERT_EQ(w.InsertDescriptorFile(dir_.Write("db.snap", "catalogue bytes").string()), 0);
    ASSERT_EQ(w.EndDescriptor(), 0);
  }

  std::string Path(const std::string& desc) const { return prefix_ + desc; }

  tess_test::TempDir dir_;
  std::string db_path_, prefix_, small_, large_;
};

TEST_F(SnapDbTest, FillMakesTheTablesIndexAndOneCatalogueRow) {
  Fill();
  CppSQLite3DB db;
  db.openWithKey(db_path_, nullptr, nullptr);
  EXPECT_TRUE(db.tableExists("snapdb"));
  EXPECT_TRUE(db.tableExists("snapix"));
  // iDesc is the index on snapdb that lookups by desc go through; a later test swaps its root
  // page.
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='iDesc' "
                          "AND tbl_name='snapdb'"),
            1);
  // Three pictures give three rows; the catalogue file is counted separately in snapix.
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM snapdb"), 3);
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM snapix WHERE desc='db.snap'"), 1);
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM snapdb WHERE desc='\\sub\\it''s large.jpg'"), 1);

  CSnapDbReader reader;
  ASSERT_EQ(reader.Open(db_path_, prefix_), 0);
  ByteBuffer buffer(1024);
  size_t count = 0;
  // ReadDescriptor returns the byte count, 15 for "catalogue bytes", and sets count to the same.
  EXPECT_EQ(reader.ReadDescriptor(buffer, count), 15);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), "catalogue bytes");
}

TEST_F(SnapDbTest, WriterRefusesPicturesItCannotName) {
  CSnapDbWriter w;
  ASSERT_EQ(w.Open(db_path_, "/root"), 0);
  ASSERT_EQ(w.BeginPictures(), 0);
  // A zero length is refused just like a null data pointer on the next line.
  EXPECT_EQ(w.InsertPicture("/root\\a.jpg", Bytes(small_), 0), -1);
  EXPECT_EQ(w.InsertPicture("/root\\a.jpg", nullptr, 5), -1);
  // "/ro" is shorter than the root "/root", so no desc can be cut from it.
  EXPECT_EQ(w.InsertPicture("/ro", Bytes(small_), 5), -1);
  EXPECT_EQ(w.InsertDescriptorFile((dir_.path() / "none.snap").string()), -1);
  CSnapDbWriter no_root;
  // With an empty root, even a path that is only a backslash part is refused.
  ASSERT_EQ(no_root.Open((dir_.path() / "other.db").string(), ""), 0);
  ASSERT_EQ(no_root.BeginPictures(), 0);
  EXPECT_EQ(no_root.InsertPicture("\\a.jpg", Bytes(small_), 5), -1);
}

TEST_F(SnapDbTest, CachedReadsGrowTheBufferAndSeeAnotherConnectionsChanges) {
  Fill();
  ByteBuffer buffer(100);
  size_t count = 0;
  ASSERT_TRUE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  // A 500-byte row grows the 100-byte buffer to 1024, not 501; the large row then grows it to
  // exactly large_.size() + 1, which is 70005.
  EXPECT_EQ(buffer.capacity, 1024u);
  EXPECT_EQ(count, small_.size());
  ASSERT_TRUE(ReadSnapDbItem(Path("\\sub\\it's large.jpg"), buffer, count));
  EXPECT_EQ(buffer.capacity, large_.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), large_);
  // Desc lookup is case-sensitive, so \SMALL.jpg misses.
  EXPECT_FALSE(ReadSnapDbItem(Path("\\SMALL.jpg"), buffer, count));
  // All reads of one database share a single cached reader.
  EXPECT_EQ(CSnapDbCache::Instance().size(), 1u);

  // Update, add and delete through a second connection; the cached reader sees each change.
  {
    CppSQLite3DB db;
    db.openWithKey(db_path_, nullptr, nullptr);
    auto up = db.compileStatement("UPDATE snapdb SET data = ? WHERE desc = ?");
    up.bind(1, "changed!!", 9);
    up.bind(2, std::string_view("\\small.jpg"));
    EXPECT_EQ(up.execDML(), 1);
    auto add = db.compileStatement("INSERT INTO snapdb VALUES (?, ?)");
    add.bind(1, std::string_view("\\new.jpg"));
    add.bind(2, "fresh", 5);
    add.execDML();
    db.execDML("DELETE FROM snapdb WHERE desc = '\\keyed.jpg'");
  }
  ASSERT_TRUE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), "changed!!");
  ASSERT_TRUE(ReadSnapDbItem(Path("\\new.jpg"), buffer, count));
  EXPECT_EQ(count, 5u);
  // A miss sets count to 0 rather than leaving the length from the previous read.
  EXPECT_FALSE(ReadSnapDbItem(Path("\\keyed.jpg"), buffer, count));
  EXPECT_EQ(count, 0u);
}

// A damaged index that leads the desc of one picture to another picture's row: the read of
// either fails rather than giving the other's bytes; an undamaged row still reads.
TEST_F(SnapDbTest, ADamagedIndexNeverGivesAPictureAnotherPicturesBytes) {
  Fill();
  {
    CppSQLite3DB db;
    db.openWithKey(db_path_, nullptr, nullptr);
    int unused = 0;
    // SQLite rejects edits to sqlite_master while defensive mode is on, so it is turned off before
    // writable_schema is used below.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, &unused);
    // An index built over the same rows with the descs of two pictures swapped takes the place
    // of the real one.
    db.execDML("CREATE TABLE swapped(desc TEXT, data BLOB)");
    // swapped reuses snapdb's rowids, so an index built on it points at snapdb rows by rowid but
    // with the descs \small.jpg and \keyed.jpg exchanged.
    db.execDML("INSERT INTO swapped(rowid, desc) SELECT rowid, CASE desc WHEN '\\small.jpg' THEN '\\keyed.jpg' "
               "WHEN '\\keyed.jpg' THEN '\\small.jpg' ELSE desc END FROM snapdb");
    db.execDML("CREATE INDEX iSwapped ON swapped(desc)");
    // rootpage is the page where each index's B-tree starts; exchanging the two entries makes
    // iDesc read from the forged tree.
    const int64_t real = db.execScalar("SELECT rootpage FROM sqlite_master WHERE name = 'iDesc'");
    const int64_t forged = db.execScalar("SELECT rootpage FROM sqlite_master WHERE name = 'iSwapped'");
    ASSERT_GT(real, 0);
    ASSERT_GT(forged, 0);
    db.execDML("PRAGMA writable_schema=ON");
    auto swap = db.compileStatement("UPDATE sqlite_master SET rootpage = ? WHERE name = ?");
    for (auto [page, name] : {std::pair{forged, "iDesc"}, {real, "iSwapped"}}) {
      swap.bind(1, page);
      swap.bind(2, std::string_view(name));
      EXPECT_EQ(swap.execDML(), 1);
      // reset lets the one compiled statement be bound and run again for the second pair.
      swap.reset();
    }
  }
  ByteBuffer buffer(100);
  size_t count = 0;
  {
    // The damage is real: the index now leads the small picture's desc to the keyed row.
    CppSQLite3DB db;
    db.openWithKey(db_path_, nullptr, nullptr, false);
    // Through the forged index, the query for \small.jpg lands on the keyed row, whose data is 3
    // bytes.
    EXPECT_EQ(db.execScalar("SELECT length(data) FROM snapdb WHERE desc = '\\small.jpg'"), 3);
  }
  // Both swapped descs fail instead of returning the other row's bytes; the large picture's entry
  // was not swapped, so it still reads in full.
  EXPECT_FALSE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  EXPECT_FALSE(ReadSnapDbItem(Path("\\keyed.jpg"), buffer, count));
  ASSERT_TRUE(ReadSnapDbItem(Path("\\sub\\it's large.jpg"), buffer, count));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), count), large_);
}

TEST_F(SnapDbTest, CloseReleasesTheFileAndAMissingDatabaseIsNeverCreated) {
  ByteBuffer buffer;
  size_t count = 0;
  ::testing::internal::CaptureStderr();
  // The database does not exist yet at this point.
  EXPECT_FALSE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a miss, not a fault
  // The failed read leaves no empty database file behind, and no reader is cached for it.
  EXPECT_FALSE(fs::exists(db_path_));
  EXPECT_EQ(CSnapDbCache::Instance().size(), 0u);

  Fill();
  ASSERT_TRUE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  // The cached reader keeps its open file, so it still reads after the name is gone...
  fs::rename(db_path_, db_path_ + ".moved");
  EXPECT_TRUE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
  // ...until the cache lets it go.
  CloseCachedSnapDb(prefix_);
  EXPECT_EQ(CSnapDbCache::Instance().size(), 0u);
  EXPECT_FALSE(ReadSnapDbItem(Path("\\small.jpg"), buffer, count));
}

TEST_F(SnapDbTest, ReaderFailuresAreReportedOnStderr) {
  Fill();
  CSnapDbReader reader;
  ASSERT_EQ(reader.Open(db_path_, prefix_), 0);
  ByteBuffer tiny(100);
  size_t count = 0;
  // 100 bytes cannot hold the 500-byte picture, and unlike ReadSnapDbItem the plain reader returns
  // -1 instead of growing the buffer.
  EXPECT_EQ(reader.ReadPicture(Path("\\small.jpg"), tiny, count), -1);

  ByteBuffer buffer(1024);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reader.ReadPicture(Path("\\absent.jpg"), buffer, count), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A failure prints the SQLite result code, a colon and the message; 12 is SQLITE_NOTFOUND.
  EXPECT_EQ(err, "12:no such row\n");

  // 3000 bytes of 'x' are not an SQLite file, so the open fails with 26, SQLITE_NOTADB.
  auto junk = dir_.Write("junk.db", std::string(3000, 'x'));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadSnapDbItem(std::string(kSnapDbPrefix) + junk.string() + ">\\a.jpg", buffer, count));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().substr(0, 3), "26:");
}

TEST_F(SnapDbTest, DatabasePathsOfUpTo259CharactersAreRead) {
  const std::string folder = dir_.str() + "/";
  for (size_t length : {259, 260}) {
    SCOPED_TRACE(length);
    // The path is the folder, then 'd' filler, then the 3 characters of ".db"; with a 40-character
    // folder and a length of 259 that is 216 d's.
    const std::string path = folder + std::string(length - folder.size() - 3, 'd') + ".db";
    {
      CSnapDbWriter w;
      ASSERT_EQ(w.Open(path, "/r"), 0);
      ASSERT_EQ(w.BeginPictures(), 0);
      ASSERT_EQ(w.InsertPicture("/r\\a.jpg", Bytes(small_), small_.size()), 0);
      ASSERT_EQ(w.EndPictures(), 0);
    }
    ByteBuffer buffer;
    size_t count = 0;
    // The writer creates both files, but only the 259-character path reads back.
    EXPECT_EQ(ReadSnapDbItem(std::string(kSnapDbPrefix) + path + ">\\a.jpg", buffer, count), length == 259);
  }
  ByteBuffer buffer;
  size_t count = 0;
  // Without the closing '>' there is no database part to split off, so the read fails.
  EXPECT_FALSE(ReadSnapDbItem(std::string(kSnapDbPrefix) + "/no/closing/bracket", buffer, count));
}

}  // namespace
}  // namespace catalogue
