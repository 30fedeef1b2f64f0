/*
 * The trash folder is either a mutex-guarded override or the XDG default. MoveToTrash reserves a
 * free name by creating its .trashinfo file exclusively, writes the original path and deletion
 * time there, then moves the item with MoveNoReplace and removes the info file when that fails.
 */
#include "platform/os/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "netenginer/zt/clock.h"
#include "platform/os/app_folders.h"
#include "platform/os/file_move.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_lock;
std::string g_folder;

// Percent-encodes a path for the Path key (RFC 2396 URI escaping of everything but
// unreserved characters and '/').
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Example: a space becomes "%20", and each byte of a multi-byte character is escaped on its
    // own.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string TrashFolder() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The override is copied out under the lock; the default is built outside it.
    if (!g_folder.empty()) return g_folder;
  }
  const std::string data = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  return data.empty() ? std::string() : data + "/Trash";
}

void UseTrashFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_folder = folder;
}

bool MoveToTrash(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as present and does not follow a link.
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return false;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return false;
  std::string trash = TrashFolder();
  if (trash.empty()) return false;  // no home folder to hold one
  // Errors here are ignored; a missing folder makes the open or the move below fail.
  fs::create_directories(trash + "/files", ec);
  fs::create_directories(trash + "/info", ec);
  std::string base = absolute.filename().string();
  // A path ending in "/", such as "dir/", has an empty file name and is refused.
  if (base.empty()) return false;
  char stamp[32];
  std::time_t now = static_cast<std::time_t>(zt::GetClock().WallSeconds());
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string info_text = "[Trash Info]\nPath=" + EscapePath(absolute.string()) + "\nDeletionDate=" + stamp + "\n";
  for (int n = 1; n < 10000; ++n) {
    // Tries "name", then "name.2", and so on up to "name.9999".
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    std::string info = trash + "/info/" + name + ".trashinfo";
    // The info file is made first with O_EXCL: it reserves the name.
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool written = ::write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
    ::close(fd);
    if (written && MoveNoReplace(absolute.string(), trash + "/files/" + name)) return true;
    // errno is read before unlink, which may change it; only a taken target name moves on to the
    // next number.
    const bool taken = written && errno == EEXIST;
    ::unlink(info.c_str());
    if (!taken) return false;
  }
  return false;
}
