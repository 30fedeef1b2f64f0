#pragma once
// What the program asks of the kernel when it writes files, seen and bent from inside the test
// program: the link wraps write, writev, fsync, fdatasync, sync_file_range, syncfs, rename,
// renameat2, unlink and remove (tess_io_shim adds the linker's --wrap options), so a test can
// record their order on the files of one folder, make writev fall short there, make a sync
// or every write fail there, or hold a call there until the test lets it go. Only calls made
// by code linked statically into the test program pass through here, which is all of ours.
//
// Threads: any; a test arms one folder at a time.
#include <cstddef>
#include <string>
#include <vector>

namespace tess_test::io_shim {

struct Call {
  std::string op;    // "write", "writev", "fsync", "fdatasync", "sync_file_range", "syncfs", "rename",
                     // "unlink" (also for remove)
  std::string path;  // the file (for a descriptor, the file it names); a rename's source
  std::string to;    // a rename's target
  size_t bytes = 0;  // what a write asked to write
};

// While it lives, the calls on `folder` and the paths under it are recorded, and each writev there writes
// at most `writev_most` bytes when that is not 0.
class Watch {
 public:
  explicit Watch(std::string folder, size_t writev_most = 0);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  std::vector<Call> calls() const;
  // The next call of `op` ("writev" or a sync) under the folder waits in its call until
  // Release(); later ones pass. Held() says one waits.
  void HoldNext(const std::string& op = "writev");
  bool Held() const;
  void Release();
  // The next sync `op` ("fsync", "fdatasync" or "syncfs") of `path` (of anything under the
  // folder when empty) fails with `error` without reaching the kernel; it is still recorded.
  void FailNext(const std::string& op, int error, const std::string& path = "");
  // Each write and writev under the folder from now on fails with `error` (ENOSPC: the folder's
  // disk is full) and writes nothing; 0 lets them through again.
  void FailWrites(int error);
  // For a forked child that stands for the program: the `n`-th call under the folder from now
  // on (counting from 1) ends the process with SIGKILL before it is made, as a kill at that
  // moment would. 0 turns it off.
  void KillAtCall(size_t n);
};

// How a new file reached `target` in `folder`, as the calls show it: "fsync file" (a file of the
// folder), "rename" (onto the target), "fsync folder", and "write in place" for a write into
// the target itself. A whole new file shows "fsync file", "rename", "fsync folder".
std::vector<std::string> PlacingSteps(const std::vector<Call>& calls, const std::string& folder,
                                      const std::string& target);

}  // namespace tess_test::io_shim
