/*
 * Builds archives for the tests with libarchive's writer: MakeArchive writes a file in the given
 * format and throws on any failure, MakeZip writes a zip into a string, and NoiseBytes makes
 * payloads that do not shrink when compressed. Both writers follow the same order: create the
 * writer, set the format, open the output, then write a header and data for each entry, close and
 * free. MakeArchive carries one ok flag through every step, so the first failure skips the
 * remaining steps while close and free still run.
 */
#pragma once
// Writes small archives with libarchive's writer for the archive tests (header-only: only the
// tests that link libarchive include it).
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tess_test {

// One entry to write; for a directory, bytes is ignored and the entry gets size zero and mode
// 0755.
struct ArchiveEntrySpec {
  std::string path;
  std::string bytes;
  bool is_dir = false;
};

// `format`: "zip", "7zip", "tar" or "tar.gz". With `passphrase`, zip entries are encrypted.
inline void MakeArchive(const std::filesystem::path& file, const std::string& format,
                        const std::vector<ArchiveEntrySpec>& entries,
                        const char* passphrase = nullptr) {
  archive* a = archive_write_new();
  bool ok = true;
  // Tar formats are written as restricted pax; any other name goes to libarchive's by-name lookup,
  // which fails on names it does not know.
  if (format == "tar" || format == "tar.gz") {
    ok = archive_write_set_format_pax_restricted(a) == ARCHIVE_OK;
    if (format == "tar.gz") ok = ok && archive_write_add_filter_gzip(a) == ARCHIVE_OK;
  } else {
    ok = archive_write_set_format_by_name(a, format.c_str()) == ARCHIVE_OK;
  }
  if (ok && passphrase) {
    ok = archive_write_set_options(a, "zip:encryption=zipcrypt") == ARCHIVE_OK &&
         archive_write_set_passphrase(a, passphrase) == ARCHIVE_OK;
  }
  ok = ok && archive_write_open_filename(a, file.c_str()) == ARCHIVE_OK;
  for (const ArchiveEntrySpec& spec : entries) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, spec.path.c_str());
    archive_entry_set_filetype(e, spec.is_dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, spec.is_dir ? 0755 : 0644);
    archive_entry_set_size(e, spec.is_dir ? 0 : static_cast<la_int64_t>(spec.bytes.size()));
    // A fixed modification time makes each run write the same bytes.
    archive_entry_set_mtime(e, 1700000000, 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    // An empty regular file gets its header only.
    if (ok && !spec.is_dir && !spec.bytes.empty()) {
      ok = archive_write_data(a, spec.bytes.data(), spec.bytes.size()) ==
           static_cast<la_ssize_t>(spec.bytes.size());
    }
    archive_entry_free(e);
  }
  // The error text is copied now, because freeing the writer releases the string it points to.
  std::string error = archive_error_string(a) ? archive_error_string(a) : "";
  // ok stands on the right, so close runs even after an earlier failure, and a failing close also
  // makes the call throw.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  if (!ok) throw std::runtime_error("cannot write " + format + " archive: " + error);
}

// Bytes that do not compress away and differ per seed.
inline std::string NoiseBytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  // Xorshift steps on a 32-bit state, each byte taken from the low 8 bits; the +1 gives seed 0 the
  // state 1 rather than 0, which xorshift would keep at 0 forever.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// A zip archive held in memory, for code that opens packages from a buffer.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The memory writer cannot grow its buffer, so the size is guessed up front: one entry with a
  // 5-byte name and 10 bytes of data gives 4096 + 5 + 10 + 256 = 4367; used then holds the bytes
  // written, to which the string is cut.
  size_t total = 4096;
  for (const auto& e : entries) total += e.first.size() + e.second.size() + 256;
  std::string zip(total, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, zip.data(), zip.size(), &used);
  for (const auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  zip.resize(used);
  return zip;
}

}  // namespace tess_test
