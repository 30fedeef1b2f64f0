/*
 * Tests the SQLite wrapper's open, statement, blob and exception behaviour on a temporary
 * database. The fixture opens a fresh database in its own temp folder for each test and stores one
 * row whose name holds a backslash and a quote. The name is bound as a parameter rather than
 * written into the SQL. RowOf compiles the rowid lookup for a name, and that statement is handed
 * to openBlob to choose the row.
 */
#include "platform/sqlite/sqlite_db.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sqlite/sqlite_exception.h"
#include "support/temp_dir.h"

namespace platform_sqlite {
namespace {

class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.openWithKey(dir_.path() / "b.db", nullptr, nullptr);
    db_.execDML("CREATE TABLE snapdb (desc text, data blob)");
    CppSQLite3Statement ins = db_.compileStatement("INSERT INTO snapdb VALUES (?, ?)");
    ins.bind(1, std::string_view("\\it's.jpg"));
    ins.bind(2, payload_.data(), payload_.size());
    ins.execDML();
  }

  // RowOf takes no step itself. The missing-row test shows the failure appears only when openBlob
  // uses the statement.
  CppSQLite3Statement RowOf(std::string_view desc) {
    CppSQLite3Statement q = db_.compileStatement("SELECT rowid FROM snapdb WHERE desc = ?");
    q.bind(1, desc);
    return q;
  }

  tess_test::TempDir dir_;
  CppSQLite3DB db_;
  // The payload is 5000 'p' bytes plus "end", 5003 bytes in all, so a short or shifted read shows
  // up in the last three bytes.
  std::string payload_ = std::string(5000, 'p') + "end";
};

TEST_F(SqliteDbTest, BlobReadsTheRowFoundByABoundName) {
  CppSQLite3Statement q = RowOf("\\it's.jpg");
  CppSQLite3Blob blob = db_.openBlob(q, "snapdb", "data", false);
  ASSERT_EQ(blob.bytes(), static_cast<int>(payload_.size()));
  std::string out(payload_.size(), '\0');
  blob.read(out.data(), blob.bytes(), 0);
  EXPECT_EQ(out, payload_);

  // After the move, the source reports closed and the target open. Closing the target makes later
  // calls throw with code 1000 and the message checked below.
  CppSQLite3Blob moved = std::move(blob);
  EXPECT_FALSE(blob.isOpen());
  EXPECT_TRUE(moved.isOpen());
  moved.close();
  try {
    moved.bytes();
    FAIL() << "closed blob answered";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), 1000);
    EXPECT_EQ(e.errorMessage(), "Null Blob pointer");
  }
}

TEST_F(SqliteDbTest, MissingRowAndReadPastTheEndRaise) {
  CppSQLite3Statement missing = RowOf("\\nope.jpg");
  EXPECT_THROW(db_.openBlob(missing, "snapdb", "data", false), CppSQLite3Exception);

  CppSQLite3Statement q = RowOf("\\it's.jpg");
  CppSQLite3Blob blob = db_.openBlob(q, "snapdb", "data", false);
  char byte[8];
  // Reading 8 bytes from offset bytes()-2 runs 6 bytes past the end. The throw also leaves the
  // blob closed.
  EXPECT_THROW(blob.read(byte, 8, blob.bytes() - 2), CppSQLite3Exception);
  EXPECT_FALSE(blob.isOpen());
}

// Even with writable_schema on, editing sqlite_master must throw, so the open must leave SQLite's
// defensive setting in force.
TEST_F(SqliteDbTest, SchemaCannotBeForgedInDefensiveMode) {
  db_.execDML("PRAGMA writable_schema=ON");
  EXPECT_THROW(db_.execDML("UPDATE sqlite_master SET sql = 'x' WHERE name = 'snapdb'"),
               CppSQLite3Exception);
}

// With create false, a missing file is an error, and no empty file may be left behind.
TEST(SqliteDbOpen, ReaderOpenDoesNotCreateAFile) {
  tess_test::TempDir dir;
  CppSQLite3DB db;
  EXPECT_THROW(db.openWithKey(dir.path() / "none.db", nullptr, nullptr, /*create=*/false),
               CppSQLite3Exception);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.db"));
}

// 4096 bytes of 'j' is not a database. The refusal must come during openWithKey itself and leave
// the object closed.
TEST(SqliteDbOpen, NotADatabaseIsRefusedAtOpen) {
  tess_test::TempDir dir;
  auto file = dir.Write("junk.db", std::string(4096, 'j'));
  CppSQLite3DB db;
  EXPECT_THROW(db.openWithKey(file, nullptr, nullptr, false), CppSQLite3Exception);
  EXPECT_FALSE(db.isOpen());
}

}  // namespace
}  // namespace platform_sqlite
