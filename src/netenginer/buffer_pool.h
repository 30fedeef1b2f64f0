#pragma once
// The buffer pool: one process-wide private heap whose owner (the chat client) creates it with
// qorBuffer_Init and releases it with qorBuffer_Exit, holding the token Init returned. Blocks
// of chat packets and texts come from it; a `qorBuffer` gives two blocks back when destroyed.
//
// Threads: qorBuffer_Alloc and free from any thread. Init and Exit exclude allocation and
// free, so a thread that still allocates while the owner releases the heap gets null instead
// of touching freed memory.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "netenginer/ram_alloc.h"

class qorBufferImpl {
 public:
  static qorBufferImpl* instance();

  // Owner token, or 0 when the pool is already initialised.
  uint32_t init(size_t heap_length, uint32_t largest_small);
  // 1 when released, 0 when the token is refused.
  int exit(uint32_t token);
  void* alloc(const void* source, size_t length);
  // Returns the block to the heap; a no-op while the pool has no heap.
  void free(void* block);

  // The allocator heap while initialised, for statistics; null otherwise.
  RamHandle heap();

  qorBufferImpl(const qorBufferImpl&) = delete;
  qorBufferImpl& operator=(const qorBufferImpl&) = delete;

 private:
  qorBufferImpl() = default;
  ~qorBufferImpl() = delete;  // lives until the process ends

  std::mutex lock_;             // the allocator's lock
  std::shared_mutex lifetime_;  // shared: alloc, free; exclusive: init, exit
  RamHandle handle_ = nullptr;
  uint8_t* addrHeap_ = nullptr;
  uint32_t token_ = 0;
};

uint32_t qorBuffer_Init(size_t heap_length, uint32_t largest_small);
int qorBuffer_Exit(uint32_t token);
void* qorBuffer_Alloc(const void* source, size_t length);

// Holder of two buffer-pool blocks; destroying it frees the first, then the second.
class qorBuffer {
 public:
  qorBuffer(void* first, void* second);
  virtual ~qorBuffer();

  qorBuffer(const qorBuffer&) = delete;
  qorBuffer& operator=(const qorBuffer&) = delete;

 private:
  qorBufferImpl* pool_;
  void* first_;
  void* second_;
};
