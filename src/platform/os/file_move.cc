#include "platform/os/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A file system without the no-replace flag: a hard link fails when the target exists.
bool LinkAndUnlink(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());
    errno = error;
    return false;
  }
  return true;
}

// Another file system: a copy, then the original goes. The copy is refused when the target
// exists; one that fails part way is taken back.
bool CopyAndRemove(const std::string& from, const std::string& to) {
  if (NameTaken(to)) {
    errno = EEXIST;
    return false;
  }
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    errno = ec.value();
    return false;
  }
  fs::remove_all(from, ec);
  if (ec) errno = ec.value();
  return !ec;
}

}  // namespace

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) return LinkAndUnlink(from, to);
  if (errno == EXDEV) return CopyAndRemove(from, to);
  return false;
}

bool NameTaken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
