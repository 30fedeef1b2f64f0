#pragma once
// Snap databases: one SQLite file (pages stored through the snap page transform) that packs the
// pictures of a folder tree. Table `snapdb` (desc text, data blob) holds one row per picture,
// desc being its path below the snap's root with '\' separators and a leading '\'; index
// `iDesc` on snapdb(desc) is made after the rows; table `snapix` holds one row "db.snap" with
// the snap's catalogue file.
//
// Failures of SQLite are written to stderr as "code:message" and returned as -1.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "netenginer/byte_buffer.h"
#include "platform/sqlite/sqlite_db.h"

namespace catalogue {

inline constexpr const char* kSnapDescriptorName = "db.snap";
inline constexpr size_t kSnapDbTransferBuffer = 0x200000;  // 2 MiB
inline constexpr size_t kMaxContainerPathChars = 259;

// Fills one snap database. Owned and used by one thread (the job or command that runs it).
class CSnapDbWriter {
 public:
  CSnapDbWriter() = default;
  CSnapDbWriter(const CSnapDbWriter&) = delete;
  CSnapDbWriter& operator=(const CSnapDbWriter&) = delete;
  ~CSnapDbWriter();

  // Opens (creating when missing) the database; a picture path minus the length of
  // `root_text` is its desc.
  int Open(const std::string& db_path, std::string_view root_text, const char* key1 = nullptr,
           const char* key2 = nullptr);
  int BeginPictures();
  // desc = `key` when given, else `path` without the root text. -1 without a root, without
  // bytes, or for a path not below the root.
  int InsertPicture(std::string_view path, const uint8_t* bytes, size_t count,
                    const char* key = nullptr);
  int EndPictures();
  int BeginDescriptor();
  // Reads the catalogue file whole and stores it as the "db.snap" row.
  int InsertDescriptorFile(const std::string& path);
  // Stores `count` bytes of a catalogue file as the "db.snap" row.
  int InsertDescriptor(const uint8_t* bytes, size_t count);
  int EndDescriptor();
  void Close();

  // The transfer buffer callers read pictures into between BeginPictures and EndPictures.
  ByteBuffer& transfer() { return transfer_; }

 private:
  int BeginTable(const char* create_sql, const char* insert_sql);
  int EndTable(const char* after_sql);
  int Insert(std::string_view desc, const uint8_t* bytes, size_t count);

  size_t prefix_length_ = 0;
  platform_sqlite::CppSQLite3DB db_;
  platform_sqlite::CppSQLite3Statement insert_;
  ByteBuffer transfer_;
};

// Reads pictures of one snap database. Used under the cache lock (or by one thread).
class CSnapDbReader {
 public:
  CSnapDbReader() = default;
  CSnapDbReader(const CSnapDbReader&) = delete;
  CSnapDbReader& operator=(const CSnapDbReader&) = delete;

  // `prefix_text` is "<direct@:=" + database path + ">"; never creates a missing file.
  int Open(const std::string& db_path, std::string_view prefix_text, const char* key1 = nullptr,
           const char* key2 = nullptr);
  // The picture whose desc is the text of `virtual_path` behind the prefix, read whole into
  // `buffer` (grown to size + 1 when too small; it must hold at least 1024 bytes). Returns the
  // size, or -1 for a missing row, a picture over kMaxPictureBytes or a failure.
  int64_t ReadPicture(std::string_view virtual_path, ByteBuffer& buffer, size_t& count);
  // The stored catalogue file ("db.snap").
  int64_t ReadDescriptor(ByteBuffer& buffer, size_t& count);
  // Whether the database has no picture table or an empty one; false on a failure.
  bool HoldsNoPictures();
  void Close();

 private:
  int64_t ReadRow(platform_sqlite::CppSQLite3Statement& lookup, const char* table,
                  ByteBuffer& buffer, size_t& count);

  size_t prefix_length_ = 0;
  platform_sqlite::CppSQLite3DB db_;
  platform_sqlite::CppSQLite3Statement picture_lookup_;
};

// Reads the picture named by a "<direct@:=" path through the process-wide cache of open
// readers (one per database path; held open until CloseCachedSnapDb). Grows `buffer` to at
// least 1024 bytes first. True when bytes were read.
bool ReadSnapDbItem(std::string_view virtual_path, ByteBuffer& buffer, size_t& count);
// Closes the cached reader of the database that `virtual_path` names (nothing when none).
void CloseCachedSnapDb(std::string_view virtual_path);

// The process-wide cache behind ReadSnapDbItem, keyed by the exact database path (file names
// are case-sensitive here). Its lock is held for every lookup, open, read and close, so a reader
// is never closed during a read. Any thread.
class CSnapDbCache {
 public:
  static CSnapDbCache& Instance();
  ~CSnapDbCache() { CloseAll(); }

  bool Read(std::string_view virtual_path, ByteBuffer& buffer, size_t& count);
  void Close(std::string_view virtual_path);
  void CloseAll();
  size_t size();

 private:
  CSnapDbCache() = default;

  std::mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<CSnapDbReader>> readers_;
};

}  // namespace catalogue
