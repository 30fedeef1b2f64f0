/*
 * Wraps one sqlite3_blob handle, and owns_ decides whether this object must close it. Move, close,
 * a failed read and destruction each leave blob_ null, so the same handle is not closed again
 * through this object.
 */
#include "platform/sqlite/sqlite_blob.h"

#include <sqlite3.h>

#include <utility>

#include "platform/sqlite/sqlite_exception.h"

namespace platform_sqlite {

// The source keeps db_ but loses both the handle and ownership, so its destructor closes nothing.
CppSQLite3Blob::CppSQLite3Blob(CppSQLite3Blob&& other) noexcept
    : db_(other.db_), blob_(std::exchange(other.blob_, nullptr)), owns_(std::exchange(other.owns_, false)) {}

CppSQLite3Blob& CppSQLite3Blob::operator=(CppSQLite3Blob&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    db_ = other.db_;
    blob_ = std::exchange(other.blob_, nullptr);
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

CppSQLite3Blob::~CppSQLite3Blob() { CloseQuietly(); }

void CppSQLite3Blob::CloseQuietly() noexcept {
  if (blob_ && owns_) sqlite3_blob_close(blob_);
  blob_ = nullptr;
  owns_ = false;
}

int CppSQLite3Blob::bytes() const {
  if (!blob_) throw CppSQLite3Exception(kCodeNullBlob, "Null Blob pointer");
  return sqlite3_blob_bytes(blob_);
}

void CppSQLite3Blob::read(void* buffer, int n, int offset) {
  if (!blob_) throw CppSQLite3Exception(kCodeNullBlob, "Null Blob pointer");
  int rc = sqlite3_blob_read(blob_, buffer, n, offset);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    CloseQuietly();
    throw CppSQLite3Exception(rc, message);
  }
}

void CppSQLite3Blob::close() {
  if (!blob_ || !owns_) {
    blob_ = nullptr;
    return;
  }
  // blob_ is cleared before the close call, so a failed close still leaves this object closed;
  // sqlite3_blob_close releases the handle even when it reports an error.
  int rc = sqlite3_blob_close(std::exchange(blob_, nullptr));
  owns_ = false;
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

}  // namespace platform_sqlite
