/*
 * Writes and reads snap databases through the SQLite wrapper. CSnapDbWriter fills one table at a
 * time: BeginTable creates it, opens a transaction and compiles the insert, rows go in through
 * Insert, and EndTable commits and runs any follow-up SQL; the picture table comes first, then the
 * descriptor table. CSnapDbReader finds a row by its desc and copies its blob into the caller's
 * ByteBuffer. CSnapDbCache keeps one open reader per database path behind a mutex, and
 * ReadSnapDbItem and CloseCachedSnapDb go through it. Every caught SQLite exception is printed and
 * becomes -1.
 */
#include "catalogue/snap_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "catalogue/virtual_path.h"
#include "platform/sqlite/sqlite_exception.h"

namespace catalogue {
namespace {

using platform_sqlite::CppSQLite3Blob;
using platform_sqlite::CppSQLite3Exception;
using platform_sqlite::CppSQLite3Statement;

// Returns -1 so that each catch block can end with `return Report(e)`.
int Report(const CppSQLite3Exception& e) {
  std::fprintf(stderr, "%d:%s\n", e.errorCode(), e.errorMessage().c_str());
  return -1;
}

// Reads a whole file into `buffer` (grown when smaller); false when it cannot be read whole.
bool ReadWholeFile(const std::string& path, ByteBuffer& buffer, size_t& count) {
  // Opening at the end lets tellg give the file size without a separate stat call.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // tellg is negative when the size cannot be read; files over kMaxPictureBytes are refused before
  // any allocation.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxPictureBytes) return false;
  count = static_cast<size_t>(size);
  // The buffer is grown, to count + 1, only when it is smaller than the file; a large enough
  // buffer is reused as it is.
  if (count > buffer.capacity) buffer.Replace(count + 1);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(buffer.data.get()), static_cast<std::streamsize>(count));
  // A short read, for example from a file that shrank after it was measured, makes the whole read
  // fail.
  return in.gcount() == static_cast<std::streamsize>(count);
}

}  // namespace

CSnapDbWriter::~CSnapDbWriter() { Close(); }

int CSnapDbWriter::Open(const std::string& db_path, std::string_view root_text, const char* key1,
                        const char* key2) {
  // InsertPicture drops this many leading characters from each path: with a root text of "/pics",
  // the path "/pics\a\b.jpg" is stored as "\a\b.jpg".
  prefix_length_ = root_text.size();
  try {
    db_.openWithKey(db_path, key1, key2);
  } catch (const CppSQLite3Exception& e) {
    return Report(e);
  }
  return 0;
}

int CSnapDbWriter::BeginTable(const char* create_sql, const char* insert_sql) {
  try {
    db_.execDML(create_sql);
    // The transaction starts only after the CREATE has succeeded, so all rows of the table commit
    // together in EndTable; a failed CREATE (for example, a table that already exists) starts
    // none.
    db_.execDML("BEGIN TRANSACTION");
    // The compiled insert is reused for every row of the table until EndTable finalizes it.
    insert_ = db_.compileStatement(insert_sql);
  } catch (const CppSQLite3Exception& e) {
    return Report(e);
  }
  return 0;
}

int CSnapDbWriter::EndTable(const char* after_sql) {
  try {
    // The commit comes before after_sql, so the picture index is built once over all rows rather
    // than kept up during each insert.
    db_.execDML("COMMIT TRANSACTION");
    insert_.finalize();
    if (after_sql) db_.execDML(after_sql);
  } catch (const CppSQLite3Exception& e) {
    return Report(e);
  }
  // Frees the transfer buffer after each table, so the 2 MiB is not held between tables.
  transfer_ = ByteBuffer();
  return 0;
}

int CSnapDbWriter::Insert(std::string_view desc, const uint8_t* bytes, size_t count) {
  try {
    insert_.bind(1, desc);
    insert_.bind(2, bytes, count);
    insert_.execDML();
  } catch (const CppSQLite3Exception& e) {
    // The reset lets the same statement be bound again for the next row after a failed insert.
    insert_.reset();
    return Report(e);
  }
  return 0;
}

int CSnapDbWriter::BeginPictures() {
  if (BeginTable("CREATE TABLE snapdb (desc text, data blob)", "INSERT INTO snapdb VALUES (?, ?)") != 0)
    return -1;
  // The transfer buffer is allocated only once the table and its insert exist.
  transfer_.Replace(kSnapDbTransferBuffer);
  return 0;
}

