#pragma once
// Gives finished downloads their names on a thread of its own, in batches: a batch is gathered
// for a few milliseconds at most, then syncs its files' data, renames them without replacing
// and syncs each folder once (tess::CommitTempFiles). A download job hands its written temp
// file over and goes on at once, so a burst of small files costs a few syncs instead of two per
// file, and none of them holds up a transfer. A file is reported the moment it has its name.
//
// Threads: Add and Drain from any thread, but never from `kept`; `kept` runs on the
// committer's thread, one file after another, with no lock of the committer held.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/atomic_file.h"

class DownloadCommitter {
 public:
  struct File {
    tess::PendingTempFile file;  // its `error` says, when reported, whether it took its name
    std::string origin;          // the URL it was fetched from
    uint64_t bytes = 0;
  };
  using Kept = std::function<void(const File&)>;

  explicit DownloadCommitter(Kept kept);
  // Commits and reports what was added, then stops.
  ~DownloadCommitter();
  DownloadCommitter(const DownloadCommitter&) = delete;
  DownloadCommitter& operator=(const DownloadCommitter&) = delete;

  // Queues a file; waits while kMostWaiting files wait already, which bounds the descriptors
  // held open.
  void Add(File file);
  // Returns once every file added before the call was committed and reported.
  void Drain();

  static constexpr size_t kMostWaiting = 256;
  static constexpr size_t kGatherFiles = 64;
  static constexpr int kGatherMs = 10;

 private:
  void Run();

  Kept kept_;
  std::mutex mutex_;
  std::condition_variable work_;  // files came, or the committer is to stop
  std::condition_variable room_;  // the queue took a batch
  std::condition_variable done_;  // a batch was reported
  std::vector<File> waiting_;
  uint64_t added_ = 0;
  uint64_t reported_ = 0;
  bool stopping_ = false;
  int draining_ = 0;  // callers of Drain waiting
  std::thread thread_;
};
