/*
 * Reads archives through libarchive. Open makes one listing pass that records each item header
 * into items_, then closes the cursor. ReadItem reopens the cursor on demand and steps forward
 * with SeekTo to the wanted index, so reads in order share one pass while a backward jump costs a
 * reopen. Open and ReadItem run under Utf8NamesScope. Path lookup and the safety check work on the
 * separator-split parts of item paths.
 */
#include "platform/archive/archive_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>

namespace platform_archive {
namespace {

constexpr size_t kBlockSize = 64 * 1024;
// Smallest growth step for an item with no stated size: an empty buffer goes straight to 64 KiB.
constexpr size_t kFirstGrowth = 64 * 1024;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Folds ASCII letters only; bytes of multibyte UTF-8 names must match exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SamePath(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = ItemPathParts(a);
  const std::vector<std::string_view> y = ItemPathParts(b);
  // The four-iterator form also requires equal part counts, so "a/b" and "a/b/c" differ.
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](std::string_view p, std::string_view q) {
    return p.size() == q.size() &&
           std::equal(p.begin(), p.end(), q.begin(), [](char c, char d) { return Fold(c) == Fold(d); });
  });
}

// libarchive converts item names with the charset of the calling thread's locale, and a name it
// cannot convert comes back empty. Archives are read under a UTF-8 locale on this thread only,
// so names never depend on the locale the process runs in.
class Utf8NamesScope {
 public:
  Utf8NamesScope() {
    // Created once and kept for the process; when C.UTF-8 cannot be created, the scope changes
    // nothing.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // uselocale affects only the calling thread and returns the previous locale for the destructor
    // to restore.
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8NamesScope() {
    if (previous_) uselocale(previous_);
  }
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  locale_t previous_ = nullptr;
};

ArchiveItem ItemOf(archive_entry* entry) {
  ArchiveItem item;
  const char* name = archive_entry_pathname_utf8(entry);
  // Falls back to the name in the current charset; with neither, the path stays empty.
  if (!name) name = archive_entry_pathname(entry);
  if (name) item.path = name;
  item.has_size = archive_entry_size_is_set(entry) != 0;
  // A negative stated size becomes 0.
  item.size = item.has_size ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
  item.is_dir = archive_entry_filetype(entry) == AE_IFDIR;
  item.has_mtime = archive_entry_mtime_is_set(entry) != 0;
  item.mtime = item.has_mtime ? archive_entry_mtime(entry) : 0;
  item.encrypted = archive_entry_is_encrypted(entry) != 0;
  return item;
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path, std::string* error) {
  Utf8NamesScope names;
  std::unique_ptr<ArchiveFile> file(new ArchiveFile(path));
  bool ok = file->OpenCursor();
  // Each header read adds one item; reading the next header moves the cursor past the previous
  // item's data.
  while (ok) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(file->cursor_, &entry);
    if (rc == ARCHIVE_EOF) {
      // libarchive reads a zero-byte file as an archive without items; it is no archive.
      if (file->items_.empty() && archive_format(file->cursor_) == ARCHIVE_FORMAT_EMPTY) {
        file->error_ = "empty file";
        ok = false;
      }
      break;
    }
    // A retry is a header that could not be read (libarchive's "Damaged tar archive"): what it
    // would list after that is found by guessing and may give another item's bytes.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      file->error_ = archive_error_string(file->cursor_) ? archive_error_string(file->cursor_) : "bad archive";
      ok = false;
      break;
    }
    file->items_.push_back(ItemOf(entry));
  }
  // The cursor is closed after listing, so the first ReadItem reopens the archive and passes_
  // becomes 2.
  file->CloseCursor();
  if (!ok) {
    if (error) *error = file->error_;
    return nullptr;
  }
  return file;
}

ArchiveFile::~ArchiveFile() { CloseCursor(); }

