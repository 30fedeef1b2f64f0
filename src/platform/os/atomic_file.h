#pragma once
// Rewriting a file the program owns (catalogues, settings, caches, entry files) always goes
// through a temp file in the same folder that is flushed and renamed into place, so a failed or
// interrupted write leaves the old file whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace tess {

// Writes `bytes` to `path` atomically. Returns false (and leaves any old file untouched) when
// the temp file cannot be created, written, synced, closed or renamed.
bool WriteFileAtomic(const std::string& path, std::string_view bytes);

// An atomic rewrite in steps, for writers that produce their output piece by piece.
// Nothing reaches `path` until Commit() succeeds; destroying an uncommitted writer removes the
// temp file.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temp file could not be created.
  bool ok() const { return fd_ >= 0 && !failed_; }
  // Appends; a failed write makes every later call and Commit() fail.
  bool Write(const void* data, size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes, closes and renames over `path`. False on any failure; the old file stays.
  bool Commit();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace tess
