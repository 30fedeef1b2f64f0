#pragma once
// Read access to one archive file through libarchive (zip, 7z, tar and its compressed forms,
// rar, iso, cab, ...): the item table, and any item by index. Items are read through one
// forward cursor, so reading items in order costs a single pass; asking for an earlier item
// reopens the archive. Encrypted items are refused (no passphrase is ever given), and archives
// with encrypted headers do not open.
//
// Threads: one ArchiveFile is used by one thread at a time (its owner serialises access).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace platform_archive {

struct ArchiveItem {
  std::string path;  // as stored in the archive (UTF-8 where the archive says so)
  uint64_t size = 0;
  bool has_size = false;
  bool is_dir = false;
  int64_t mtime = 0;  // Unix seconds
  bool has_mtime = false;
  bool encrypted = false;
};

// Where an item's bytes go: the reader asks for room before and while it reads.
class ItemBuffer {
 public:
  virtual ~ItemBuffer() = default;
  // Room for at least `need` bytes with the first `keep` bytes kept; null when it cannot grow.
  virtual uint8_t* Grow(size_t need, size_t keep) = 0;
  virtual uint8_t* data() = 0;
  virtual size_t capacity() const = 0;
};

enum class ReadStatus { kOk, kNoSuchItem, kEncrypted, kTooLarge, kFailed };

class ArchiveFile {
 public:
  // Opens `path` and reads its item table; null (with `error` set) when it is not an archive
  // libarchive can read, it is damaged or its headers are encrypted.
  static std::unique_ptr<ArchiveFile> Open(const std::string& path, std::string* error = nullptr);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::vector<ArchiveItem>& items() const { return items_; }

  // The index of the item stored under `path`, comparing their ItemPathParts with ASCII letter
  // case ignored; -1 when there is none.
  long FindItem(std::string_view path) const;
  // True when the item at `index` is stored under `path` (compared as FindItem does).
  bool ItemIs(size_t index, std::string_view path) const;

  // Reads item `index` whole into `buffer`; `count` gets the bytes read. Items over `max_bytes`
  // and items that come out shorter or longer than their stated size are failures.
  ReadStatus ReadItem(size_t index, ItemBuffer& buffer, size_t max_bytes, size_t& count);

  // Times the cursor was (re)opened, the first listing pass included.
  size_t passes() const { return passes_; }
  const std::string& last_error() const { return error_; }

 private:
  explicit ArchiveFile(std::string path) : path_(std::move(path)) {}
  bool OpenCursor();
  void CloseCursor();
  bool SeekTo(size_t index);

  std::string path_;
  std::vector<ArchiveItem> items_;
  archive* cursor_ = nullptr;
  size_t next_index_ = 0;  // the item the cursor's next header is
  size_t passes_ = 0;
  std::string error_;
};

// The parts of an item path split at '/' and '\', without the empty, "." and ".." parts, which
// name no item of their own ("./a//b.jpg" and "a/b.jpg" are one item).
std::vector<std::string_view> ItemPathParts(std::string_view path);

// Whether an item path may be used as a file name below an output folder: not empty, not
// absolute, no ".." part, no NUL. Writers of extracted items check this first.
bool IsSafeItemPath(std::string_view path);

}  // namespace platform_archive
