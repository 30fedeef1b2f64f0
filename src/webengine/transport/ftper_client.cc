/*
 * Serves local files and folders through the client interface. Each ftperclient keeps the path it
 * was connected to, the opened FtperFile and a read offset, and hands Open, Size, ReadAt and Close
 * to the one process-wide ftperImpl, whose mutex serialises them. Connect must come first: it
 * closes the earlier file, opens the new path and resets the offset. Request only confirms that
 * same path, and Read advances the offset by whatever ReadAt returned.
 */
#include "webengine/transport/ftper_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "netenginer/net_log.h"

namespace {

constexpr std::uint32_t kDirectorySize = 2048;
constexpr std::uint32_t kEmptyFileSize = 0x20000000;
constexpr char kDirectoryText[] = "<Directory>";
constexpr char kHeadersText[] = "<FTP Data IoCarrier>";

}  // namespace

ftperImpl* ftperImpl::instance() {
  // A function-local static is initialised once even when first calls race, so every client gets
  // the same opener.
  static ftperImpl* opener = new ftperImpl;  // lives until the process ends
  return opener;
}

ftperImpl::ftperImpl() { NETLOG(3, "create ftperImpl"); }
ftperImpl::~ftperImpl() { NETLOG(3, "destroy ftperImpl"); }

FtperFile ftperImpl::Open(const std::string& path) {
  // The delay is slept before the lock is taken, so one client's wait never holds up the other
  // clients' file operations.
  NetModeDelay();
  std::lock_guard<std::mutex> guard(lock_);
  FtperFile f;
  struct stat st;
  // An empty or missing path returns kind kNone, which makes Connect report false.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return f;
  if (S_ISDIR(st.st_mode)) {
    f.kind = FtperFile::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that exists but cannot be read is a placeholder, as a folder is.
    f.kind = f.fd >= 0 ? FtperFile::kFile : FtperFile::kDirectory;
  }
  return f;
}

void ftperImpl::Close(FtperFile& file) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file.kind == FtperFile::kFile && file.fd >= 0) ::close(file.fd);
  // Resetting to kNone with descriptor -1 makes a second Close do nothing.
  file = FtperFile{};
}

std::uint32_t ftperImpl::Size(const FtperFile& file) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file.kind == FtperFile::kDirectory) return kDirectorySize;
  if (file.kind != FtperFile::kFile) return 0;
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return 0;
  if (st.st_size == 0) return kEmptyFileSize;
  if (static_cast<std::uint64_t>(st.st_size) >= 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(st.st_size);
}

std::uint32_t ftperImpl::ReadAt(const FtperFile& file, void* buffer, std::uint32_t capacity,
                                std::uint64_t offset) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file.kind == FtperFile::kDirectory) {
    // The text with its terminator is 12 bytes; below that capacity, or past offset 2048, nothing
    // is read. Otherwise the count is the capacity capped at 2048: 100 gives 100, 4096 gives 2048.
    if (capacity < sizeof kDirectoryText || offset > kDirectorySize) return 0;
    std::memcpy(buffer, kDirectoryText, sizeof kDirectoryText);
    return capacity < kDirectorySize ? capacity : kDirectorySize;
  }
  if (file.kind != FtperFile::kFile) return 0;
  ssize_t n = ::pread(file.fd, buffer, capacity, static_cast<off_t>(offset));
  // pread leaves the descriptor's position alone, so the client's offset alone decides where
  // reading goes; an error and the end of the file both give 0.
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

void ftperImpl::Headers(char* buffer, std::uint32_t capacity) {
  if (capacity < sizeof kHeadersText) return;
  std::memcpy(buffer, kHeadersText, sizeof kHeadersText);
}

ftperclient::ftperclient() : opener_(ftperImpl::instance()) {}

ftperclient::~ftperclient() { Close(); }

bool ftperclient::Connect(const char* url, const char*, const char*, const char*) {
  Close();
  path_ = url ? url : "";
  offset_ = 0;
  file_ = opener_->Open(path_);
  return file_.kind != FtperFile::kNone;
}

bool ftperclient::Request(const char* path, std::uint32_t, const char*) {
  return path && path_ == path && file_.kind != FtperFile::kNone;
}

std::uint32_t ftperclient::RawHeaders(char* buffer, std::uint32_t capacity) {
  ftperImpl::Headers(buffer, capacity);
  // The count leaves out the terminator: 20 when the 21-byte text fits, else 0.
  return capacity < sizeof kHeadersText ? 0 : sizeof kHeadersText - 1;
}

std::uint32_t ftperclient::ContentLength() { return opener_->Size(file_); }

std::uint32_t ftperclient::Read(void* buffer, std::uint32_t capacity) {
  std::uint32_t n = opener_->ReadAt(file_, buffer, capacity, offset_);
  offset_ += n;
  return n;
}

void ftperclient::Close() {
  if (file_.kind != FtperFile::kNone) opener_->Close(file_);
  path_.clear();
}
