/*
 * Every open goes through OpenWith, which closes any earlier handle, opens with the chosen VFS and
 * applies Configure; openWithKey then fixes page size, journal mode and memory mapping. Other
 * calls check for an open handle and turn a failing SQLite result into CppSQLite3Exception with
 * the connection's message.
 */
#include "platform/sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <string>

#include "platform/sqlite/snap_page_transform.h"
#include "platform/sqlite/snap_page_vfs.h"
#include "platform/sqlite/sqlite_exception.h"

namespace platform_sqlite {
namespace {

void Configure(sqlite3* db) {
  int unused = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &unused);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &unused);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &unused);
  // A statement waits up to 60000 ms for another connection's lock before it fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

}  // namespace

CppSQLite3DB::~CppSQLite3DB() {
  if (db_) sqlite3_close_v2(db_);
}

void CppSQLite3DB::OpenWith(const std::string& path, int flags, const char* vfs) {
  close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 usually returns a handle even on failure; its message is used when there is
    // one, and it is closed either way (closing null does nothing).
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw CppSQLite3Exception(rc, message);
  }
  db_ = db;
  Configure(db_);
}

void CppSQLite3DB::open(const std::string& path) {
  OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

void CppSQLite3DB::openWithKey(const std::string& path, const char* key1, const char* key2,
                               bool create) {
  // True when both parts are null or both are set; a non-null key1 with a null key2 gives false
  // and the default VFS.
  const bool transformed = (key1 == nullptr) == (key2 == nullptr);
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  OpenWith(path, flags, transformed ? SnapPageVfsName() : nullptr);
  try {
    // Only a database without pages takes these; an existing file keeps its own.
    execDML(("PRAGMA page_size=" + std::to_string(kSnapPageSize)).c_str());
    // The transform VFS cannot open a WAL file and offers no memory mapping, so the rollback
    // journal and mmap_size 0 keep every page going through it.
    execDML("PRAGMA journal_mode=DELETE");
    execDML("PRAGMA mmap_size=0");
  } catch (...) {
    close();
    throw;
  }
}

void CppSQLite3DB::close() {
  if (!db_) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void CppSQLite3DB::CheckOpen() const {
  if (!db_) throw CppSQLite3Exception(kCodeNotOpen, "Null database pointer");
}

int CppSQLite3DB::execDML(const char* sql) {
  CheckOpen();
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw CppSQLite3Exception(rc, message);
  }
  return sqlite3_changes(db_);
}

int64_t CppSQLite3DB::execScalar(const char* sql, int64_t missing) {
  CppSQLite3Statement stmt = compileStatement(sql);
  return stmt.execScalar(missing);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql) {
  CheckOpen();
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of sql is compiled; text holding no statement gives a null stmt,
  // which the returned statement rejects when it is used.
  int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  return CppSQLite3Statement(db_, stmt);
}

bool CppSQLite3DB::tableExists(std::string_view table) {
  CppSQLite3Statement stmt =
      compileStatement("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
  stmt.bind(1, table);
  return stmt.execScalar(0) > 0;
}

CppSQLite3Blob CppSQLite3DB::openBlob(CppSQLite3Statement& row_id_query, const char* table,
                                      const char* column, bool writable) {
  CheckOpen();
  // The query resets row_id_query when this function returns; only the first column of its first
  // row is used, and the blob is always opened in the main schema.
  CppSQLite3Query q = row_id_query.execQuery();
  if (q.eof()) throw CppSQLite3Exception(SQLITE_NOTFOUND, "no such row");
  const sqlite3_int64 row = q.getInt64Field(0);
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", table, column, row, writable ? 1 : 0, &blob);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_blob_close(blob);
    throw CppSQLite3Exception(rc, message);
  }
  return CppSQLite3Blob(db_, blob);
}

}  // namespace platform_sqlite
