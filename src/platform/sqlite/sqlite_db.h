#pragma once
// One SQLite connection of the wrapper. Every connection runs in SQLite's defensive mode with
// an untrusted schema and no extension loading, since databases may come from other machines.
//
// Threads: a connection is used by one thread at a time (its owner serialises access).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sqlite/sqlite_blob.h"
#include "platform/sqlite/sqlite_statement.h"

struct sqlite3;

namespace platform_sqlite {

inline constexpr int kBusyTimeoutMs = 60000;

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  ~CppSQLite3DB();

  // Opens (creating when missing) a plain SQLite file.
  void open(const std::string& path);
  // Opens a snap database. With both key parts or neither, the file goes through the snap page
  // transform (the transform is keyless: every key reads the same file); with exactly one part
  // it is opened untransformed. `create` false refuses a missing file instead of making one.
  // New databases get 1024-byte pages and a rollback journal.
  void openWithKey(const std::string& path, const char* key1, const char* key2, bool create = true);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  int execDML(const char* sql);
  // Runs a query whose first column is an integer; `missing` when it returns no row.
  int64_t execScalar(const char* sql, int64_t missing = 0);
  CppSQLite3Statement compileStatement(const char* sql);
  bool tableExists(std::string_view table);

  // Opens the blob in `column` of the row of `table` whose row id `row_id_query` returns
  // (run as a scalar; no row raises SQLITE_NOTFOUND).
  CppSQLite3Blob openBlob(CppSQLite3Statement& row_id_query, const char* table, const char* column,
                          bool writable);

  sqlite3* handle() const { return db_; }

 private:
  void OpenWith(const std::string& path, int flags, const char* vfs);
  void CheckOpen() const;

  sqlite3* db_ = nullptr;
};

}  // namespace platform_sqlite
