#include "catalogue/duplicate_finder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>

#include "dorovor/md5.h"

namespace {

// Pairs are compared in chunks of half the work buffer: the result is that of any chunk size,
// and fewer, larger reads cost less.
constexpr size_t kCompareChunk = kDuplicateBufferSize / 2;

class File {
 public:
  explicit File(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Reads up to `size` bytes at `offset`; -1 on a read error.
  ssize_t ReadAt(uint8_t* out, size_t size, uint64_t offset) const {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, out + done, size - done, off_t(offset + done));
      if (n < 0) return -1;
      if (n == 0) break;
      done += size_t(n);
    }
    return ssize_t(done);
  }

 private:
  int fd_;
};

// Digest of block `level`; false when the file cannot be opened or read.
bool DigestBlock(const char* path, uint64_t level, uint8_t* buffer, uint8_t out[16]) {
  File file(path);
  ssize_t n = file.ok() ? file.ReadAt(buffer, kDuplicateBlockSize, level * kDuplicateBlockSize) : -1;
  if (n < 0) return false;
  MD5Digest(buffer, size_t(n), out);
  return true;
}

bool IsZero(const uint8_t digest[16]) {
  return std::all_of(digest, digest + 16, [](uint8_t b) { return b == 0; });
}

// Compares two files from `offset` to the end; sets their statuses.
void ComparePair(const char* const* paths, uint64_t offset, uint32_t a, uint32_t b,
                 uint8_t* status, uint8_t* buffer) {
  File fa(paths[a]), fb(paths[b]);
  if (!fa.ok() || !fb.ok()) {
    status[a] = fa.ok() ? kDupNone : kDupUnreadable;
    status[b] = fb.ok() ? kDupNone : kDupUnreadable;
    return;
  }
  uint8_t* ca = buffer;
  uint8_t* cb = buffer + kCompareChunk;
  for (;; offset += kCompareChunk) {
    ssize_t na = fa.ReadAt(ca, kCompareChunk, offset);
    ssize_t nb = fb.ReadAt(cb, kCompareChunk, offset);
    if (na < 0 || nb < 0 || na != nb) {  // a read failed or a file changed under us
      status[a] = status[b] = kDupUnreadable;
      return;
    }
    if (std::memcmp(ca, cb, size_t(na)) != 0) {
      status[a] = status[b] = kDupNone;
      return;
    }
    if (size_t(na) < kCompareChunk) break;
  }
  status[a] = kDupFirst;
  status[b] = kDupMember;
}

struct Range {
  uint32_t begin;
  uint32_t count;
  uint64_t level;
};

// First visit of a range of three or more: digest block `level` of each readable file, sort
// the range by digest, mark unreadable files and runs of equal digests, and push each run of
// two or more as a range of the next level.
void SplitRange(const char* const* paths, const Range& r, uint32_t* order, uint8_t* status,
                uint8_t (*digests)[16], uint8_t* buffer, std::vector<Range>& stack) {
  uint32_t* slice = order + r.begin;
  for (uint32_t i = 0; i < r.count; ++i) {
    uint32_t f = slice[i];
    if (status[f] == kDupUnreadable) continue;
    if (DigestBlock(paths[f], r.level, buffer, digests[f])) {
      status[f] = kDupNone;
    } else {
      status[f] = kDupUnreadable;
      std::memset(digests[f], 0, 16);
    }
  }
  // Byte order of the digests is the order of their big-endian words.
  std::sort(slice, slice + r.count, [&](uint32_t x, uint32_t y) {
    return std::memcmp(digests[x], digests[y], 16) < 0;
  });
  uint32_t i = 0;
  for (; i < r.count && IsZero(digests[slice[i]]); ++i) status[slice[i]] = kDupUnreadable;
  while (i < r.count) {
    uint32_t j = i + 1;
    while (j < r.count && std::memcmp(digests[slice[i]], digests[slice[j]], 16) == 0) ++j;
    if (j - i >= 2) {
      status[slice[i]] = kDupFirst;
      for (uint32_t k = i + 1; k < j; ++k) status[slice[k]] = kDupMember;
      stack.push_back({r.begin + i, j - i, r.level + 1});
    }
    i = j;
  }
}

// Moves every file that is a file met earlier in the run (the same path, a hard link, a folder
// reached twice) to the end of `order` with status kDupUnreadable, so that a file is never
// compared with itself. Returns how many distinct files lead the order.
uint32_t SetAsideRepeats(const char* const* paths, uint32_t m, uint32_t* order, uint8_t* status) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint32_t distinct = 0;
  std::vector<uint32_t> repeats;
  for (uint32_t i = 0; i < m; ++i) {
    struct stat st;
    if (stat(paths[i], &st) == 0) {
      if (!seen.insert({st.st_dev, st.st_ino}).second) {
        status[i] = kDupUnreadable;
        repeats.push_back(i);
        continue;
      }
    }
    order[distinct++] = i;
  }
  std::copy(repeats.begin(), repeats.end(), order + distinct);
  return distinct;
}

}  // namespace

int FindDuplicateFiles(const char* const* paths, uint64_t size, uint32_t m, uint32_t* order,
                       uint8_t* status, uint8_t (*digests)[16], uint8_t* buffer) {
  std::fill(status, status + m, uint8_t(kDupNone));
  std::vector<Range> stack{{0, SetAsideRepeats(paths, m, order, status), 0}};
  while (!stack.empty()) {
    Range r = stack.back();
    stack.pop_back();
    if (size <= r.level * kDuplicateBlockSize || r.count < 2) continue;
    if (r.count == 2) {
      ComparePair(paths, r.level * kDuplicateBlockSize, order[r.begin], order[r.begin + 1], status, buffer);
      continue;
    }
    SplitRange(paths, r, order, status, digests, buffer, stack);
  }
  return 0;
}

std::vector<DuplicateGroup> GroupDuplicateFiles(const std::vector<DuplicateCandidate>& files,
                                                const std::atomic<bool>* stop) {
  std::vector<uint32_t> by_size(files.size());
  std::iota(by_size.begin(), by_size.end(), 0u);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](uint32_t a, uint32_t b) { return files[a].size < files[b].size; });

  std::vector<DuplicateGroup> groups;
  auto buffer = std::make_unique<uint8_t[]>(kDuplicateBufferSize);
  for (size_t i = 0; i < by_size.size();) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    uint64_t size = files[by_size[i]].size;
    size_t j = i + 1;
    while (j < by_size.size() && files[by_size[j]].size == size) ++j;
    uint32_t m = uint32_t(j - i);
    if (m >= 2 && size != 0) {
      std::vector<const char*> paths(m);
      for (uint32_t k = 0; k < m; ++k) paths[k] = files[by_size[i + k]].path.c_str();
      std::vector<uint32_t> order(m);
      std::vector<uint8_t> status(m);
      auto digests = std::make_unique<uint8_t[][16]>(m);
      FindDuplicateFiles(paths.data(), size, m, order.data(), status.data(), digests.get(), buffer.get());
      for (uint32_t k = 0; k < m; ++k) {
        if (status[order[k]] != kDupFirst) continue;
        DuplicateGroup group{by_size[i + order[k]], {}};
        while (k + 1 < m && status[order[k + 1]] == kDupMember) group.members.push_back(by_size[i + order[++k]]);
        if (!group.members.empty()) groups.push_back(std::move(group));
      }
    }
    i = j;
  }
  return groups;
}
