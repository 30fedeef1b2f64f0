#pragma once
// Prepared statements and result rows of the SQLite wrapper. Values are bound as parameters;
// SQL text is never assembled from values.
//
// Threads: a statement belongs to the thread that uses its database.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform_sqlite {

// Rows of one executed statement. Borrows the statement: it is reset when the query ends.
class CppSQLite3Query {
 public:
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&&) = delete;
  ~CppSQLite3Query();

  bool eof() const { return eof_; }
  void nextRow();
  int numFields() const;
  int64_t getInt64Field(int field) const;
  std::string_view getStringField(int field) const;
  // Bytes of a blob column; valid until the next row.
  const uint8_t* getBlobField(int field, size_t& size) const;
  bool fieldIsNull(int field) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool eof_;
};

class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  ~CppSQLite3Statement();

  // Parameters count from 1. Text and blob bytes are copied by SQLite.
  void bind(int param, std::string_view text);
  void bind(int param, const void* bytes, size_t count);
  void bind(int param, int64_t value);
  void bindNull(int param);

  // Runs a statement that returns no rows; the number of rows changed.
  int execDML();
  CppSQLite3Query execQuery();
  // The integer of the first column of the first row; `missing` when there is no row.
  int64_t execScalar(int64_t missing);
  void reset();
  void finalize();
  bool isPrepared() const { return stmt_ != nullptr; }

 private:
  void CheckPrepared() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace platform_sqlite
