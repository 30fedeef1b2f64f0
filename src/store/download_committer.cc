#include "store/download_committer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "netenginer/net_log.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/wait.h"

DownloadCommitter::DownloadCommitter(Kept kept) : kept_(std::move(kept)) {
  thread_ = std::make_unique<zt::Thread>(zt::MakeRunnable([this] { Run(); }));
}

DownloadCommitter::~DownloadCommitter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_->wait();
}

void DownloadCommitter::Add(File file) {
  ZT_CHECK_OFF_THREAD(committer_thread_);
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return waiting_.size() < kMostWaiting || stopped_; });
  if (stopped_) {
    // The process is ending and the committer with it: the file is not named.
    lock.unlock();
    ::close(file.file.fd);
    ::unlink(file.file.temp.c_str());
    file.file.fd = -1;
    file.file.error = ECANCELED;
    kept_(file);
    return;
  }
  waiting_.push_back(std::move(file));
  ++added_;
  // The committer looks again only when a gathering begins or is complete.
  const bool wake = waiting_.size() == 1 || waiting_.size() == kGatherFiles;
  lock.unlock();
  if (wake) work_.notify_one();
}

void DownloadCommitter::Drain() {
  ZT_CHECK_OFF_THREAD(committer_thread_);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = added_;
  draining_++;
  work_.notify_all();
  done_.wait(lock, [&] { return reported_ >= target; });
  draining_--;
}

bool DownloadCommitter::StartJournal(const std::string& path) {
  ZT_CHECK_OFF_THREAD(committer_thread_);
  auto journal = std::make_shared<NamingJournal>(path);
  if (!journal->ok()) {
    NETLOG(0, "DownloadCommitter: no journal at " << path << " : " << std::strerror(errno));
    journal.reset();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  journal_ = journal;
  return journal != nullptr;
}

void DownloadCommitter::EndJournal() {
  Drain();
  std::shared_ptr<NamingJournal> journal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    journal.swap(journal_);
  }
  if (journal) journal->Remove();
}

// A batch is what waits once kGatherFiles have come or kGatherMs have passed since the first
// of them, or at once when someone drains or the committer stops: a sync costs a device flush
// however many files it carries, so a short gathering keeps the flushes few.
void DownloadCommitter::Run() {
  committer_thread_.Bind();
  std::vector<File> batch;
  std::vector<tess::PendingTempFile> files;
  std::shared_ptr<NamingJournal> journal;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      try {
        zt::Wait(work_, lock, [this] { return stopping_ || !waiting_.empty(); });
        zt::WaitFor(work_, lock, kGatherMs,
                    [this] { return stopping_ || draining_ > 0 || waiting_.size() >= kGatherFiles; });
      } catch (const zt::Interrupted&) {
        stopping_ = true;  // the process is ending: what waits is named, then the thread ends
      }
      if (waiting_.empty()) {
        stopped_ = true;
        room_.notify_all();
        return;
      }
      batch.swap(waiting_);
      journal = journal_;
    }
    room_.notify_all();
    files.clear();
    files.reserve(batch.size());
    std::vector<NamingRecord> names;
    if (journal) names.reserve(batch.size());
    for (File& f : batch) {
      if (journal) names.push_back({f.file.path, f.origin});
      files.push_back(std::move(f.file));
    }
    if (journal && !journal->Add(names))
      NETLOG(0, "DownloadCommitter: a batch not journaled : " << std::strerror(errno));
    if (!tess::CommitTempFiles(&files))
      NETLOG(0, "DownloadCommitter: a download folder not synced : " << std::strerror(errno));
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i].file = std::move(files[i]);
      kept_(batch[i]);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reported_ += batch.size();
    }
    batch.clear();
    journal.reset();
    done_.notify_all();
  }
}
