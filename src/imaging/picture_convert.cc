#include "imaging/picture_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/picture_reader.h"
#include "platform/image/picture_types.h"
#include "netenginer/byte_buffer.h"
#include "platform/image/picture.h"
#include "platform/os/file_move.h"

namespace tess {

namespace {

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The mode that open(2) gives a new file: 0666 less the process's umask, read from the kernel's
// status of the process because umask(2) cannot read it without changing it for every thread.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0644;
}

// Writes a temp file beside `path` and moves it into place without replacing, so the new file
// either appears whole or not at all, and an existing file of that name is never replaced. The
// move renames first (file systems without hard links, such as vfat and exFAT, have that) and
// links only where the no-replace rename is missing. The temp name is short and does not grow
// with the final name, so a name at the file system's length limit is written too.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const size_t slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.tess-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file its owner's alone; the picture gets the mode of any new file.
  bool ok = ::fchmod(fd, NewFileMode()) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && MoveNoReplace(temp, path);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string ConvertPictureFile(int kind, const std::string& path) {
  static constexpr struct {
    const char* ext;
    int type;
  } kTargets[] = {{"jpg", kPictureJpeg}, {"bmp", kPictureBmp}, {"png", kPicturePng}, {"gif", kPictureGif}};
  if (kind < 0 || kind > 3) return {};
  const int source_type = PictureTypeByExtension(path);
  if (source_type == kPictureUnknown || source_type == kTargets[kind].type) return {};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string target = path.substr(0, dot + 1) + kTargets[kind].ext;
  if (::access(target.c_str(), F_OK) == 0) return {};

  ByteBuffer buffer;
  size_t count = 0;
  if (!ReadPictureBytes(path, buffer, count)) return {};
  Picture picture;
  picture.SetKeepAllFrames(true);
  if (!picture.Decode(buffer.data.get(), count, source_type) || !picture.IsValid() ||
      picture.FrameCount() > 1)
    return {};
  std::vector<uint8_t> encoded;
  if (!picture.Encode(kTargets[kind].type, encoded) || !WriteNewFile(target, encoded)) return {};
  return target;
}

}  // namespace tess
