/*
 * Reads items out of archives named by virtual paths, keeping one open CArchiveHandle per archive
 * path in a process-wide map guarded by one mutex. A read splits the path into archive, item path
 * and index, opens the archive on first use, settles which item to read, and extracts it into the
 * caller's ByteBuffer. Handles stay open until Close or CloseAll drops them, and the cache's
 * destructor closes every one left.
 */
#include "catalogue/archive_client.h"

#include <charconv>
#include <cstring>

#include "catalogue/virtual_path.h"
#include "netenginer/wide_text.h"

namespace catalogue {
namespace {

using platform_archive::ReadStatus;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;

ArchiveFileTime ToFileTime(int64_t unix_seconds) {
  // Example: unix second 0 adds 11644473600 seconds, times 10^7 gives 116444736000000000 ticks,
  // which is then split into its low and high 32-bit words.
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds + kEpochDelta) * 10000000u;
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

class ByteBufferSink : public platform_archive::ItemBuffer {
 public:
  explicit ByteBufferSink(ByteBuffer& buffer) : buffer_(buffer) {}
  uint8_t* Grow(size_t need, size_t keep) override {
    buffer_.GrowKeeping(need, keep);
    return buffer_.data.get();
  }
  uint8_t* data() override { return buffer_.data.get(); }
  size_t capacity() const override { return buffer_.capacity; }

 private:
  ByteBuffer& buffer_;
};

struct ArchiveItemRef {
  std::string_view item_path;
  uint32_t index = 0;
};

// Splits "<direct&:=" + archive + ">" + item path + ">?<" + index; false without ">?<" or
// with a negative or unreadable index.
bool ParseItemRef(std::string_view virtual_path, std::string_view archive_path, ArchiveItemRef& ref) {
  const size_t item_start = kArchivePrefix.size() + archive_path.size() + 1;
  const size_t mark = virtual_path.rfind(kArchiveIndexMark);
  // The mark may begin at the '>' right after the archive path; the item path is then empty.
  if (mark == std::string_view::npos || mark + 1 < item_start) return false;
  ref.item_path = mark >= item_start ? virtual_path.substr(item_start, mark - item_start) : std::string_view();
  std::string_view digits = virtual_path.substr(mark + kArchiveIndexMark.size());
  if (digits.empty()) {
    ref.index = 0;
    return true;
  }
  // Parsing into uint32_t refuses a leading '-' and reports out-of-range for numbers above 2^32-1,
  // so both give false.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ref.index);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

int CArchiveHandle::Open(const std::string& archive_path) {
  file_ = platform_archive::ArchiveFile::Open(archive_path);
  return file_ ? 0 : -1;
}

void CArchiveHandle::Close() { file_.reset(); }

long CArchiveHandle::ItemCount() const {
  return file_ ? static_cast<long>(file_->items().size()) : -1;
}

long CArchiveHandle::ListItems(void* context, ArchiveItemCallback callback) const {
  if (!file_) return -1;
  const auto& items = file_->items();
  for (size_t i = 0; i < items.size(); ++i) {
    const platform_archive::ArchiveItem& item = items[i];
    const std::string name =
        item.path.substr(0, Utf8CutLength(item.path.data(), item.path.size(), kArchiveItemNameBytes));
    const ArchiveFileTime time = ToFileTime(item.mtime);
    if (callback(context, name.c_str(), static_cast<uint32_t>(item.size),
                 static_cast<uint32_t>(item.size >> 32), item.has_mtime ? &time : nullptr,
                 item.is_dir, static_cast<uint32_t>(i)) < 0) {
      return -1;
    }
  }
  return static_cast<long>(items.size());
}

bool CArchiveHandle::ExtractItem(uint32_t index, ByteBuffer& buffer, size_t& count) {
  // count is zeroed first, so a closed handle or failed read leaves 0.
  count = 0;
  if (!file_) return false;
  ByteBufferSink sink(buffer);
  return file_->ReadItem(index, sink, kMaxPictureBytes, count) == ReadStatus::kOk;
}

long CArchiveHandle::ResolveItem(uint32_t index, std::string_view item_path) const {
  if (!file_) return -1;
  // Without a path there is nothing to check the index against.
  if (item_path.empty() || file_->ItemIs(index, item_path)) {
    // A path that agrees with the index still needs the bounds check.
    return index < file_->items().size() ? static_cast<long>(index) : -1;
  }
  // A stale or wrong index falls back to a lookup by path.
  return file_->FindItem(item_path);
}

CArchiveCache& CArchiveCache::Instance() {
  static CArchiveCache cache;
  return cache;
}

bool CArchiveCache::Read(std::string_view virtual_path, ByteBuffer& buffer, size_t& count) {
  count = 0;
  const std::string_view archive_path = DirectContainerPath(virtual_path);
  // Parsing happens before the lock, so a malformed path never blocks other readers.
  if (!IsArchivePath(virtual_path) || archive_path.empty()) return false;
  ArchiveItemRef ref;
  if (!ParseItemRef(virtual_path, archive_path, ref)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = handles_.find(std::string(archive_path));
  if (it == handles_.end()) {
    auto handle = std::make_unique<CArchiveHandle>();
    // A failed open is not cached, so the next read of the same archive tries to open it again.
    if (handle->Open(std::string(archive_path)) != 0) return false;
    it = handles_.emplace(std::string(archive_path), std::move(handle)).first;
  }
  // The buffer is raised to kMinContainerBuffer before any extraction, even when resolution then
  // fails.
  if (buffer.capacity < kMinContainerBuffer) buffer.Replace(kMinContainerBuffer);
  const long index = it->second->ResolveItem(ref.index, ref.item_path);
  return index >= 0 && it->second->ExtractItem(static_cast<uint32_t>(index), buffer, count);
}

void CArchiveCache::Close(std::string_view virtual_path) {
  // The key is the archive path with its letter case kept, as Read stores it; an unknown path
  // erases nothing.
  const std::string key(DirectContainerPath(virtual_path));
  std::lock_guard<std::mutex> hold(lock_);
  handles_.erase(key);
}

void CArchiveCache::CloseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  handles_.clear();
}

size_t CArchiveCache::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return handles_.size();
}

size_t CArchiveCache::passes(const std::string& archive_path) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = handles_.find(archive_path);
  // Gives 0 when the archive is not cached or its handle holds no open file.
  return it == handles_.end() || !it->second->file() ? 0 : it->second->file()->passes();
}

bool ReadArchiveItem(std::string_view virtual_path, ByteBuffer& buffer, size_t& count) {
  return CArchiveCache::Instance().Read(virtual_path, buffer, count);
}

void CloseCachedArchive(std::string_view virtual_path) { CArchiveCache::Instance().Close(virtual_path); }

}  // namespace catalogue
