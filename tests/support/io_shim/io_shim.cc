#include "support/io_shim/io_shim.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_writev(int fd, const iovec* parts, int count);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags);
int __real_syncfs(int fd);
int __real_unlink(const char* path);
int __real_remove(const char* path);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
}

namespace tess_test::io_shim {
namespace {

struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> armed{false};  // a folder is watched: read without the lock on every call
  std::string folder;
  size_t writev_most = 0;
  std::string hold_op;  // the call to hold next; empty when none
  bool holding = false;  // the held call waits
  int held = 0;
  std::string fail_op;  // the sync to fail next; empty when none
  std::string fail_path;
  int fail_error = 0;
  std::vector<Call> calls;
  size_t kill_at = 0;  // the number of the call that ends the process; 0: none
  int write_error = 0;  // the errno every write under the folder fails with; 0: none
};

State& Shared() {
  static State* state = new State;  // reached by writes until the process ends
  return *state;
}

std::string PathOf(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool Under(const State& s, const std::string& path) {
  return !s.folder.empty() && path.compare(0, s.folder.size(), s.folder) == 0 &&
         (path.size() == s.folder.size() || path[s.folder.size()] == '/');
}

// Records the call when it concerns the armed folder; true when it does.
bool Note(const char* op, const std::string& path, const std::string& to, size_t bytes) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!Under(s, path) && !Under(s, to)) return false;
  s.calls.push_back({op, path, to, bytes});
  if (s.kill_at != 0 && s.calls.size() == s.kill_at) raise(SIGKILL);
  return true;
}

// Holds the calling thread here while the test holds calls of `op`; the lock is held.
void HoldWhenAsked(State& s, std::unique_lock<std::mutex>& guard, const char* op) {
  if (s.hold_op != op) return;
  s.hold_op.clear();
  s.holding = true;
  ++s.held;
  s.changed.wait(guard, [&] { return !s.holding; });
  --s.held;
  s.changed.notify_all();
}

// Records a sync of a file under the folder, and holds it there when the test asks; returns the
// error it is to fail with, 0 when it is to reach the kernel.
int NoteSync(const char* op, int fd) {
  State& s = Shared();
  if (!s.armed) return 0;
  const std::string path = PathOf(fd);
  if (!Note(op, path, "", 0)) return 0;
  std::unique_lock<std::mutex> guard(s.lock);
  HoldWhenAsked(s, guard, op);
  if (s.fail_op != op || (!s.fail_path.empty() && s.fail_path != path)) return 0;
  s.fail_op.clear();
  return s.fail_error;
}

// A wrapped sync: the real one unless the test fails it.
template <class Real>
int Sync(const char* op, int fd, Real real) {
  if (const int error = NoteSync(op, fd)) {
    errno = error;
    return -1;
  }
  return real();
}

// The error a write under the folder fails with, 0 when it goes through.
int WriteError() {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.write_error;
}

}  // namespace

Watch::Watch(std::string folder, size_t writev_most) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  s.folder = std::move(folder);
  s.armed = true;
  s.writev_most = writev_most;
  s.hold_op.clear();
  s.holding = false;
  s.fail_op.clear();
  s.calls.clear();
  s.kill_at = 0;
  s.write_error = 0;
}

Watch::~Watch() {
  Release();
  State& s = Shared();
  std::unique_lock<std::mutex> guard(s.lock);
  s.changed.wait(guard, [&] { return s.held == 0; });
  s.folder.clear();
  s.armed = false;
  s.writev_most = 0;
  s.fail_op.clear();
  s.kill_at = 0;
  s.write_error = 0;
}

std::vector<Call> Watch::calls() const {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.calls;
}

void Watch::HoldNext(const std::string& op) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hold_op = op;
}

bool Watch::Held() const {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.held > 0;
}

void Watch::KillAtCall(size_t n) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.kill_at = n == 0 ? 0 : s.calls.size() + n;
}

void Watch::FailWrites(int error) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.write_error = error;
}

void Watch::Release() {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hold_op.clear();
  s.holding = false;
  s.changed.notify_all();
}

void Watch::FailNext(const std::string& op, int error, const std::string& path) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fail_op = op;
  s.fail_path = path;
  s.fail_error = error;
}

std::vector<std::string> PlacingSteps(const std::vector<Call>& calls, const std::string& folder,
                                      const std::string& target) {
  std::vector<std::string> steps;
  for (const Call& c : calls) {
    if ((c.op == "write" || c.op == "writev") && c.path == target) steps.push_back("write in place");
    if (c.op == "fsync") steps.push_back(c.path == folder ? "fsync folder" : "fsync file");
    if (c.op == "rename" && c.to == target) steps.push_back("rename");
  }
  return steps;
}

}  // namespace tess_test::io_shim

using tess_test::io_shim::HoldWhenAsked;
using tess_test::io_shim::Note;
using tess_test::io_shim::NoteSync;
using tess_test::io_shim::PathOf;
using tess_test::io_shim::Shared;
using tess_test::io_shim::Sync;
using tess_test::io_shim::WriteError;

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (Shared().armed && Note("write", PathOf(fd), "", size) && WriteError() != 0) {
    errno = WriteError();
    return -1;
  }
  return __real_write(fd, data, size);
}

ssize_t __wrap_writev(int fd, const iovec* parts, int count) {
  auto& s = Shared();
  if (!s.armed) return __real_writev(fd, parts, count);
  size_t asked = 0;
  for (int i = 0; i < count; ++i) asked += parts[i].iov_len;
  if (!Note("writev", PathOf(fd), "", asked)) return __real_writev(fd, parts, count);
  if (WriteError() != 0) {
    errno = WriteError();
    return -1;
  }
  size_t most = 0;
  {
    std::unique_lock<std::mutex> guard(s.lock);
    HoldWhenAsked(s, guard, "writev");
    most = s.writev_most;
  }
  if (most == 0 || asked <= most) return __real_writev(fd, parts, count);
  // A short write: the first `most` bytes of the parts.
  std::vector<iovec> cut;
  for (int i = 0; i < count && most > 0; ++i) {
    const size_t n = std::min(most, parts[i].iov_len);
    cut.push_back({parts[i].iov_base, n});
    most -= n;
  }
  return __real_writev(fd, cut.data(), static_cast<int>(cut.size()));
}

int __wrap_fsync(int fd) {
  return Sync("fsync", fd, [&] { return __real_fsync(fd); });
}

int __wrap_fdatasync(int fd) {
  return Sync("fdatasync", fd, [&] { return __real_fdatasync(fd); });
}

int __wrap_sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
  if (Shared().armed) Note("sync_file_range", PathOf(fd), "", 0);
  return __real_sync_file_range(fd, offset, bytes, flags);
}

int __wrap_syncfs(int fd) {
  return Sync("syncfs", fd, [&] { return __real_syncfs(fd); });
}

int __wrap_unlink(const char* path) {
  if (Shared().armed) Note("unlink", path, "", 0);
  return __real_unlink(path);
}

int __wrap_remove(const char* path) {
  if (Shared().armed) Note("unlink", path, "", 0);
  return __real_remove(path);
}

int __wrap_rename(const char* from, const char* to) {
  if (Shared().armed) Note("rename", from, to, 0);
  return __real_rename(from, to);
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (Shared().armed) Note("rename", from, to, 0);
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
