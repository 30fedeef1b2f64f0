#pragma once
// Gives finished downloads their names on a thread of its own, in batches: a batch is gathered
// for a few milliseconds at most, then syncs its files' data, renames them without replacing
// and syncs each folder once (tess::CommitTempFiles). A download job hands its written temp
// file over and goes on at once, so a burst of small files costs a few syncs instead of two per
// file, and none of them holds up a transfer.
//
// A file is reported once its name is on disk, after its folder's sync, so that what the
// caller records of it (the download history) never outlives a name that a power loss took.
// Between the rename and that report a kill would leave a named file nobody recorded; the
// batch's journal (naming_journal.h), written before the renames, names those files for the
// next start.
//
// The committer is a thread of the thread layer: its gathering wait runs on the process clock,
// and the process-exit queue's interruption stops it as its destructor does, once what waits
// is named. A file added after that is not named: it is reported with ECANCELED at once.
//
// Threads: Add, Drain and the journal calls from any thread, but never from `kept` (a wait for
// the committer on its own thread never ends: the call stops the program instead); `kept`
// runs on the committer's thread, one file after another, with no lock of the committer held
// (on the adding thread for a file the stopped committer refuses).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netenginer/zt/thread.h"
#include "netenginer/zt/thread_affinity.h"
#include "platform/os/atomic_file.h"
#include "store/naming_journal.h"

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
  // Notes each later batch in a new journal at `path` before its renames; false when the
  // journal cannot be made (the files are named all the same).
  bool StartJournal(const std::string& path);
  // Drains, then removes the journal: what it named has been recorded.
  void EndJournal();

  static constexpr size_t kMostWaiting = 256;
  static constexpr size_t kGatherFiles = 64;
  static constexpr int kGatherMs = 10;

 private:
  void Run();

  Kept kept_;
  std::mutex mutex_;
  std::condition_variable_any work_;  // files came, or the committer is to stop
  std::condition_variable room_;  // the queue took a batch
  std::condition_variable done_;  // a batch was reported
  std::vector<File> waiting_;
  std::shared_ptr<NamingJournal> journal_;
  uint64_t added_ = 0;
  uint64_t reported_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;  // the thread has ended
  int draining_ = 0;  // callers of Drain waiting
  zt::ThreadAffinity committer_thread_;  // bound by Run
  std::unique_ptr<zt::Thread> thread_;
};
