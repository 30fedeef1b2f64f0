/*
 * The journal file is created empty and append-only. Add encodes each record as path, NUL, origin,
 * NUL into one buffer and writes it until done, retrying after EINTR. ReadNamingJournal parses
 * whole pairs from the start and stops at the first incomplete one. Remove unlinks the file and
 * closes it.
 */
#include "store/naming_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

NamingJournal::NamingJournal(std::string path) : path_(std::move(path)) {
  // On failure fd_ stays negative, ok() is false, and Add fails with EBADF.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

NamingJournal::~NamingJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void NamingJournal::Remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

bool NamingJournal::Add(const std::vector<NamingRecord>& records) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::string bytes;
  for (const NamingRecord& r : records) {
    bytes.append(r.path).push_back('\0');
    bytes.append(r.origin).push_back('\0');
  }
  // One write, so that a kill keeps a whole prefix of the records.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also ends the loop as a failure, so it cannot spin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<NamingRecord> ReadNamingJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<NamingRecord> records;
  for (size_t at = 0;;) {
    const size_t path_end = bytes.find('\0', at);
    if (path_end == std::string::npos) break;
    const size_t origin_end = bytes.find('\0', path_end + 1);
    // For example, "a\0u\0b\0" yields one record, and the trailing "b" with no origin is dropped.
    if (origin_end == std::string::npos) break;
    records.push_back({bytes.substr(at, path_end - at), bytes.substr(path_end + 1, origin_end - path_end - 1)});
    at = origin_end + 1;
  }
  return records;
}
