// Any bytes as an archive file: opening, listing and reading every item must fail cleanly or
// give items no longer than the cap.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/archive/archive_file.h"

namespace {

class Sink : public platform_archive::ItemBuffer {
 public:
  // Only ever grows the vector to `need` and ignores the second argument; a resize can move the
  // storage, so callers must use the returned pointer.
  uint8_t* Grow(size_t need, size_t) override {
    if (need > bytes_.size()) bytes_.resize(need);
    return bytes_.data();
  }
  uint8_t* data() override { return bytes_.data(); }
  size_t capacity() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(1024);
};

// The process id in the name keeps parallel fuzzing processes off each other's file; the path is
// built once and reused for every input.
std::string& InputPath() {
  static std::string path = [] {
    std::string p = "/tmp/tessaryn-archive-fuzz-" + std::to_string(getpid());
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // 1 << 22 is 4194304 bytes (4 MiB), passed to ReadItem as the largest item size.
  constexpr size_t kCap = 1 << 22;
  if (auto archive = platform_archive::ArchiveFile::Open(path)) {
    Sink sink;
    for (size_t i = 0; i < archive->items().size() && i < 64; ++i) {
      size_t count = 0;
      // Failed reads are allowed; only a read that reports kOk with more than kCap bytes stops the
      // run.
      if (archive->ReadItem(i, sink, kCap, count) == platform_archive::ReadStatus::kOk && count > kCap) abort();
    }
  }
  unlink(path.c_str());
  return 0;
}
