/*
 * Keeps one process-wide heap behind a singleton. Init allocates the byte array, hands it to the
 * Ram allocator with lock_ as its lock and returns a clock-based owner token. Exit releases both
 * when it is given that token. Init and exit hold lifetime_ exclusively while alloc, free and heap
 * hold it shared, so the heap cannot be torn down during one of those calls. The free functions
 * and qorBuffer all reach the pool through instance().
 */
#include "netenginer/buffer_pool.h"

#include <cstring>
#include <new>

#include "netenginer/net_log.h"
#include "netenginer/pool_wait.h"
#include "netenginer/zt/clock.h"

qorBufferImpl* qorBufferImpl::instance() {
  // Never deleted, because the destructor is deleted; the local static makes creation happen once
  // even when threads race.
  static qorBufferImpl* const pool = new qorBufferImpl();
  return pool;
}

uint32_t qorBufferImpl::init(size_t heap_length, uint32_t largest_small) {
  std::unique_lock<std::shared_mutex> guard(lifetime_);
  if (handle_ && addrHeap_) {
    NETLOG(0, "### qorBufferImpl: Not exit before ");
    return 0;
  }
  uint8_t* heap = new (std::nothrow) uint8_t[heap_length];
  if (!heap) return 0;
  NETLOG(3, "### qorMessageImpl: addrHeap alloc = 0x" << pool_wait::HexAddress(heap));
  RamHandle handle = Ram_InitialSystem(heap, heap_length, largest_small / 16 + 1);
  if (!handle) {
    delete[] heap;
    return 0;
  }
  Ram_SetLock(handle, &lock_);
  addrHeap_ = heap;
  handle_ = handle;
  token_ = static_cast<uint32_t>(zt::GetClock().WallSeconds());
  if (token_ == 0) token_ = 1;  // 0 means "not initialised"
  return token_;
}

int qorBufferImpl::exit(uint32_t token) {
  std::unique_lock<std::shared_mutex> guard(lifetime_);
  // With token_ 0 (never initialised) any token passes, and the release below deletes a null heap
  // and still returns 1.
  if (token_ != 0 && token != token_) {
    NETLOG(3, "### qorBufferImpl: Not buffer owner");
    return 0;
  }
  if (handle_) {
    Ram_ClearLock(handle_);
    Ram_Exit(handle_);
    handle_ = nullptr;
  }
  NETLOG(3, "### qorBufferImpl: addrHeap free = 0x" << pool_wait::HexAddress(addrHeap_));
  delete[] addrHeap_;
  addrHeap_ = nullptr;
  token_ = 0;
  return 1;
}

void* qorBufferImpl::alloc(const void* source, size_t length) {
  std::shared_lock<std::shared_mutex> guard(lifetime_);
  if (!handle_ || !addrHeap_) {
    NETLOG(0, "### qorBufferImpl: Not init before ");
    return nullptr;
  }
  void* block = pool_wait::AllocWithWait(handle_, length, "qorBufferImpl");
  if (block && source) std::memcpy(block, source, length);
  return block;
}

void qorBufferImpl::free(void* block) {
  // Null returns before locking, so qorBuffer may hold null blocks; after exit, a block of the
  // released heap is ignored, not freed.
  if (!block) return;
  std::shared_lock<std::shared_mutex> guard(lifetime_);
  if (handle_ && addrHeap_) Ram_Free(handle_, block, pool_wait::kSourceTag, __LINE__);
}

RamHandle qorBufferImpl::heap() {
  std::shared_lock<std::shared_mutex> guard(lifetime_);
  return handle_;
}

uint32_t qorBuffer_Init(size_t heap_length, uint32_t largest_small) {
  return qorBufferImpl::instance()->init(heap_length, largest_small);
}

int qorBuffer_Exit(uint32_t token) { return qorBufferImpl::instance()->exit(token); }

void* qorBuffer_Alloc(const void* source, size_t length) {
  return qorBufferImpl::instance()->alloc(source, length);
}

qorBuffer::qorBuffer(void* first, void* second)
    : pool_(qorBufferImpl::instance()), first_(first), second_(second) {}

qorBuffer::~qorBuffer() {
  pool_->free(first_);
  pool_->free(second_);
}
