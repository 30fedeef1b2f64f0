#pragma once
// The download writer. Downloads pass through the file store into numbered sub-folders of the
// task's download folder; each one is written to its temp file the moment it is closed and
// handed to the committer, which alone gives it its name (download_committer.h): the store
// never names a download by writing its slot out itself. For every file the committer
// finishes, the sink is sent _DUMP_FILE when it took its name and _DOWNLOAD_KEPT
// (store_messages.h) in either case.
//
// Only files this writer created are stored files; a file whose writes fell short or whose
// disk write failed is removed and its close fails, saying why. Names must lie inside the
// download folder, so every open is refused until capacity has set one. A folder of a name that
// was removed while the task runs is made again when the file is written. The temp files
// of downloads that a kill cut short are removed when a task starts on the folder again.
//
// Threads: every operation holds the I/O lock; download jobs call it from the search pool's
// threads, the search loop flushes it. The sink is called with the I/O lock held, on the
// committer's thread (on the closing thread for a file the committer refused as it stopped).
// Only close lets go of the locks, while it writes its own file to disk, so that downloads on
// different threads reach the disk in parallel.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "netenginer/types.h"
#include "store/download_committer.h"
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
  // The same for a file fetched from `origin`, the URL its _DOWNLOAD_KEPT notice names.
  int openDownload(const char* name, const char* origin);
  int write(const void* data, uint32_t length, int slot) override;
  // True when the file was written to disk completely and is on its way to its name.
  bool close(int slot) override;
  // The same; when the file's disk write failed (a full disk, a read-only or removed folder),
  // its errno goes to `error`, which is 0 for any other outcome.
  bool close(int slot, int* error);
  void remove(int slot) override;
  int status(int slot) override;
  void notify(int slot, int code, int bytes, const qorMemSlot* record) override;

  // Returns once every file handed to the committer before the call has its name and was
  // reported. Not from the sink.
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

  // The committer's journal of the files it is about to name (download_committer.h): started
  // by a search once its history is open, ended once everything is recorded. Not from the sink.
  bool startJournal(const std::string& path) { return committer_.StartJournal(path); }
  void endJournal() { committer_.EndJournal(); }

  // Removes files still being written, waits for those on their way to their names and
  // detaches from the store; later operations fail.
  void shutdown();

 private:
  // A download's state in this writer.
  enum : int {
    kRecordOpen = 0,
    kRecordWritingOut = 3,  // being written out by its close
  };
  struct Record {
    int slot = -1;
    int state = kRecordOpen;
    bool short_write = false;
    std::string origin;
  };
  bool selectSubFolder();
  bool insideDownloadFolder(const std::string& name) const;
  void dropClosed(int slot, int* error);
  void shutdownLocked(std::unique_lock<std::mutex>& io);
  void reportKept(const DownloadCommitter::File& file);
  // The end of a close's write that ran with the locks let go.
  void endWriting();

  std::shared_ptr<qorMemFile> store_;
  Record records_[qorMemFile::kSlots];
  int in_sub_folder_ = 0;
  int per_folder_ = 0;
  int number_ = 0;
  std::string path_;      // download folder, then "/" and the sub-folder number while in use
  size_t folder_len_ = 0;
  std::string root_;      // the download folder in normal form, with a "/" at its end
  int files_stored_ = 0;
  qorMessager* sink_ = nullptr;
  bool attached_ = true;
  // Closes writing their file to disk or handing it over with the locks let go; it goes up
  // with the I/O lock held.
  std::atomic<int> writing_{0};
  std::condition_variable written_;  // signalled with the I/O lock when such a write ended
  // Last, so that it stops, reporting what it still holds, while the rest is whole.
  DownloadCommitter committer_;
};
