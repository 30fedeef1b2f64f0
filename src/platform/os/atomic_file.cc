#include "platform/os/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "platform/os/file_move.h"

namespace tess {

namespace {

// mkostemp replaces the six X with letters and digits.
constexpr std::string_view kTempPrefix = ".tess-";
constexpr size_t kTempRandomChars = 6;

bool IsTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || name.substr(0, kTempPrefix.size()) != kTempPrefix)
    return false;
  for (char c : name.substr(kTempPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

int CreateTempFileBeside(const std::string& path, mode_t mode, std::string* temp) {
  // The temp name does not grow with the final name, so a name near the length limit fits.
  *temp = FolderOf(path) + "/" + std::string(kTempPrefix) + std::string(kTempRandomChars, 'X');
  int fd = mkostemp(temp->data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0) {
    const int error = errno;
    close(fd);
    unlink(temp->c_str());
    errno = error;
    return -1;
  }
  return fd;
}

bool CommitTempFile(int fd, const std::string& temp, const std::string& path, Placing how) {
  // The data reaches the disk before the name does, so a power loss never leaves the final
  // name on a file whose data was lost.
  bool good = fsync(fd) == 0;
  int error = good ? 0 : errno;
  if (close(fd) != 0 && good) {
    good = false;
    error = errno;
  }
  if (good) {
    good = how == Placing::kReplace ? rename(temp.c_str(), path.c_str()) == 0 : MoveNoReplace(temp, path);
    if (!good) error = errno;
  }
  if (!good) {
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return SyncFolder(FolderOf(path));
}

namespace {

// Syncs the data and size of every file, and of these files alone: a sync of the whole file
// system would wait for whatever other programs left unwritten on it as well. The writeback of
// every file is started before the first wait, and the waits run side by side on a few
// threads: a journaling file system commits the syncs that wait together in one commit and one
// device flush, where one sync after the other would pay a flush each.
void SyncFileData(std::vector<PendingTempFile>* files) {
  constexpr size_t kSyncThreads = 16;
  for (PendingTempFile& f : *files)
    if (f.error == 0) sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint; fdatasync tells
  std::atomic<size_t> next{0};
  auto sync_some = [&] {
    for (size_t i; (i = next++) < files->size();) {
      PendingTempFile& f = (*files)[i];
      if (f.error == 0 && fdatasync(f.fd) != 0) f.error = errno;
    }
  };
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < std::min(files->size(), kSyncThreads); ++t) helpers.emplace_back(sync_some);
  sync_some();
}

}  // namespace

bool CommitTempFiles(std::vector<PendingTempFile>* files) {
  SyncFileData(files);
  for (PendingTempFile& f : *files) {
    if (close(f.fd) != 0 && f.error == 0) f.error = errno;
    f.fd = -1;
  }
  std::map<std::string, int> folders;  // folder -> 0 once synced, else why not
  for (PendingTempFile& f : *files) {
    if (f.error == 0 && !MoveNoReplace(f.temp, f.path)) f.error = errno;
    if (f.error != 0) {
      unlink(f.temp.c_str());
    } else {
      folders.emplace(FolderOf(f.path), 0);
    }
  }
  int error = 0;
  for (auto& [folder, failure] : folders) {
    if (SyncFolder(folder)) continue;
    failure = error = errno;
  }
  // A name whose folder did not reach the disk could be lost with power: the file is taken back
  // rather than reported under a name nothing keeps.
  if (error != 0)
    for (PendingTempFile& f : *files) {
      if (f.error != 0 || folders[FolderOf(f.path)] == 0) continue;
      f.error = folders[FolderOf(f.path)];
      unlink(f.path.c_str());
    }
  errno = error;
  return error == 0;
}

AtomicFileWriter::AtomicFileWriter(std::string path, mode_t new_file_mode) : path_(std::move(path)) {
  // A rewritten file keeps its permissions; only a new one gets those of its kind.
  struct stat st;
  mode_t mode = new_file_mode;
  if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  fd_ = CreateTempFileBeside(path_, mode, &temp_);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(temp_.c_str());
  }
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (!ok()) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Commit(Placing how) {
  if (!ok()) return false;
  const int fd = fd_;
  fd_ = -1;
  if (CommitTempFile(fd, temp_, path_, how)) return true;
  failed_ = true;
  return false;
}

int RemoveStaleTempFiles(const std::string& folder, bool recursive) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!recursive) it.disable_recursion_pending();
    std::error_code entry_ec;
    if (IsTempName(it->path().filename().native()) && it->symlink_status(entry_ec).type() == fs::file_type::regular &&
        fs::remove(it->path(), entry_ec))
      ++removed;
  }
  return removed;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t new_file_mode) {
  AtomicFileWriter writer(path, new_file_mode);
  return writer.Write(bytes) && writer.Commit();
}

bool WriteNewFileAtomic(const std::string& path, std::string_view bytes, mode_t new_file_mode) {
  AtomicFileWriter writer(path, new_file_mode);
  return writer.Write(bytes) && writer.Commit(Placing::kKeepExisting);
}

}  // namespace tess
