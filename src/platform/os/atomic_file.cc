#include "platform/os/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "platform/os/file_move.h"

namespace tess {

namespace {

// Temp files are named this prefix and six letters or digits.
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
  // Made by open(2) itself, so the user's umask (and a default ACL of the folder) shapes the
  // new file's mode as it does for any program's. The temp name does not grow with the final
  // name, so a name near the length limit fits.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string stem = FolderOf(path) + "/" + std::string(kTempPrefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = stem;
    for (size_t i = 0; i < kTempRandomChars; ++i) *temp += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

namespace {

// Syncs and closes `fd`: the data reaches the disk before the name does, so a power loss never
// leaves the final name on a file whose data was lost. 0, or the error.
int SyncAndClose(int fd) {
  int error = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

bool CommitTempFile(int fd, const std::string& temp, const std::string& path, Placing how) {
  int error = SyncAndClose(fd);
  bool good = error == 0;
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

// Threads kept for the life of the process that run the file syncs of one batch beside the
// thread that commits it. Starting and ending a dozen threads for every batch cost more than the
// syncs themselves on a fast device: each ended thread's stack, unmapped, has every core that
// ran the process drop its address translations. Only one batch uses the crew at a time; the
// committing thread claims work too, so a batch whose syncs end before a helper wakes is done
// without it.
class SyncCrew {
 public:
  static constexpr size_t kMostHelpers = 15;

  // Never torn down: a commit may run during the process's exit. A forked child has none of
  // the parent's crew threads, and its copy of the crew's lock may be held by one of them for
  // ever: it takes a crew of its own that starts no threads (which a child of a process with
  // threads should not), so its batches sync on the committing thread alone.
  static SyncCrew& Get() {
    static SyncCrew* const first = new SyncCrew(false);
    return forked_crew_ ? *forked_crew_ : *first;
  }
  static void InForkedChild() { forked_crew_ = new SyncCrew(true); }

  // Runs `work` on the calling thread and on up to `helpers` crew threads, and returns once
  // each that began has returned. `work` must be safe to run on several threads at once and
  // return when nothing is left to claim.
  void Run(size_t helpers, const std::function<void()>& work) {
    helpers = alone_ ? 0 : std::min(helpers, kMostHelpers);
    std::unique_lock<std::mutex> batch(batch_mutex_, std::try_to_lock);
    if (!batch.owns_lock()) helpers = 0;  // another batch holds the crew: this one syncs alone
    if (helpers > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      while (threads_.size() < helpers) threads_.emplace_back([this] { Serve(); });
      work_ = &work;
      wanted_ = helpers;
      wake_.notify_one();
    }
    work();
    if (helpers == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = 0;  // all is claimed: a helper that has not begun need not
    idle_.wait(lock, [this] { return busy_ == 0; });
    work_ = nullptr;
  }

 private:
  explicit SyncCrew(bool alone) : alone_(alone) {}

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_ > 0; });
      // Each helper that begins wakes the next: a batch that the committing thread finishes
      // before a helper wakes costs one wake, not one per helper.
      if (--wanted_ > 0) wake_.notify_one();
      ++busy_;
      const std::function<void()>* work = work_;
      lock.unlock();
      (*work)();
      lock.lock();
      if (--busy_ == 0) idle_.notify_all();
    }
  }

  std::mutex batch_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const std::function<void()>* work_ = nullptr;
  size_t wanted_ = 0;  // helpers still to begin on `work_`
  size_t busy_ = 0;    // helpers running `work_`
  std::vector<std::thread> threads_;
  const bool alone_;  // in a forked child: never starts a helper
  static inline SyncCrew* forked_crew_ = nullptr;
};

[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, &SyncCrew::InForkedChild);

// Syncs the data and size of every file, and of these files alone: a sync of the whole file
// system would wait for whatever other programs left unwritten on it as well. The writeback of
// every file is started before the first wait, and the waits run side by side: a journaling file
// system commits the syncs that wait together in one commit and one device flush, where one
// sync after the other would pay a flush each.
void SyncFileData(std::vector<PendingTempFile>* files) {
  for (PendingTempFile& f : *files)
    if (f.error == 0) sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint; fdatasync tells
  std::atomic<size_t> next{0};
  const std::function<void()> sync_some = [&] {
    for (size_t i; (i = next++) < files->size();) {
      PendingTempFile& f = (*files)[i];
      if (f.error == 0 && fdatasync(f.fd) != 0) f.error = errno;
    }
  };
  SyncCrew::Get().Run(files->empty() ? 0 : files->size() - 1, sync_some);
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

AtomicFileWriter::AtomicFileWriter(std::string path, mode_t new_file_mode, Target target) : path_(std::move(path)) {
  fd_ = CreateTempFileBeside(path_, new_file_mode, &temp_);
  // A rewritten file keeps its permissions exactly; only a new one gets those of its kind.
  struct stat st;
  if (fd_ < 0 || target != Target::kRewrite || stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (fchmod(fd_, st.st_mode & 07777) != 0) failed_ = true;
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

bool AtomicFileWriter::CopyFrom(const std::string& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failed_ = true;
    return false;
  }
  char buffer[65536];
  bool good = ok();
  while (good) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      good = n == 0;
      break;
    }
    good = Write(buffer, static_cast<size_t>(n));
  }
  close(in);
  if (!good) failed_ = true;
  return good;
}

bool AtomicFileWriter::Commit(Placing how) {
  if (!ok()) return false;
  const int fd = fd_;
  fd_ = -1;
  if (CommitTempFile(fd, temp_, path_, how)) return true;
  failed_ = true;
  return false;
}

std::string AtomicFileWriter::CommitUnderFreeName(const std::function<std::string(int)>& name_for, int tries) {
  if (!ok()) return {};
  const int fd = fd_;
  fd_ = -1;
  failed_ = true;  // the writer is spent, whatever follows
  if (SyncAndClose(fd) == 0) {
    for (int n = 0; n < tries; ++n) {
      const std::string name = name_for(n);
      if (MoveNoReplace(temp_, name)) {
        if (SyncFolder(FolderOf(name))) return name;
        unlink(name.c_str());  // reported as not written, so nothing is left of it
        return {};
      }
      if (errno != EEXIST) break;
    }
  }
  unlink(temp_.c_str());
  return {};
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
