#pragma once
// The message pool: one process-wide private heap of 640 KiB from which the web engine takes
// the payload blocks that travel as message parameters to its bridge and the user interface.
// A `qorMessage` gives the blocks of one message back when it is destroyed.
//
// Threads: alloc and free from any thread (the pool's lock is the allocator's lock). The pool
// is created on first use and lives until the process ends, so late frees stay valid.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "netenginer/ram_alloc.h"
#include "netenginer/types.h"

class qorMessageImpl {
 public:
  static constexpr size_t kHeapBytes = 0xA0000;

  static qorMessageImpl* instance();

  // A block of `length` bytes holding a copy of `source` (left uninitialised when `source` is
  // null), or null when the pool stays exhausted.
  void* alloc(const void* source, size_t length);
  int free(void* block);

  // The allocator heap, for statistics.
  RamHandle heap() const { return handle_; }

  qorMessageImpl(const qorMessageImpl&) = delete;
  qorMessageImpl& operator=(const qorMessageImpl&) = delete;

 private:
  qorMessageImpl();
  ~qorMessageImpl() = delete;  // never destroyed: frees may come until the process ends

  std::mutex lock_;
  RamHandle handle_ = nullptr;
  uint8_t* addrHeap_ = nullptr;
};

// Holder of the parameters of one engine message; destroying it frees the block in the first.
// The second parameter of an engine message is a number (a count, a code), so it is kept but
// never freed, even when its value happens to equal a block's address.
class qorMessage {
 public:
  qorMessage(MsgParam first, MsgParam second);
  virtual ~qorMessage();

  qorMessage(const qorMessage&) = delete;
  qorMessage& operator=(const qorMessage&) = delete;

 private:
  qorMessageImpl* pool_;
  void* first_;
  [[maybe_unused]] MsgParam second_;
};
