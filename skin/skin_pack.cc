// Packs the skin's source folder into the enciphered package "default.res":
//   tess_skinpack <output file> <skin folder> <entry>...
// Each entry is a path below the skin folder; it is stored under that name with '/' between
// folders. The output is written through a temp file, so a failed build leaves no half package.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/toolkit/skin_package.h"

namespace {

struct WriterCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <output> <skin folder> <entry>...\n", argv[0]);
    return 2;
  }
  std::vector<char> zip(64 << 20);
  size_t used = 0;
  std::unique_ptr<archive, WriterCloser> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  if (archive_write_open_memory(a.get(), zip.data(), zip.size(), &used) != ARCHIVE_OK) return 1;
  for (int i = 3; i < argc; ++i) {
    std::string name = argv[i];
    std::string bytes;
    if (!ReadFile(std::string(argv[2]) + "/" + name, &bytes)) {
      std::fprintf(stderr, "skin_pack: cannot read %s\n", name.c_str());
      return 1;
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, la_int64_t(bytes.size()));
    bool ok = archive_write_header(a.get(), entry) == ARCHIVE_OK &&
              archive_write_data(a.get(), bytes.data(), bytes.size()) == la_ssize_t(bytes.size());
    archive_entry_free(entry);
    if (!ok) {
      std::fprintf(stderr, "skin_pack: %s: %s\n", name.c_str(), archive_error_string(a.get()));
      return 1;
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return 1;
  CipherSkinPackage(reinterpret_cast<uint8_t*>(zip.data()), used);
  if (!tess::WriteFileAtomic(argv[1], std::string_view(zip.data(), used))) {
    std::fprintf(stderr, "skin_pack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
