#pragma once
// The in-memory file store: a write-behind store for downloads and URL-cache logs. A file is
// opened as a slot; its bytes collect in a chain of 4100-byte chunks from a private 8 MB heap
// and go to disk in one go when the file is flushed, or earlier when memory runs short.
//
// A created file (a download) is written under a temp name in its folder, also when memory
// runs short and part of it goes to disk early, and gets its name only when it is whole and
// synced: a kill or a power loss never leaves part of a file under a download's name, and an
// existing file of that name is never replaced. The temp files a kill leaves are those that
// tess::RemoveStaleTempFiles removes.
//
// Every disk write is checked and a failure is returned, never reported as a stored file. A
// created file that cannot be written (full disk, read-only or removed folder, failed sync or
// rename) fails its slot: the memory is freed and the temp file removed. An appended file (a
// cache log) keeps its bytes in memory for the next dump, and its file is cut back only to
// what the slot's earlier dumps wrote, so a failed dump writes nothing and loses nothing.
//
// Threads: every public operation but writeOutside takes the store lock; any thread, in
// practice through the writers, which hold the I/O lock around each call. Observers are
// notified with the store lock held and must not call back into the store.
#include <cstdint>
#include <mutex>
#include <vector>

#include "netenginer/ram_alloc.h"
#include "platform/os/atomic_file.h"

// The operations the store shares with its two writers.
class qorIO {
 public:
  virtual ~qorIO() = default;
  virtual int open(const char* name, int mode) = 0;
  virtual int write(const void* data, uint32_t length, int slot) = 0;
  virtual bool close(int slot) = 0;
  virtual void remove(int slot) = 0;
  virtual int status(int slot) = 0;
};

struct qorMemChunk;

// A slot's status, which status() answers too.
enum : int {
  kSlotFree = 0,
  kSlotOpen = 1,
  kSlotClosed = 2,  // waiting to be written out
};

// How a slot's file is written, chosen at open: created empty at the first dump, or appended to.
// A download is created, and its folder made again when the task's folder was removed meanwhile.
enum : int {
  kSlotCreate = 0,
  kSlotAppend = 1,
  kSlotCreateMakingFolder = 2,
};

// Room for a temp name beside a slot's name: its folder and a short name of its own.
inline constexpr int kSlotTempBytes = 276;

// One file of the store. `name` comes first: the record's address travels as a message
// parameter and receivers read the path from its start.
struct qorMemSlot {
  char name[260];
  int held;    // bytes held in memory since the last dump
  int status;  // kSlotFree, kSlotOpen or kSlotClosed
  int mode;    // kSlotCreate or kSlotAppend
  qorMemChunk* first;
  qorMemChunk* current;
  int fill;    // bytes used in the current chunk
  int fd;      // the disk file, open from the first dump until the slot is finished; -1 before
  char temp[kSlotTempBytes];  // a created file's temp name while it is written
  uint64_t total;      // bytes written to disk so far
  long base_length;    // length of an append-mode file before this slot wrote to it
  bool failed;         // a download's disk write failed; it only waits to be closed or removed
  bool regular;        // the disk file is a regular file (only such a file is taken back)
  bool writing;        // closed and being written out by its owner outside the locks
  bool make_folder;    // opened with kSlotCreateMakingFolder
  int error;           // errno of the disk write that failed a download
};

// What the store tells its writers about a slot: kSlotWrittenOut (bytes, record) when a closed
// slot was written out completely; after every dump the slot's new status (kSlotFree or
// kSlotOpen) with no record.
inline constexpr int kSlotWrittenOut = 3;

class qorMemFileObserver {
 public:
  virtual ~qorMemFileObserver() = default;
  virtual void notify(int slot, int code, int bytes, const qorMemSlot* record) = 0;
};

class qorMemFile : public qorIO {
 public:
  static constexpr int kSlots = 25;
  static constexpr int kChunkData = 4096;
  static constexpr int kChunkBytes = 4100;
  static constexpr size_t kHeapBytes = 0x800000;
  static constexpr int kMaxName = 259;

