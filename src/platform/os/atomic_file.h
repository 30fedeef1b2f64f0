#pragma once
// Every file the program makes or rewrites (catalogues, settings, caches, entry files,
// downloads, copies, saved and received pictures) goes through a temp file in the same folder
// that is flushed and renamed into place, so a failed or interrupted write leaves the old file
// whole; the folder is synced after the rename, so the new file survives a power loss too. A
// rewritten file keeps the permissions it had; a new one is made with `new_file_mode` less the
// user's umask, as open(2) makes it (kPrivateFileMode for anything holding a password verifier
// or the data of a hidden snap). The temp file's name is short whatever the final name's length.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// The modes asked of open(2); the umask takes its part of them.
inline constexpr mode_t kPublicFileMode = 0666;
inline constexpr mode_t kPrivateFileMode = 0600;

// What a finished temp file does to a file already at its final name.
enum class Placing {
  kReplace,       // takes its place
  kKeepExisting,  // fails (EEXIST) and leaves it
};

// Writes `bytes` to `path` atomically. Returns false (and leaves any old file untouched) when
// the temp file cannot be created, written, synced, closed or renamed; also false when the
// folder cannot be synced after the rename (the new file is then in place).
bool WriteFileAtomic(const std::string& path, std::string_view bytes,
                     mode_t new_file_mode = kPublicFileMode);
// The same for a file that must be new: false when `path` exists, which stays as it was.
bool WriteNewFileAtomic(const std::string& path, std::string_view bytes,
                        mode_t new_file_mode = kPublicFileMode);

// The two ends of an atomic write for a writer that keeps the temp file's descriptor itself
// and writes it in its own way (the in-memory file store). CreateTempFileBeside makes a temp
// file with `mode` less the umask in the folder of `path`, named as RemoveStaleTempFiles knows them, and
// returns its descriptor (-1, errno set, when it cannot) and its path in `temp`.
// CommitTempFile syncs and closes `fd`, renames `temp` to `path` as `how` says and syncs the
// folder; on any failure it removes `temp`, and errno says why. It always closes `fd`.
int CreateTempFileBeside(const std::string& path, mode_t mode, std::string* temp);
bool CommitTempFile(int fd, const std::string& temp, const std::string& path, Placing how);

// A temp file from CreateTempFileBeside, written whole and waiting for its name.
struct PendingTempFile {
  int fd = -1;
  std::string temp;
  std::string path;
  int error = 0;  // after CommitTempFiles: 0 when the file took its name, else why not
};
// CommitTempFile with Placing::kKeepExisting for many files at once: the data of each file is
// synced (all writebacks started before the first wait, the waits side by side so that the
// file system joins them, and no other file's data waited for) before any of them is renamed,
// and each folder is synced once after the renames, so a batch costs about what one file does.
// Each descriptor is closed. A file that fails says why in `error` and is removed: one whose data did not sync never takes its name, and one whose
// folder did not sync gives its name up again, so a file that reports 0 has its name on disk.
// False when a folder could not be synced (errno set).
bool CommitTempFiles(std::vector<PendingTempFile>* files);

// The folder part of `path`, "." for a bare name.
std::string FolderOf(const std::string& path);

// Syncs a folder, so that the names made, moved or removed in it survive a power loss. A file
// system that cannot sync a folder is no failure; false (errno set) when it cannot be opened or
// the sync fails.
bool SyncFolder(const std::string& folder);

// Removes the temp files that writes interrupted by a crash or a kill left in `folder` (and,
// with `recursive`, in its sub-folders): regular files named like the temp files made here.
// Only for folders that no other running process writes to. Returns how many it removed.
int RemoveStaleTempFiles(const std::string& folder, bool recursive);

// An atomic rewrite in steps, for writers that produce their output piece by piece.
// Nothing reaches `path` until Commit() succeeds; destroying an uncommitted writer removes the
// temp file.
class AtomicFileWriter {
 public:
  // kNew: the file is made as a new one even when a file lies at `path` (whose mode it does not
  // take), for a writer that commits under a free name.
  enum class Target { kRewrite, kNew };
  explicit AtomicFileWriter(std::string path, mode_t new_file_mode = kPublicFileMode,
                            Target target = Target::kRewrite);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temp file could not be created.
  bool ok() const { return fd_ >= 0 && !failed_; }
  // Appends; a failed write makes every later call and Commit() fail.
  bool Write(const void* data, size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Appends the whole file at `source`; false when it cannot be read.
  bool CopyFrom(const std::string& source);
  // Syncs, closes and renames to `path`. False on any failure; the old file stays.
  bool Commit(Placing how = Placing::kReplace);
  // Syncs and closes the file, then gives it the first of `name_for(0)`, `name_for(1)`, ...
  // (paths in the folder of `path`, at most `tries` of them) that no file has taken, and syncs
  // the folder. The name taken, or empty on any failure (nothing is left behind).
  std::string CommitUnderFreeName(const std::function<std::string(int)>& name_for, int tries);

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace tess
