/*
 * Builds and checks the chat's binary frames. Each frame starts with a 32-bit magic, a one-byte
 * kind and a 32-bit length that counts everything after the first five bytes. BeginFrame writes a
 * zero length and FinishFrame patches it once the body is in place. Short packets carry two
 * numbers; text and file packets carry five header fields and a body, where a text body is
 * encrypted with the shared key pair and a file body is nibble-swapped. Writers return 0 when the
 * buffer overflows, Build functions copy the frame into a pool block, and the decoders check
 * lengths before reading any field.
 */
#include "chat/chat_protocol.h"

#include <cstring>
#include <string>
#include <vector>

#include "chat/gbk_text.h"
#include "dorovor/ec_cipher.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/byte_stream.h"
#include "netenginer/conversions.h"

namespace {

// Magic, kind and a placeholder length; the length is patched by FinishFrame.
void BeginFrame(ByteStream* s, uint8_t kind) {
  ByteStream_WriteU32(s, kChatMagic);
  ByteStream_WriteU8(s, kind);
  ByteStream_WriteU32(s, 0);
}

uint32_t FinishFrame(ByteStream* s) {
  // Must run while cur is at the frame's end, and it leaves cur just after the length field.
  // Example: a short packet is 4+1+4+4+4 = 17 bytes, so its length field holds 12.
  const auto total = static_cast<uint32_t>(s->cur - s->start);
  s->cur = s->start + 5;
  ByteStream_WriteU32(s, total - 5);
  return total;
}

void* CopyToBlock(const uint8_t* packet, uint32_t size) {
  return size ? qorBuffer_Alloc(packet, size) : nullptr;
}

bool IsTextKind(uint32_t kind) { return kind == IMPK_TEXT_ALL || kind == IMPK_TEXT_ONE; }
bool IsFileKind(uint32_t kind) { return kind >= IMPK_FILE_BEG && kind <= IMPK_FILE_END; }

}  // namespace

uint32_t WriteShortPacket(uint8_t kind, uint32_t x, uint32_t y, uint8_t* out, size_t room) {
  // ByteStream signals running out of room by throwing ByteStreamError; every writer turns that
  // into a result of 0.
  try {
    ByteStream s;
    ByteStream_Init(&s, out, room);
    BeginFrame(&s, kind);
    ByteStream_WriteU32(&s, x);
    ByteStream_WriteU32(&s, y);
    return FinishFrame(&s);
  } catch (const ByteStreamError&) {
    return 0;
  }
}

uint32_t WriteTextPacket(const ChatTextRecord& header, const char* text, const ChatKeyPair& keys,
                         uint8_t* out, size_t room) {
  if (!text || !out) return 0;
  // The text is cut one byte short to leave room for the NUL. The NUL is encrypted with the text,
  // so the reader gets a terminated string.
  std::string wire = Utf8ToGbk(text, kChatMaxWireText - 1);
  const size_t plain_len = wire.size() + 1;  // with its NUL
  try {
    ByteStream s;
    ByteStream_Init(&s, out, room);
    BeginFrame(&s, header.target == kChatPublicRoom ? IMPK_TEXT_ALL : IMPK_TEXT_ONE);
    ByteStream_WriteU32(&s, header.sender);
    ByteStream_WriteU32(&s, header.target);
    ByteStream_WriteU32(&s, header.format);
    ByteStream_WriteU32(&s, header.colour);
    // The ciphertext length is known only after encryption, so its field is written as zero here
    // and patched after FinishFrame.
    uint8_t* n_field = s.cur;
    ByteStream_WriteU32(&s, 0);
    // Encryption writes straight into the output after the header. cipher_len goes in as the room
    // left and comes back as the bytes written.
    size_t cipher_len = static_cast<size_t>(s.end - s.cur);
    if (dorovor::EC_EncryptBuffer(keys.public_key.data(),
                                  reinterpret_cast<const uint8_t*>(wire.c_str()), plain_len,
                                  s.cur, &cipher_len) != dorovor::kEcOk)
      return 0;
    s.cur += cipher_len;
    const uint32_t total = FinishFrame(&s);
    // FinishFrame has already fixed total. Moving cur back only patches the n field and does not
    // change the frame size.
    s.cur = n_field;
    ByteStream_WriteU32(&s, static_cast<uint32_t>(cipher_len));
    return total;
  } catch (const ByteStreamError&) {
    return 0;
  }
}

uint32_t WriteFilePacket(const ChatFileNotice& fields, const uint8_t* bytes, uint8_t* out,
                         size_t room) {
  if (!IsFileKind(fields.kind) || (fields.n && !bytes)) return 0;
  try {
    ByteStream s;
    ByteStream_Init(&s, out, room);
    BeginFrame(&s, static_cast<uint8_t>(fields.kind));
    ByteStream_WriteU32(&s, fields.sender);
    ByteStream_WriteU32(&s, fields.target);
    ByteStream_WriteU32(&s, fields.offset);
    ByteStream_WriteU32(&s, fields.total);
    ByteStream_WriteU32(&s, fields.n);
    uint8_t* data = s.cur;
    if (fields.n) ByteStream_WriteBytes(&s, bytes, fields.n);
    // The swap works on the copy in out, so the caller's bytes keep their order.
    NibbleSwap(data, static_cast<int>(fields.n));
    return FinishFrame(&s);
  } catch (const ByteStreamError&) {
    return 0;
  }
}

