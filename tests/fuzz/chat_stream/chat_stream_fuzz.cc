// The bytes a chat server sends arrive in chunks of any size. The reassembler must hand on
// only whole frames of 9 to 4096 bytes and never hold more than its buffer; the packet readers
// and the file receiver must stay inside every packet it hands on and every buffer they make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chat/chat_protocol.h"
#include "chat/file_receiver.h"
#include "chat/packet_reassembler.h"

namespace {

// A folder no file can be made in, so that finished receptions are written nowhere.
constexpr char kNoFolder[] = "/dev/null/chat";

ChatFileReceiver* g_receiver = nullptr;

void Check(const uint8_t* packet, uint32_t size) {
  if (size < kChatFrameBytes || size > kChatMaxPacket) abort();
  if (ChatReadU32(packet) != kChatMagic || ChatReadU32(packet + 5) + 5 != size) abort();
  uint32_t x = 0, y = 0;
  const uint32_t kind = DecodePacketKind(packet, size, &x, &y);
  ChatFilePacket file;
  if (ReadFilePacket(packet, size, &file)) {
    if (kind < IMPK_FILE_BEG || kind > IMPK_FILE_END) abort();
    if (file.bytes + file.fields.n > packet + size) abort();
    const ChatFileReceiver::Outcome out = g_receiver->Receive(packet, size, kNoFolder, 0);
    if (!out.saved_path.empty() || g_receiver->receptions() > ChatFileReceiver::kMaxReceptions)
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte seeds the chunk sizes, so that one input is cut into pieces from single
  // bytes to more than the buffer holds.
  if (size < 1) return 0;
  const unsigned seed = data[0];
  ++data;
  --size;
  static PacketReassembler reassembler;  // 16 KiB; reused, reset between inputs
  reassembler.Reset();
  ChatFileReceiver receiver;
  g_receiver = &receiver;
  for (size_t k = 0; size > 0; ++k) {
    size_t chunk = 1 + (seed * (k + 1) * 2654435761u) % 20001;
    if (chunk > size) chunk = size;
    if (!reassembler.Feed(data, chunk, Check)) reassembler.Reset();
    if (reassembler.held() > PacketReassembler::kBufferBytes) abort();
    data += chunk;
    size -= chunk;
  }
  return 0;
}
