#pragma once
// Archive snaps: an open archive (CArchiveHandle) listed for the catalogue and read item by
// item, and the process-wide cache of open archives through which LoadFileBytes reads
// "<direct&:=" + archive + ">" + "\item\path" + ">?<" + index paths.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "netenginer/byte_buffer.h"
#include "platform/archive/archive_file.h"

namespace catalogue {

// Item names handed to the listing callback are cut to this many bytes (on a character
// boundary).
inline constexpr size_t kArchiveItemNameBytes = 311;

// A modification time as the catalogue stores it: 100-ns ticks since 1601 (low, high words).
struct ArchiveFileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

// Called for every item in order; a negative return stops the listing.
using ArchiveItemCallback = int (*)(void* context, const char* path, uint32_t size_low,
                                    uint32_t size_high, const ArchiveFileTime* mtime,
                                    bool is_folder, uint32_t index);

// One open archive. Used by one thread at a time: the cache's lock for cached handles, the
// owning job or command for its own.
class CArchiveHandle {
 public:
  int Open(const std::string& archive_path);
  void Close();
  bool isOpen() const { return file_ != nullptr; }
  // Number of items, or -1 when closed.
  long ItemCount() const;
  // Calls `callback` for items 0, 1, ...; the number of items, or -1 when closed or stopped.
  long ListItems(void* context, ArchiveItemCallback callback) const;
  // Reads item `index` whole into `buffer`; false for an encrypted, damaged or missing item or
  // one over kMaxPictureBytes.
  bool ExtractItem(uint32_t index, ByteBuffer& buffer, size_t& count);
  // The item to read for a virtual path: `index` when that item is stored under `item_path`,
  // else the item found by path; -1 when neither.
  long ResolveItem(uint32_t index, std::string_view item_path) const;

  const platform_archive::ArchiveFile* file() const { return file_.get(); }

 private:
  std::unique_ptr<platform_archive::ArchiveFile> file_;
};

// Reads the item named by a "<direct&:=" path through the cache (one open archive per archive
// path, letter case kept). Grows `buffer` to at least 1024 bytes first. The index is the
// number after the last ">?<" (no digits: 0); a path without ">?<" gives false.
bool ReadArchiveItem(std::string_view virtual_path, ByteBuffer& buffer, size_t& count);
// Closes the cached handle of the archive that `virtual_path` names (nothing when none).
void CloseCachedArchive(std::string_view virtual_path);

// The process-wide cache behind ReadArchiveItem. Its lock is held for every lookup, open,
// extraction and close. Any thread.
class CArchiveCache {
 public:
  static CArchiveCache& Instance();
  ~CArchiveCache() { CloseAll(); }

  bool Read(std::string_view virtual_path, ByteBuffer& buffer, size_t& count);
  void Close(std::string_view virtual_path);
  void CloseAll();
  size_t size();
  // Passes the cached handle of `archive_path` has made over its file (0 when not cached).
  size_t passes(const std::string& archive_path);

 private:
  CArchiveCache() = default;

  std::mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<CArchiveHandle>> handles_;
};

}  // namespace catalogue