void* BuildHelloPacket(uint32_t own_id, uint32_t* size) {
  // A short packet needs 17 bytes, so 32 bytes is enough.
  uint8_t packet[32];
  *size = WriteShortPacket(IMPK_HELLO, own_id, kChatClientVersion, packet, sizeof packet);
  return CopyToBlock(packet, *size);
}

void* BuildTextPacket(const ChatTextRecord* header, const char* text, const ChatKeyPair& keys,
                      uint32_t* size) {
  *size = 0;
  if (!header) return nullptr;
  uint8_t packet[kChatMaxPacket];
  *size = WriteTextPacket(*header, text, keys, packet, sizeof packet);
  return CopyToBlock(packet, *size);
}

void* BuildFilePacket(const ChatFileNotice& fields, const uint8_t* bytes, uint32_t* size) {
  *size = 0;
  // An oversized body is refused here, before the stack buffer is used.
  if (fields.n > kChatMaxPacket - kChatBodyHeader) return nullptr;
  uint8_t packet[kChatMaxPacket];
  *size = WriteFilePacket(fields, bytes, packet, sizeof packet);
  return CopyToBlock(packet, *size);
}

uint32_t DecodePacketKind(const uint8_t* packet, uint32_t size, uint32_t* x, uint32_t* y) {
  if (!packet || size < kChatFrameBytes || ChatReadU32(packet) != kChatMagic) return 0;
  // The sum is taken in 64 bits so a length field near 2^32 cannot wrap; in 32 bits, 0xFFFFFFFF +
  // 5 would give 4.
  if (uint64_t{ChatReadU32(packet + 5)} + 5 != size) return 0;
  const uint32_t kind = packet[4];
  if (kind >= IMPK_ID && kind <= IMPK_VERSION) {
    if (size < kChatShortPacket) return 0;
    if (x) *x = ChatReadU32(packet + 9);
    if (y) *y = ChatReadU32(packet + 13);
  } else if (IsTextKind(kind) || IsFileKind(kind)) {
    // The body length n at offset 25 must fit in what follows the header, so readers can trust it.
    // Kinds outside these ranges come back with only the frame checked.
    if (size < kChatBodyHeader || ChatReadU32(packet + 25) > size - kChatBodyHeader) return 0;
  }
  return kind;
}

void* DecodeTextPacket(const uint8_t* packet, uint32_t size, const ChatKeyPair& keys,
                       uint32_t* record_size) {
  *record_size = 0;
  if (!IsTextKind(DecodePacketKind(packet, size, nullptr, nullptr))) return nullptr;
  ChatTextRecord record;
  record.sender = ChatReadU32(packet + 9);
  record.target = ChatReadU32(packet + 13);
  record.format = ChatReadU32(packet + 17);
  record.colour = ChatReadU32(packet + 21);
  const uint32_t n = ChatReadU32(packet + 25);
  // An empty ciphertext is refused, because a valid packet always holds at least the encrypted
  // NUL.
  if (n == 0) return nullptr;

  // One spare byte for the NUL a hostile peer may have left out.
  std::vector<uint8_t> plain((n + dorovor::kEcCipherBlock - 1) / dorovor::kEcCipherBlock *
                                 dorovor::kEcPlainBlock +
                             1);
  // The room is one plain block for each started cipher block; for example, an n of two and a half
  // cipher blocks gives three plain blocks. plain_len goes in as that room, without the spare
  // byte, and comes back as the decrypted length.
  size_t plain_len = plain.size() - 1;
  if (dorovor::EC_DecryptBuffer(keys.private_key.data(), packet + kChatBodyHeader, n,
                                plain.data(), &plain_len) != dorovor::kEcOk)
    return nullptr;
  plain[plain_len] = 0;
  const std::string text = GbkToUtf8(reinterpret_cast<const char*>(plain.data()));

  // The block is the record followed by the UTF-8 text and its NUL; length counts that NUL.
  record.length = static_cast<uint32_t>(text.size() + 1);
  const uint32_t total = sizeof record + record.length;
  auto* block = static_cast<uint8_t*>(qorBuffer_Alloc(nullptr, total));
  if (!block) return nullptr;
  std::memcpy(block, &record, sizeof record);
  std::memcpy(block + sizeof record, text.c_str(), record.length);
  *record_size = total;
  return block;
}

// out->bytes points into packet, so it is valid only as long as the packet is. It holds the body
// as it came off the wire, still nibble-swapped.
bool ReadFilePacket(const uint8_t* packet, uint32_t size, ChatFilePacket* out) {
  const uint32_t kind = DecodePacketKind(packet, size, nullptr, nullptr);
  if (!IsFileKind(kind)) return false;
  out->fields.sender = ChatReadU32(packet + 9);
  out->fields.target = ChatReadU32(packet + 13);
  out->fields.kind = kind;
  out->fields.offset = ChatReadU32(packet + 17);
  out->fields.total = ChatReadU32(packet + 21);
  out->fields.n = ChatReadU32(packet + 25);
  out->bytes = packet + kChatBodyHeader;
  return true;
}
