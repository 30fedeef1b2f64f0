/*
 * A statement owns its sqlite3_stmt and finalizes it. A query borrows that statement, starts from
 * the result of the first step, and resets it when destroyed so it can be bound and run again.
 * Every step goes through Step, which resets the statement and raises CppSQLite3Exception on any
 * result other than a row or done.
 */
#include "platform/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

#include "platform/sqlite/sqlite_exception.h"

namespace platform_sqlite {
namespace {

[[noreturn]] void Raise(sqlite3* db, int rc) {
  // Without a connection the message is SQLite's generic text for the code.
  throw CppSQLite3Exception(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Steps once: true when a row is ready, false when the statement is done.
bool Step(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The connection's error code is used unless it is zero; the message is copied before the reset,
  // which lets the statement be run again.
  int code = sqlite3_errcode(db);
  std::string message = sqlite3_errmsg(db);
  sqlite3_reset(stmt);
  throw CppSQLite3Exception(code ? code : rc, message);
}

}  // namespace

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof)
    : db_(db), stmt_(stmt), eof_(eof) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), eof_(other.eof_) {}

CppSQLite3Query::~CppSQLite3Query() {
  // Only reset, not finalised: the statement stays owned by its CppSQLite3Statement, which must
  // outlive this query.
  if (stmt_) sqlite3_reset(stmt_);
}

void CppSQLite3Query::nextRow() {
  if (!eof_) eof_ = !Step(db_, stmt_);
}

int CppSQLite3Query::numFields() const { return sqlite3_column_count(stmt_); }

int64_t CppSQLite3Query::getInt64Field(int field) const {
  return sqlite3_column_int64(stmt_, field);
}

std::string_view CppSQLite3Query::getStringField(int field) const {
  const auto* text = sqlite3_column_text(stmt_, field);
  // A NULL column gives an empty view; a view is valid only until the next step or reset.
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, field))};
}

const uint8_t* CppSQLite3Query::getBlobField(int field, size_t& size) const {
  // The pointer is taken before the size, the order SQLite asks for; a zero-length blob may give
  // null with size 0.
  const void* bytes = sqlite3_column_blob(stmt_, field);
  size = static_cast<size_t>(sqlite3_column_bytes(stmt_, field));
  return static_cast<const uint8_t*>(bytes);
}

bool CppSQLite3Query::fieldIsNull(int field) const {
  return sqlite3_column_type(stmt_, field) == SQLITE_NULL;
}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void CppSQLite3Statement::CheckPrepared() const {
  if (!stmt_) throw CppSQLite3Exception(kCodeNotOpen, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::bind(int param, std::string_view text) {
  CheckPrepared();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away at once; a
  // parameter index out of range raises.
  int rc = sqlite3_bind_text64(stmt_, param, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) Raise(db_, rc);
}

void CppSQLite3Statement::bind(int param, const void* bytes, size_t count) {
  CheckPrepared();
  int rc = sqlite3_bind_blob64(stmt_, param, bytes, count, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Raise(db_, rc);
}

void CppSQLite3Statement::bind(int param, int64_t value) {
  CheckPrepared();
  int rc = sqlite3_bind_int64(stmt_, param, value);
  if (rc != SQLITE_OK) Raise(db_, rc);
}

void CppSQLite3Statement::bindNull(int param) {
  CheckPrepared();
  int rc = sqlite3_bind_null(stmt_, param);
  if (rc != SQLITE_OK) Raise(db_, rc);
}

int CppSQLite3Statement::execDML() {
  CheckPrepared();
  // Only one step runs; a statement that yields rows stops at its first, and the change count is
  // read before the reset.
  Step(db_, stmt_);
  int changed = sqlite3_changes(db_);
  sqlite3_reset(stmt_);
  return changed;
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  CheckPrepared();
  bool row = Step(db_, stmt_);
  // The first step has already run, so an empty result gives a query that starts at eof.
  return CppSQLite3Query(db_, stmt_, !row);
}

int64_t CppSQLite3Statement::execScalar(int64_t missing) {
  CppSQLite3Query q = execQuery();
  return q.eof() ? missing : q.getInt64Field(0);
}

void CppSQLite3Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

void CppSQLite3Statement::finalize() {
  if (stmt_) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

}  // namespace platform_sqlite
