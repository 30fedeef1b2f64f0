// The snap page VFS against files checked byte by byte: each test decodes the stored file with
// its own small decoder and checks the result with a plain SQLite connection.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sqlite/sqlite_db.h"
#include "platform/sqlite/sqlite_exception.h"
#include "support/temp_dir.h"

namespace platform_sqlite {
namespace {

namespace fs = std::filesystem;

// Stored word s -> plain word NOT(ROR4(s)), little-endian, written out longhand.
std::string DecodeIndependently(std::string bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t s = 0;
    for (int b = 0; b < 4; ++b) s |= uint32_t{static_cast<uint8_t>(bytes[i + b])} << (8 * b);
    uint32_t w = ~((s >> 4) | (s << 28));
    for (int b = 0; b < 4; ++b) bytes[i + b] = static_cast<char>(w >> (8 * b));
  }
  return bytes;
}

uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// Runs one query on a plain connection and returns the first column of the first row as text.
std::string PlainQuery(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "<error>";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

void Fill(CppSQLite3DB& db, int rows) {
  db.execDML("CREATE TABLE t (k integer primary key, v blob)");
  db.execDML("BEGIN");
  CppSQLite3Statement ins = db.compileStatement("INSERT INTO t VALUES (?, ?)");
  for (int i = 0; i < rows; ++i) {
    std::string value(1500 + i, static_cast<char>('a' + i % 26));
    ins.bind(1, int64_t{i});
    ins.bind(2, value.data(), value.size());
    ins.execDML();
  }
  db.execDML("COMMIT");
}

TEST(SnapPageVfs, StoredFileDecodesToAValidSqliteDatabase) {
  tess_test::TempDir dir;
  const fs::path file = dir.path() / "a.db";
  {
    CppSQLite3DB db;
    db.openWithKey(file, nullptr, nullptr);
    Fill(db, 60);
    db.execDML("DELETE FROM t WHERE k % 3 = 0");
  }
  const std::string stored = tess_test::TempDir::Read(file);
  ASSERT_GT(stored.size(), 1024u);
  EXPECT_EQ(stored.size() % 1024, 0u);
  EXPECT_NE(stored.compare(0, 15, "SQLite format 3"), 0);

  // The stored form of "SQLite format 3\0": a fixed signature of every snap database.
  const unsigned char signature[16] = {0xC9, 0xEA, 0x3A, 0x6B, 0xB9, 0xA8, 0xF9, 0x9D,
                                       0x09, 0xD9, 0x28, 0xE9, 0xBF, 0xF8, 0xCD, 0xFC};
  EXPECT_EQ(stored.compare(0, 16, std::string(reinterpret_cast<const char*>(signature), 16)), 0);

  const std::string plain = DecodeIndependently(stored);
  EXPECT_EQ(plain.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  const fs::path decoded = dir.Write("decoded.db", plain);
  EXPECT_EQ(PlainQuery(decoded, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(PlainQuery(decoded, "PRAGMA page_size"), "1024");
  EXPECT_EQ(PlainQuery(decoded, "SELECT count(*) FROM t"), "40");
  EXPECT_EQ(PlainQuery(decoded, "SELECT sum(length(v)) FROM t WHERE k = 59"), "1559");
}

// SQLite itself only moves whole words, but the file methods must keep the transform exact
// for any span: partial words are merged, and bytes past the end read as zero, not as 0xFF.
TEST(SnapPageVfs, UnalignedAndShortSpansKeepTheWordTransform) {
  tess_test::TempDir dir;
  const fs::path file = dir.path() / "raw.db";
  CppSQLite3DB registers;
  registers.openWithKey(dir.path() / "unused.db", nullptr, nullptr);
  sqlite3_vfs* vfs = sqlite3_vfs_find("snappage");
  ASSERT_NE(vfs, nullptr);
  std::string room(static_cast<size_t>(vfs->szOsFile), '\0');
  auto* f = reinterpret_cast<sqlite3_file*>(room.data());
  ASSERT_EQ(vfs->xOpen(vfs, file.c_str(), f,
                       SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  const std::string all = "0123456789abcdefghij";  // 20 bytes: five words
  ASSERT_EQ(f->pMethods->xWrite(f, all.data(), 20, 0), SQLITE_OK);
  ASSERT_EQ(f->pMethods->xWrite(f, "XYZ", 3, 6), SQLITE_OK);  // inside words 1 and 2
  char back[8] = {};
  ASSERT_EQ(f->pMethods->xRead(f, back, 5, 5), SQLITE_OK);
  EXPECT_EQ(std::string(back, 5), "5XYZ9");
  char tail[8];
  std::memset(tail, '?', sizeof tail);
  EXPECT_EQ(f->pMethods->xRead(f, tail, 8, 17), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::string(tail, 8), std::string("hij") + std::string(5, '\0'));
  char empty[4];
  EXPECT_EQ(f->pMethods->xRead(f, empty, 4, 40), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::string(empty, 4), std::string(4, '\0'));
  ASSERT_EQ(f->pMethods->xClose(f), SQLITE_OK);
  EXPECT_EQ(DecodeIndependently(tess_test::TempDir::Read(file)), "012345XYZ9abcdefghij");
}

TEST(SnapPageVfs, EveryKeyReadsTheSameFileAndOneKeyPartReadsUntransformed) {
  tess_test::TempDir dir;
  const fs::path file = dir.path() / "k.db";
  {
    CppSQLite3DB db;
    db.openWithKey(file, "0123456789", "abcdef");
    Fill(db, 5);
  }
  for (auto [k1, k2] : {std::pair<const char*, const char*>{nullptr, nullptr}, {"x", "y"},
                        {"0123456789", "abcdefXYZ"}}) {
    CppSQLite3DB db;
    db.openWithKey(file, k1, k2);
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 5);
  }
  CppSQLite3DB untransformed;
  EXPECT_THROW(
      {
        untransformed.openWithKey(file, "only-one", nullptr);
        untransformed.execScalar("SELECT count(*) FROM t");
      },
      CppSQLite3Exception);
}

TEST(SnapPageVfs, WalCannotBypassTheTransform) {
  tess_test::TempDir dir;
  CppSQLite3DB db;
  db.openWithKey(dir.path() / "w.db", nullptr, nullptr);
  Fill(db, 2);
  try {
    db.execDML("PRAGMA journal_mode=WAL");
  } catch (const CppSQLite3Exception&) {
  }
  db.execDML("INSERT INTO t VALUES (100, x'00')");
  EXPECT_FALSE(fs::exists(dir.path() / "w.db-wal"));
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 3);
}

// A writer killed in the middle of a transaction that already spilled pages into the database
// leaves a hot journal; it must hold transformed images with codec-style checksums, and the
// next open must roll the database back.
TEST(SnapPageVfs, CrashedWriterIsRolledBackFromTheTransformedJournal) {
  tess_test::TempDir dir;
  const fs::path file = dir.path() / "c.db";
  {
    CppSQLite3DB db;
    db.openWithKey(file, nullptr, nullptr);
    Fill(db, 200);
  }
  const std::string before = DecodeIndependently(tess_test::TempDir::Read(file));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      CppSQLite3DB db;
      db.openWithKey(file, nullptr, nullptr);
      db.execDML("PRAGMA cache_size=5");
      db.execDML("BEGIN");
      db.execDML("UPDATE t SET v = randomblob(1700)");
      db.execDML("INSERT INTO t SELECT k + 1000, v FROM t");
      _exit(0);  // no commit, no close: as if the process died here
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string journal = tess_test::TempDir::Read(dir.path() / "c.db-journal");
  ASSERT_GT(journal.size(), 4096u);
  const uint32_t records = Be32(journal, 8);
  const uint32_t nonce = Be32(journal, 12);
  const uint32_t sector = Be32(journal, 20);
  ASSERT_EQ(Be32(journal, 24), 1024u);
  ASSERT_GT(records, 0u);
  for (uint32_t r = 0; r < records && sector + (r + 1) * 1032 <= journal.size(); ++r) {
    const size_t at = sector + r * 1032;
    const uint32_t pgno = Be32(journal, at);
    const std::string image = journal.substr(at + 4, 1024);
    uint32_t sum = nonce;
    for (int i = 1024 - 200; i > 0; i -= 200) sum += static_cast<uint8_t>(image[i]);
    EXPECT_EQ(Be32(journal, at + 4 + 1024), sum) << "record " << r;
    if (pgno * 1024 <= before.size()) {
      EXPECT_EQ(DecodeIndependently(image), before.substr((pgno - 1) * 1024, 1024)) << "page " << pgno;
    }
  }

  CppSQLite3DB db;
  db.openWithKey(file, nullptr, nullptr);
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 200);
  EXPECT_EQ(db.execScalar("SELECT length(v) FROM t WHERE k = 10"), 1510);
  db.close();
  EXPECT_FALSE(fs::exists(dir.path() / "c.db-journal"));
  const fs::path decoded = dir.Write("after.db", DecodeIndependently(tess_test::TempDir::Read(file)));
  EXPECT_EQ(PlainQuery(decoded, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace platform_sqlite
