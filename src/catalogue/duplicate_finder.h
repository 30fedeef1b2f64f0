#pragma once
// Finding files with identical contents. Files are compared only with files of the same size;
// among those, 32 KiB blocks are compared by MD5 digest level by level, and two files left
// alone together are compared byte by byte. Runs on the snap worker; reads plain files only, so
// pictures inside snap databases and archives count as unreadable.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t kDuplicateBlockSize = 32768;
inline constexpr size_t kDuplicateBufferSize = 65536;

// Per-file status of a comparison run.
enum DuplicateStatus : uint8_t {
  kDupNone = 0,         // not (yet) a duplicate
  kDupFirst = 1,        // first of a group of identical files
  kDupMember = 2,       // a further member of the group before it
  kDupUnreadable = 255  // could not be read: never reported
};

// Groups one run of `m` files that all have `size` bytes. `order` receives a permutation of
// 0..m-1 in which each file of status kDupFirst is followed by its kDupMember files; `status`
// one status per file (indexed by file, not by position); a file met again in the run (the
// same device and inode) is one file, and its later entries get kDupUnreadable; `digests` is
// work room of m digests; `buffer` work room of kDuplicateBufferSize bytes. Returns 0.
int FindDuplicateFiles(const char* const* paths, uint64_t size, uint32_t m, uint32_t* order,
                       uint8_t* status, uint8_t (*digests)[16], uint8_t* buffer);

struct DuplicateCandidate {
  std::string path;  // a plain file path; virtual paths are unreadable here
  uint64_t size = 0;
};

struct DuplicateGroup {
  uint32_t first = 0;             // index into the candidate list
  std::vector<uint32_t> members;  // the further copies, in result order
};

// Sorts the candidates by size and runs FindDuplicateFiles over every run of two or more files
// of one non-zero size. A set `stop` ends the search between runs with the groups found so far.
std::vector<DuplicateGroup> GroupDuplicateFiles(const std::vector<DuplicateCandidate>& files,
                                                const std::atomic<bool>* stop = nullptr);