int CSnapDbWriter::InsertPicture(std::string_view path, const uint8_t* bytes, size_t count,
                                 const char* key) {
  // A prefix length of 0 means Open was given no root text, so no desc can be derived from a path.
  if (prefix_length_ == 0 || bytes == nullptr || count == 0) return -1;
  // Without a key the path must be longer than the root, so the derived desc is never empty; an
  // explicit key skips this test.
  if (key == nullptr && path.size() <= prefix_length_) return -1;
  std::string_view desc = key ? std::string_view(key) : path.substr(prefix_length_);
  return Insert(desc, bytes, count);
}

int CSnapDbWriter::EndPictures() { return EndTable("CREATE INDEX iDesc ON snapdb(desc)"); }

int CSnapDbWriter::BeginDescriptor() {
  return BeginTable("CREATE TABLE snapix (desc text, data blob)", "INSERT INTO snapix VALUES (?, ?)");
}

int CSnapDbWriter::InsertDescriptorFile(const std::string& path) {
  // Valid only between BeginDescriptor and EndDescriptor, while the insert statement is compiled.
  if (!db_.isOpen() || !insert_.isPrepared()) return -1;
  size_t count = 0;
  // EndPictures emptied the transfer buffer, so ReadWholeFile grows it here to the size of the
  // catalogue file.
  if (!ReadWholeFile(path, transfer_, count)) return -1;
  return InsertDescriptor(transfer_.data.get(), count);
}

int CSnapDbWriter::InsertDescriptor(const uint8_t* bytes, size_t count) {
  if (!db_.isOpen() || !insert_.isPrepared() || !bytes || count == 0) return -1;
  // The fixed desc "db.snap" is the one ReadDescriptor looks up.
  return Insert(kSnapDescriptorName, bytes, count);
}

int CSnapDbWriter::EndDescriptor() { return EndTable(nullptr); }

void CSnapDbWriter::Close() {
  // The statement is finalized before the database is closed, so no statement is still open at the
  // close.
  insert_.finalize();
  db_.close();
  transfer_ = ByteBuffer();
}

int CSnapDbReader::Open(const std::string& db_path, std::string_view prefix_text, const char* key1,
                        const char* key2) {
  prefix_length_ = prefix_text.size();
  try {
    db_.openWithKey(db_path, key1, key2, /*create=*/false);
  } catch (const CppSQLite3Exception& e) {
    // A database that is not there is an ordinary miss, not an SQLite fault worth a line.
    if (e.errorCode() == SQLITE_CANTOPEN && ::access(db_path.c_str(), F_OK) != 0) return -1;
    return Report(e);
  }
  return 0;
}

int64_t CSnapDbReader::ReadRow(CppSQLite3Statement& lookup, const char* table, ByteBuffer& buffer,
                               size_t& count) {
  try {
    // The blob is the row that the lookup statement selects. The statement is reset at once so it
    // can be bound again on the next call; ReadPicture keeps its lookup across calls.
    CppSQLite3Blob blob = db_.openBlob(lookup, table, "data", false);
    lookup.reset();
    const int size = blob.bytes();
    // The size is checked before the buffer is grown, so a huge row never causes a large
    // allocation.
    if (static_cast<size_t>(size) > kMaxPictureBytes) {
      constexpr int kTooBig = 18;  // SQLite's SQLITE_TOOBIG
      std::fprintf(stderr, "%d:%s\n", kTooBig, "picture too large");
      return -1;
    }
    if (static_cast<size_t>(size) > buffer.capacity) buffer.Replace(static_cast<size_t>(size) + 1);
    blob.read(buffer.data.get(), size, 0);
    count = static_cast<size_t>(size);
    blob.close();
    return size;
  } catch (const CppSQLite3Exception& e) {
    lookup.reset();
    return Report(e);
  }
}

