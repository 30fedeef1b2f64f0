#pragma once
// The cache-log writer: appends the URL-cache logs through the file store and writes each log
// to disk at every tenth write and when it is closed; the disk file stays open in between, so
// each flush appends.
//
// Threads: every operation holds the I/O lock; any thread (in practice the search loop).
#include <memory>

#include "store/io_lock.h"
#include "store/mem_file.h"

class qorMemLogger : public qorIO, public qorMemFileObserver, public qorIOLock {
 public:
  explicit qorMemLogger(std::shared_ptr<qorMemFile> store);
  ~qorMemLogger() override;

  // The mode is always append.
  int open(const char* name, int mode = kSlotAppend) override;
  int write(const void* data, uint32_t length, int slot) override;
  // True when the log's remaining bytes reached the disk.
  bool close(int slot) override;
  void remove(int slot) override;
  int status(int slot) override;
  void notify(int slot, int code, int bytes, const qorMemSlot* record) override;

  // Writes the log's bytes so far to disk now, whatever its count of writes; false when the
  // disk write failed (the bytes stay for the next one).
  bool flush(int slot);
  // Writes out and closes every log and detaches from the store; later operations fail.
  void shutdown();

 private:
  struct Record {
    int slot = -1;
    int writes = 0;
  };
  void shutdownLocked();

  std::shared_ptr<qorMemFile> store_;
  Record records_[qorMemFile::kSlots];
  bool attached_ = true;
};
