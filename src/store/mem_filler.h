#pragma once
// The download writer. Downloads pass through the file store into numbered sub-folders of the
// task's download folder; each one is written to disk the moment it is closed, and the sink is
// sent a _DUMP_FILE message for every file that made it.
//
// Only files this writer created are stored files; a file whose writes fell short or whose
// disk write failed is removed and its close fails, saying why. Names must lie inside the
// download folder, so every open is refused until capacity has set one. A folder of a name that
// was removed while the task runs is made again at the file's open and close. The temp files
// of downloads that a kill cut short are removed when a task starts on the folder again.
//
// Threads: every operation holds the I/O lock; download jobs call it from the search pool's
// threads, the search loop flushes it. The sink is called on the thread that stored the file,
// with the I/O lock and the store lock held. Only close lets go of the locks, while it writes
// its own file to disk, so that downloads on different threads reach the disk in parallel.
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "netenginer/types.h"
#include "store/io_lock.h"
#include "store/mem_file.h"
#include "store/store_messages.h"

// Clears `list`, adds the names of the direct sub-folders of `folder`, returns their number.
int ListFolderToList(const char* folder, std::vector<std::string>* list);

class qorMemFiller : public qorIO, public qorMemFileObserver, public qorIOLock {
 public:
  // Paths handed to the sink are NUL-terminated within the 256 bytes the sink copies.
  static constexpr size_t kMaxPath = 255;

  explicit qorMemFiller(std::shared_ptr<qorMemFile> store);
  ~qorMemFiller() override;

  // The mode is always create.
  int open(const char* name, int mode = kSlotCreate) override;
  int write(const void* data, uint32_t length, int slot) override;
  // True only when the file was written to disk completely and reported.
  bool close(int slot) override;
  // The same; when the file's disk write failed (a full disk, a read-only or removed folder),
  // its errno goes to `error`, which is 0 for any other outcome.
  bool close(int slot, int* error);
  void remove(int slot) override;
  int status(int slot) override;
  void notify(int slot, int code, int bytes, const qorMemSlot* record) override;

  // Writes out every closed file.
  void flush();
  // With `set`, makes `folder` the download folder (created when missing) and picks the first
  // free sub-folder number from the number of sub-folders + 1; then creates that sub-folder
  // and makes it the save folder of the download naming. False when a folder cannot be made.
  bool capacity(const char* folder, int per_folder, bool set);
  // The download folder without the sub-folder; empty until capacity set one.
  std::string folder();
  // The messenger that receives the stored-file notices; null stops them.
  void setSink(qorMessager* sink);
  int filesStored();

  // Removes files still being written, writes out closed ones and detaches from the store;
  // later operations fail.
  void shutdown();

 private:
  // A download's state in this writer.
  enum : int {
    kRecordOpen = 0,
    kRecordClosed = 2,
    kRecordWritingOut = 3,  // being written out by its close
  };
  struct Record {
    int slot = -1;
    int state = kRecordOpen;
    bool short_write = false;
  };
  bool selectSubFolder();
  bool insideDownloadFolder(const std::string& name) const;
  bool flushSlot(int slot, int* error = nullptr);
  void flushClosed();
  void shutdownLocked(std::unique_lock<std::mutex>& io);

  std::shared_ptr<qorMemFile> store_;
  Record records_[qorMemFile::kSlots];
  int pending_closed_ = 0;
  int in_sub_folder_ = 0;
  int per_folder_ = 0;
  int number_ = 0;
  std::string path_;      // download folder, then "/" and the sub-folder number while in use
  size_t folder_len_ = 0;
  int files_stored_ = 0;
  qorMessager* sink_ = nullptr;
  bool attached_ = true;
  int stored_slot_ = -1;  // the slot whose stored-file notice arrived during the last flush
  int writing_ = 0;       // closes writing their file to disk with the locks let go
  std::condition_variable written_;  // signalled with the I/O lock when such a write ended
};