  explicit qorMemFile(size_t heap_bytes = kHeapBytes);
  ~qorMemFile() override;
  qorMemFile(const qorMemFile&) = delete;
  qorMemFile& operator=(const qorMemFile&) = delete;

  // The first free slot, or -1 (no free slot, a name of 260 bytes or more, no memory).
  int open(const char* name, int mode) override;
  // Bytes appended; fewer than `length` when memory ran out or the slot has failed.
  int write(const void* data, uint32_t length, int slot) override;
  bool close(int slot) override;
  void remove(int slot) override;
  int status(int slot) override;
  // Writes the slot out: bytes released (4100 per chunk), or -1 when the disk write failed.
  virtual int flush(int slot);
  // The same; a failed disk write's errno goes to `error` (0 otherwise).
  int flush(int slot, int* error);
  // The errno of the disk write that failed a download still open or closed; 0 when none did.
  int failure(int slot);

  // A closed slot written out in three steps, so that the disk writes of different slots
  // need not wait for each other: beginWriteout claims the slot (from then on no other
  // operation or collection touches it; false when the slot cannot be claimed, and flush is
  // the way), writeOutside writes and closes its file without any lock, endWriteout frees the
  // slot and notifies as flush does and returns what flush would.
  //
  // With `hand_over`, a created file is written whole but neither synced nor named:
  // endWriteout gives its open temp file to the caller in `handed` (fd -1 when the slot
  // held nothing) and sends no written-out notice, the caller committing it in its own time
  // (tess::CommitTempFiles).
  struct Written {
    bool had_file = false;  // the slot held bytes or had a file open
    bool wrote = true;      // every held byte reached the file
    bool closed = true;     // the file was closed (a created one synced and named) without error
    bool handed = false;    // a created file was left open for the caller to commit
    int error = 0;          // errno of the step that failed
  };
  struct Writeout {
    int slot = -1;
    qorMemSlot record{};  // the claimed slot; the disk write works on this copy
    Written written;
    bool hand_over = false;
    tess::PendingTempFile handed;
    uint64_t handed_bytes = 0;
  };
  bool beginWriteout(int slot, Writeout* out);
  void writeOutside(Writeout* out) const;
  int endWriteout(Writeout* out);

  void addObserver(qorMemFileObserver* observer);
  void removeObserver(qorMemFileObserver* observer);

  // For diagnostics and tests: the slot's chunk count, held bytes and fill; false for an
  // invalid slot.
  bool inspect(int slot, int* chunks, int* held, int* fill);
  RamHandle heap() const { return handle_; }

 private:
  struct Dump {
    int released = 0;  // 4100 for each chunk written out or freed
    int retaken = 0;   // the fresh chunk an open slot takes back at once
    bool ok = true;
    int error = 0;     // errno of the failed disk write
    // What the dump really gave back: collection counts this, or dumping a small open file
    // would seem to free a chunk while it takes a new one.
    int net() const { return released - retaken; }
  };

  bool valid(int slot) const;
  qorMemChunk* allocmem(int slot);
  qorMemChunk* newChunk(int line);
  int freeChain(qorMemSlot& s);  // the bytes of memory it freed
  Dump dump(int slot);
  bool openFile(qorMemSlot& s) const;
  bool writeOut(qorMemSlot& s) const;
  Written writeClosed(qorMemSlot& s, bool hand_over = false) const;
  Dump finishClosed(int slot, const Written& w);
  int handOver(int slot, Writeout* out);
  void fail(int slot, Dump& result);
  void finishFailed(int slot);
  void dropFile(qorMemSlot& s);
  void takeBack(const qorMemSlot& s);
  qorMemChunk* next(const qorMemChunk* c) const;
  void link(qorMemChunk* c, qorMemChunk* after);
  void collect(int slot, int bytes);
  void notifyAll(int slot, int code, int bytes, const qorMemSlot* record);
  void resetSlot(qorMemSlot& s);

  RamHandle handle_ = nullptr;
  std::mutex lock_;        // the store lock
  std::mutex heap_lock_;   // the allocator's lock
  uint8_t* heap_ = nullptr;
  std::vector<qorMemFileObserver*> observers_;
  qorMemSlot* slots_ = nullptr;
};
