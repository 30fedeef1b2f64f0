#include "imaging/picture_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess {

// Plain files only, until the catalogue's LoadFileBytes (which also reads snap databases and
// archives) is built; it then replaces this body.
bool ReadPictureBytes(const std::string& path, catalogue::ByteBuffer& buffer, size_t& count) {
  count = 0;
  if (path.empty() || path.find("<[*]>") != std::string::npos) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > catalogue::kMaxPictureBytes) {
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (buffer.capacity < size) buffer.Replace(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer.data.get() + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  count = done;
  return done == size && done > 16;
}

}  // namespace tess