int64_t CSnapDbReader::ReadPicture(std::string_view virtual_path, ByteBuffer& buffer, size_t& count) {
  count = 0;
  // The buffer must already hold kMinContainerBuffer bytes, which CSnapDbCache::Read ensures; a
  // path shorter than the prefix has no desc.
  if (buffer.capacity < kMinContainerBuffer || virtual_path.size() < prefix_length_) return -1;
  try {
    // The index finds the row; the row's own desc must then say the same, so a damaged index
    // never hands out another picture's bytes. ('+' keeps the second test off the index: the
    // row is looked up by its rowid and its desc read from the table.)
    if (!picture_lookup_.isPrepared())
      picture_lookup_ = db_.compileStatement(
          "SELECT rowid FROM snapdb WHERE rowid = (SELECT rowid FROM snapdb WHERE desc = ?1) "
          "AND +desc = ?1");
    // The desc is the text after the prefix: "<direct@:=/x.db>\a.jpg" looks up "\a.jpg".
    picture_lookup_.bind(1, virtual_path.substr(prefix_length_));
  } catch (const CppSQLite3Exception& e) {
    return Report(e);
  }
  return ReadRow(picture_lookup_, "snapdb", buffer, count);
}

int64_t CSnapDbReader::ReadDescriptor(ByteBuffer& buffer, size_t& count) {
  count = 0;
  if (buffer.capacity < kMinContainerBuffer) return -1;
  try {
    // Unlike the picture lookup, this statement is compiled on each call and destroyed on return.
    CppSQLite3Statement lookup = db_.compileStatement("SELECT rowid FROM snapix WHERE desc = ?");
    lookup.bind(1, std::string_view(kSnapDescriptorName));
    return ReadRow(lookup, "snapix", buffer, count);
  } catch (const CppSQLite3Exception& e) {
    return Report(e);
  }
}

bool CSnapDbReader::HoldsNoPictures() {
  try {
    // A database without the picture table counts as holding no pictures.
    if (db_.execScalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'snapdb'") == 0) return true;
    // EXISTS stops at the first row where a count would walk the whole table.
    return db_.execScalar("SELECT EXISTS (SELECT 1 FROM snapdb)") == 0;
  } catch (const CppSQLite3Exception& e) {
    Report(e);
    // A failure answers false, so an unreadable database is never taken to be an empty one.
    return false;
  }
}

void CSnapDbReader::Close() {
  picture_lookup_.finalize();
  db_.close();
}

CSnapDbCache& CSnapDbCache::Instance() {
  // A function-local static, built on first use.
  static CSnapDbCache cache;
  return cache;
}

bool CSnapDbCache::Read(std::string_view virtual_path, ByteBuffer& buffer, size_t& count) {
  count = 0;
  std::string_view db_path = DirectContainerPath(virtual_path);
  if (!IsSnapDbPath(virtual_path) || db_path.empty()) return false;
  // The prefix is kSnapDbPrefix, then the database path, then the one character after it, which is
  // the '>' that closes the container part.
  const std::string_view prefix = virtual_path.substr(0, kSnapDbPrefix.size() + db_path.size() + 1);
  // The lock is held through lookup, open and read, so two threads never use one reader at once.
  std::lock_guard<std::mutex> hold(lock_);
  auto it = readers_.find(std::string(db_path));
  if (it == readers_.end()) {
    auto reader = std::make_unique<CSnapDbReader>();
    // A reader that fails to open is not cached, so the next read tries to open it again.
    if (reader->Open(std::string(db_path), prefix) != 0) return false;
    it = readers_.emplace(std::string(db_path), std::move(reader)).first;
  }
  if (buffer.capacity < kMinContainerBuffer) buffer.Replace(kMinContainerBuffer);
  // Both -1 and a zero-length row give false.
  return it->second->ReadPicture(virtual_path, buffer, count) > 0;
}

void CSnapDbCache::Close(std::string_view virtual_path) {
  std::string_view db_path = DirectContainerPath(virtual_path);
  std::lock_guard<std::mutex> hold(lock_);
  auto it = readers_.find(std::string(db_path));
  // Erasing the entry frees the reader; the next Read of that database opens a new one.
  if (it != readers_.end()) readers_.erase(it);
}

void CSnapDbCache::CloseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  readers_.clear();
}

size_t CSnapDbCache::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return readers_.size();
}

bool ReadSnapDbItem(std::string_view virtual_path, ByteBuffer& buffer, size_t& count) {
  return CSnapDbCache::Instance().Read(virtual_path, buffer, count);
}

void CloseCachedSnapDb(std::string_view virtual_path) { CSnapDbCache::Instance().Close(virtual_path); }

}  // namespace catalogue
