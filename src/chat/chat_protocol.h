#pragma once
// The chat wire format: framed packets "IWXY" + kind + big-endian length, the bodies of each
// kind, texts enciphered with the shared key pair, file pieces nibble-swapped, and the records
// the codec hands to the client and the window. Texts and names are UTF-8 on this side of the
// codec and GBK on the wire.
//
// Threads: plain functions, any thread (the cipher wrappers lock their own work area). The
// Build* writers allocate from the buffer pool, which the chat client owns.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t ChatServerPort = 37573;
inline constexpr uint32_t kChatMagic = 0x49575859;  // "IWXY"
inline constexpr uint32_t kChatClientVersion = 120;  // 1.20
inline constexpr uint32_t kChatPublicRoom = 0xFFFFFFFF;

inline constexpr uint32_t kChatFrameBytes = 9;      // magic, kind, length
inline constexpr uint32_t kChatShortPacket = 17;    // kinds 1 to 5
inline constexpr uint32_t kChatBodyHeader = 29;     // text and file packets before their bytes
inline constexpr uint32_t kChatMaxPacket = 4096;
inline constexpr uint32_t kChatFilePiece = 4056;
// Text bytes on the wire, NUL included: 50 cipher blocks, a packet of 4029 bytes.
inline constexpr uint32_t kChatMaxWireText = 800;
// File names on the wire (without NUL): the receiver's name area holds 128 bytes.
inline constexpr uint32_t kChatMaxWireName = 127;
// Largest file the client sends.
inline constexpr uint32_t kChatMaxFile = 4u << 20;
// Largest file the client receives: the server may pass on larger ones than clients send.
inline constexpr uint32_t kChatMaxReceivedFile = 16u << 20;

enum ChatPacketKind : uint8_t {
  IMPK_ID = 1,
  IMPK_JOIN = 2,
  IMPK_LEAVE = 3,
  IMPK_HELLO = 4,
  IMPK_VERSION = 5,
  IMPK_TEXT_ALL = 0x40,
  IMPK_TEXT_ONE = 0x41,
  IMPK_FILE_BEG = 0x80,
  IMPK_FILE_DATA = 0x81,
  IMPK_FILE_END = 0x82,
};

// ChatFormatWord bits.
inline constexpr uint32_t kChatBold = 1u << 31;
inline constexpr uint32_t kChatItalic = 1u << 30;
inline constexpr uint32_t kChatUnderline = 1u << 29;
inline constexpr uint32_t kChatLink = 1u << 28;
inline constexpr uint32_t ChatFormatWord(bool bold, bool italic, bool underline, bool link,
                                         uint32_t points) {
  return (bold ? kChatBold : 0) | (italic ? kChatItalic : 0) | (underline ? kChatUnderline : 0) |
         (link ? kChatLink : 0) | ((points & 0xFF) << 16);
}

// A text message in memory, followed by its NUL-terminated UTF-8 text. `length` counts the
// bytes of the text area behind the record, NUL included.
struct ChatTextRecord {
  uint32_t sender;
  uint32_t target;  // kChatPublicRoom, or a private target (0: the server)
  uint32_t format;  // ChatFormatWord
  uint32_t colour;  // COLORREF 0x00BBGGRR
  uint32_t length;
};
static_assert(sizeof(ChatTextRecord) == 20);

// A file notice in memory, followed by the NUL-terminated UTF-8 file name.
struct ChatFileNotice {
  uint32_t sender;
  uint32_t target;
  uint32_t kind;
  uint32_t offset;
  uint32_t n;
  uint32_t total;
};
static_assert(sizeof(ChatFileNotice) == 24);

// The key pair every client of one server shares, in the cipher's byte order. A private key
// known to every client hides the texts from the wire only; it proves nothing about a sender.
struct ChatKeyPair {
  std::array<uint8_t, 40> public_key{};
  std::array<uint8_t, 20> private_key{};
};

// The fields of a received file packet; `bytes` points into the packet, still nibble-swapped.
struct ChatFilePacket {
  ChatFileNotice fields;
  const uint8_t* bytes;
};

// The big-endian 32-bit number at p (the caller knows the four bytes are there).
inline uint32_t ChatReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Writers into a caller buffer; each returns the packet's total size, or 0 when `room` is too
// small or the text does not encipher.
uint32_t WriteShortPacket(uint8_t kind, uint32_t x, uint32_t y, uint8_t* out, size_t room);
// Kind IMPK_TEXT_ALL for the public room, IMPK_TEXT_ONE for any other target. The text is
// converted to GBK and cut (on a character boundary) to kChatMaxWireText bytes with its NUL.
uint32_t WriteTextPacket(const ChatTextRecord& header, const char* text, const ChatKeyPair& keys,
                         uint8_t* out, size_t room);
// The kind comes from fields.kind; fields.n bytes are written, nibble-swapped.
uint32_t WriteFilePacket(const ChatFileNotice& fields, const uint8_t* bytes, uint8_t* out,
                         size_t room);

// The same in a new buffer-pool block (the caller sends it and frees it); null on failure.
void* BuildHelloPacket(uint32_t own_id, uint32_t* size);
void* BuildTextPacket(const ChatTextRecord* header, const char* text, const ChatKeyPair& keys,
                      uint32_t* size);
void* BuildFilePacket(const ChatFileNotice& fields, const uint8_t* bytes, uint32_t* size);

// The kind of a complete packet, with x and y for kinds 1 to 5. 0 (ignore it) when the magic
// or the length field is wrong, or the packet is shorter than its kind needs, or a text or
// file packet announces more bytes than follow. Unknown kinds are returned as they are.
uint32_t DecodePacketKind(const uint8_t* packet, uint32_t size, uint32_t* x, uint32_t* y);

// Deciphers a text packet into a new buffer-pool block (ChatTextRecord and UTF-8 text);
// null when the packet is not a readable text packet or does not decipher.
void* DecodeTextPacket(const uint8_t* packet, uint32_t size, const ChatKeyPair& keys,
                       uint32_t* record_size);

// Reads the fields of a file packet; false when it is not a readable file packet.
bool ReadFilePacket(const uint8_t* packet, uint32_t size, ChatFilePacket* out);
