#pragma once
// Cuts the byte stream of a chat connection into whole packets. Headers are looked for at even
// distances from the read position; a header is accepted when its size (length + 5, in 32
// bits) lies between 9 and 4096 bytes, and skipped otherwise. Bytes that can no longer start a
// header are dropped, and a chunk larger than the free room is taken in pieces, so the
// 16384-byte buffer never overflows.
//
// Threads: not locked; its owner (the chat client, under its lock) feeds it one chunk at a
// time.
#include <cstddef>
#include <cstdint>
#include <functional>

class PacketReassembler {
 public:
  static constexpr uint32_t kBufferBytes = 16384;

  // Receives each whole packet in order; the bytes are valid only during the call.
  using PacketFn = std::function<void(const uint8_t* packet, uint32_t size)>;

  // False when a header announces a size of 0 (a length of 0xFFFFFFFB), which can never
  // advance the stream: everything held is dropped.
  bool Feed(const uint8_t* data, size_t length, const PacketFn& deliver);
  void Reset();

  // Bytes held and not yet delivered (for the tests of the bounds).
  uint32_t held() const { return write_ - read_; }

 private:
  void Compact();
  bool TakePackets(const PacketFn& deliver);

  uint8_t buffer_[kBufferBytes];
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t expected_ = 0;
};
