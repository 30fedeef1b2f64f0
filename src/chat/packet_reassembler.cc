#include "chat/packet_reassembler.h"

#include <algorithm>
#include <cstring>

#include "chat/chat_protocol.h"

void PacketReassembler::Reset() {
  read_ = write_ = expected_ = 0;
}

void PacketReassembler::Compact() {
  std::memmove(buffer_, buffer_ + read_, write_ - read_);
  write_ -= read_;
  read_ = 0;
}

bool PacketReassembler::Feed(const uint8_t* data, size_t length, const PacketFn& deliver) {
  while (length > 0) {
    if (write_ + length >= kBufferBytes) Compact();
    // What stays after compaction is less than one packet, so there is always room.
    const size_t piece = std::min<size_t>(length, kBufferBytes - write_);
    std::memcpy(buffer_ + write_, data, piece);
    write_ += static_cast<uint32_t>(piece);
    data += piece;
    length -= piece;
    if (!TakePackets(deliver)) return false;
  }
  return true;
}

bool PacketReassembler::TakePackets(const PacketFn& deliver) {
  if (write_ - read_ < expected_) return true;
  for (;;) {
    if (write_ - read_ < kChatFrameBytes) return true;
    uint32_t size = 0;
    uint32_t i = read_;
    bool found = false;
    for (; i + kChatFrameBytes <= write_; ++i) {
      if (ChatReadU32(buffer_ + i) != kChatMagic) continue;
      // The size is counted in 32 bits as the peers count it. A size of 0 would hold the
      // stream where it is for ever; any other header outside the frame's bounds is skipped.
      const uint32_t announced = ChatReadU32(buffer_ + i + 5) + 5;
      if (announced == 0) {
        Reset();
        return false;
      }
      if (announced < kChatFrameBytes || announced > kChatMaxPacket) continue;
      size = announced;
      found = true;
      break;
    }
    // Everything before i was scanned and starts no packet.
    read_ = i;
    if (!found) {
      expected_ = 0;
      return true;
    }
    if (write_ - read_ < size) {
      expected_ = size;
      return true;
    }
    deliver(buffer_ + read_, size);
    expected_ = 0;
    if (read_ + size == write_) {
      read_ = write_ = 0;
      return true;
    }
    read_ += size;
  }
}