bool ArchiveFile::OpenCursor() {
  CloseCursor();
  cursor_ = archive_read_new();
  if (!cursor_) {
    error_ = "out of memory";
    return false;
  }
  archive_read_support_filter_all(cursor_);
  archive_read_support_format_all(cursor_);
  // Counted before the open attempt, so a failed open still counts as a pass.
  ++passes_;
  if (archive_read_open_filename(cursor_, path_.c_str(), kBlockSize) != ARCHIVE_OK) {
    error_ = archive_error_string(cursor_) ? archive_error_string(cursor_) : "cannot open";
    CloseCursor();
    return false;
  }
  // On a fresh cursor the next header is item 0.
  next_index_ = 0;
  return true;
}

void ArchiveFile::CloseCursor() {
  if (cursor_) archive_read_free(cursor_);
  cursor_ = nullptr;
  next_index_ = 0;
}

bool ArchiveFile::SeekTo(size_t index) {
  // A cursor cannot go back: after item 5 is read, next_index_ is 6, so reading item 2 reopens and
  // rereads headers 0 to 2.
  if (!cursor_ || next_index_ > index) {
    if (!OpenCursor()) return false;
  }
  // Ends with next_index_ == index + 1, the cursor standing on item index's data.
  while (next_index_ <= index) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(cursor_, &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      const char* why = rc == ARCHIVE_EOF ? "archive ended early" : archive_error_string(cursor_);
      error_ = why ? why : "unreadable item header";
      CloseCursor();
      return false;
    }
    ++next_index_;
  }
  return true;
}

long ArchiveFile::FindItem(std::string_view path) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // When several items share a path, the first one wins.
    if (SamePath(items_[i].path, path)) return static_cast<long>(i);
  }
  return -1;
}

bool ArchiveFile::ItemIs(size_t index, std::string_view path) const {
  return index < items_.size() && SamePath(items_[index].path, path);
}

ReadStatus ArchiveFile::ReadItem(size_t index, ItemBuffer& buffer, size_t max_bytes, size_t& count) {
  count = 0;
  Utf8NamesScope names;
  if (index >= items_.size()) return ReadStatus::kNoSuchItem;
  const ArchiveItem& item = items_[index];
  if (item.encrypted) return ReadStatus::kEncrypted;
  // A stated size is refused before any seeking; an item without one is bounded while it is read.
  if (item.has_size && item.size > max_bytes) return ReadStatus::kTooLarge;
  if (!SeekTo(index)) return ReadStatus::kFailed;
  // The cursor now stands on the item's data; whatever happens, it has passed the header.
  if (item.has_size && item.size + 1 > buffer.capacity() && !buffer.Grow(item.size + 1, 0)) {
    return ReadStatus::kFailed;
  }
  for (;;) {
    if (count == buffer.capacity()) {
      // A full buffer of max_bytes + 1 bytes means the item is over the limit.
      if (count > max_bytes) return ReadStatus::kTooLarge;
      // Doubles with a floor of 64 KiB and a cap of max_bytes + 1: for max 100000 and capacity
      // 65536, the next capacity is 100001.
      size_t want = std::min(std::max(buffer.capacity() * 2, kFirstGrowth), max_bytes + 1);
      if (!buffer.Grow(want, count)) return ReadStatus::kFailed;
    }
    la_ssize_t n = archive_read_data(cursor_, buffer.data() + count, buffer.capacity() - count);
    if (n < 0) {
      error_ = archive_error_string(cursor_) ? archive_error_string(cursor_) : "read failed";
      // The failed cursor is dropped; the next read reopens the archive.
      CloseCursor();
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    count += static_cast<size_t>(n);
  }
  // A buffer that was already larger than max_bytes + 1 can take more than the limit, so the total
  // is checked again.
  if (count > max_bytes) return ReadStatus::kTooLarge;
  if (item.has_size && count != item.size) {
    error_ = "item shorter or longer than its stated size";
    return ReadStatus::kFailed;
  }
  return ReadStatus::kOk;
}

std::vector<std::string_view> ItemPathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= also visits the empty part after a trailing separator, or of an empty path, and drops
  // it.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    // ".." parts are dropped, not resolved: "a/../b" yields "a" and "b".
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool IsSafeItemPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (IsSeparator(path.front())) return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // a drive-letter path from Windows
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // Any ".." part between separators refuses the path, with either separator, as in "a\..\b".
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace platform_archive
