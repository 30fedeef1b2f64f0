/*
 * Unpacks a zip held in memory into a map from normalised entry name to entry bytes, using
 * libarchive. Find normalises the name it is asked for in the same way, so image\a.png and
 * ./image/a.png reach one entry.
 */
#include "platform/toolkit/resource_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Example: .\image\a.png becomes ./image/a.png, and then image/a.png.
std::string ResourceEntryName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (out.starts_with("./")) out.erase(0, 2);
  while (out.starts_with("/")) out.erase(0, 1);
  return out;
}

bool ResourceZip::Open(const void* data, size_t size) {
  // entries_ is cleared first and filled only at the end, so any failure leaves the package empty.
  entries_.clear();
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) return false;
  std::map<std::string, std::string, std::less<>> entries;
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    if (archive_entry_is_encrypted(entry)) return false;
    // Folders and other entries that are not plain files are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string bytes;
    char buf[16384];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) bytes.append(buf, size_t(n));
    if (n < 0) return false;
    // Two names that normalise alike keep the later entry's bytes.
    entries[ResourceEntryName(archive_entry_pathname(entry))] = std::move(bytes);
  }
  // Any end other than the archive's own end, such as a header error, fails the whole open.
  if (r != ARCHIVE_EOF) return false;
  entries_ = std::move(entries);
  return true;
}

const std::string* ResourceZip::Find(std::string_view name) const {
  auto it = entries_.find(ResourceEntryName(name));
  return it == entries_.end() ? nullptr : &it->second;
}

ResourceZip& ResourceZip::Global() {
  static ResourceZip zip;
  return zip;
}
