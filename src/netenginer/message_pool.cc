/*
 * Backs the message pool with one private heap, allocated when the pool is first used and handed
 * to the Ram allocator under the pool's own mutex. alloc gets a block through pool_wait's waiting
 * allocation and copies the source into it. qorMessage takes the pool at construction and gives
 * its first parameter's block back when destroyed.
 */
#include "netenginer/message_pool.h"

#include <cstring>
#include <new>

#include "netenginer/net_log.h"
#include "netenginer/pool_wait.h"

qorMessageImpl* qorMessageImpl::instance() {
  static qorMessageImpl* const pool = new qorMessageImpl();
  return pool;
}

qorMessageImpl::qorMessageImpl() {
  addrHeap_ = new (std::nothrow) uint8_t[kHeapBytes];
  if (!addrHeap_) return;
  NETLOG(3, "### qorMessageImpl: addrHeap alloc = 0x" << pool_wait::HexAddress(addrHeap_));
  // If either the heap or the allocator set-up fails, handle_ stays null: alloc then returns null
  // and free does nothing.
  handle_ = Ram_InitialSystem(addrHeap_, kHeapBytes, 257);
  if (handle_) Ram_SetLock(handle_, &lock_);
}

void* qorMessageImpl::alloc(const void* source, size_t length) {
  if (!handle_) return nullptr;
  void* block = pool_wait::AllocWithWait(handle_, length, "qorMessageImpl");
  if (block && source) std::memcpy(block, source, length);
  return block;
}

int qorMessageImpl::free(void* block) {
  if (handle_ && block) Ram_Free(handle_, block, pool_wait::kSourceTag, __LINE__);
  return 0;
}

qorMessage::qorMessage(MsgParam first, MsgParam second)
    : pool_(qorMessageImpl::instance()),
      first_(reinterpret_cast<void*>(first)),
      second_(second) {}

qorMessage::~qorMessage() {
  pool_->free(first_);
}
