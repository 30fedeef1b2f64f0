/*
 * Logs are opened in append mode through the shared store, and a record per slot counts the writes
 * that stored bytes. The tenth such write flushes the slot and resets the count. close flushes
 * what remains, and shutdown closes and flushes every slot still recorded, then detaches. Store
 * notices keep the records in step: a freed slot loses its record, and a notice with zero bytes
 * resets the count.
 */
#include "store/mem_logger.h"

#include "netenginer/net_log.h"

namespace {
constexpr int kFlushEvery = 10;
bool InRange(int slot) { return slot >= 0 && slot < qorMemFile::kSlots; }
}  // namespace

qorMemLogger::qorMemLogger(std::shared_ptr<qorMemFile> store) : store_(std::move(store)) {
  store_->addObserver(this);
}

qorMemLogger::~qorMemLogger() {
  std::lock_guard<std::mutex> io(lock());
  shutdownLocked();
}

void qorMemLogger::shutdown() {
  std::lock_guard<std::mutex> io(lock());
  shutdownLocked();
}

void qorMemLogger::shutdownLocked() {
  if (!attached_) return;
  for (Record& r : records_) {
    if (r.slot < 0) continue;
    int slot = r.slot;
    // The record is cleared before close and flush, so any notice the store sends for this slot
    // meanwhile finds no record to change.
    r = Record{};
    store_->close(slot);
    store_->flush(slot);
  }
  store_->removeObserver(this);
  attached_ = false;
  NETLOG(3, "~qorMemLogger");
}

int qorMemLogger::open(const char* name, int) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return -1;
  int slot = store_->open(name, kSlotAppend);
  if (InRange(slot)) records_[slot] = Record{slot, 0};
  return slot;
}

int qorMemLogger::write(const void* data, uint32_t length, int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return 0;
  int n = store_->write(data, length, slot);
  // Only writes that stored bytes on a slot this logger opened are counted: nine such writes leave
  // writes at 9, and the tenth flushes and sets it back to 0.
  if (n > 0 && InRange(slot) && records_[slot].slot == slot && ++records_[slot].writes >= kFlushEvery) {
    store_->flush(slot);
    records_[slot].writes = 0;
  }
  return n;
}

bool qorMemLogger::close(int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_ || !store_->close(slot)) return false;
  // The record goes even when the flush fails.
  bool written = store_->flush(slot) >= 0;
  if (InRange(slot)) records_[slot] = Record{};
  return written;
}

bool qorMemLogger::flush(int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_ || !InRange(slot) || records_[slot].slot != slot) return false;
  records_[slot].writes = 0;
  return store_->flush(slot) >= 0;
}

void qorMemLogger::remove(int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return;
  store_->remove(slot);
  if (InRange(slot)) records_[slot] = Record{};
}

int qorMemLogger::status(int slot) {
  std::lock_guard<std::mutex> io(lock());
  return attached_ ? store_->status(slot) : kSlotFree;
}

void qorMemLogger::notify(int slot, int code, int bytes, const qorMemSlot*) {
  // Written-out notices, and slots of other writers sharing the store, leave the records as they
  // are.
  if (code == kSlotWrittenOut || !InRange(slot) || records_[slot].slot != slot) return;
  if (code == kSlotFree) {
    records_[slot] = Record{};
  } else if (bytes == 0) {
    records_[slot].writes = 0;
  }
}
