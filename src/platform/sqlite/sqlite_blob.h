#pragma once
// Incremental access to one blob value of one row (sqlite3_blob_*). Move-only; moving hands
// the handle over (the target closes its own first).
//
// Threads: a blob belongs to the thread that uses its database.
#include <cstddef>

struct sqlite3;
struct sqlite3_blob;

namespace platform_sqlite {

class CppSQLite3Blob {
 public:
  CppSQLite3Blob() = default;
  CppSQLite3Blob(sqlite3* db, sqlite3_blob* blob) : db_(db), blob_(blob), owns_(blob != nullptr) {}
  CppSQLite3Blob(CppSQLite3Blob&& other) noexcept;
  CppSQLite3Blob& operator=(CppSQLite3Blob&& other) noexcept;
  // Closes and swallows any error.
  virtual ~CppSQLite3Blob();

  // Size in bytes; raises code 1000 "Null Blob pointer" when closed.
  int bytes() const;
  // Reads `n` bytes at `offset`; on failure closes the handle, then raises.
  void read(void* buffer, int n, int offset);
  // Closes the handle; a failure raises.
  void close();
  bool isOpen() const { return blob_ != nullptr; }

 private:
  void CloseQuietly() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_blob* blob_ = nullptr;
  bool owns_ = false;
};

}  // namespace platform_sqlite
