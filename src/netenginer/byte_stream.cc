/*
 * Four helpers read or write an n-byte integer in big or little order, and the public calls pick
 * one by width and the `little` flag. Each helper first calls Need, which throws before any byte
 * moves, so a failing call leaves cur unchanged.
 */
#include "netenginer/byte_stream.h"

#include <cstring>

namespace {

// Compares against the room left, never against cur + n, so a huge n cannot wrap around.
void Need(const ByteStream* s, size_t n) {
  // A null cursor also throws, so a stream set up over null data fails on its first access; with 3
  // bytes left, n = 4 throws.
  if (s == nullptr || s->cur == nullptr || static_cast<size_t>(s->end - s->cur) < n)
    throw ByteStreamError();
}

uint64_t ReadBig(ByteStream* s, size_t n) {
  Need(s, n);
  uint64_t v = 0;
  // Bytes 0x12 0x34 give 0x1234; n up to 8 fits the 64-bit result.
  for (size_t k = 0; k < n; ++k) v = (v << 8) | s->cur[k];
  s->cur += n;
  return v;
}

uint64_t ReadLittle(ByteStream* s, size_t n) {
  Need(s, n);
  uint64_t v = 0;
  // Runs from the last byte back, so bytes 0x12 0x34 give 0x3412.
  for (size_t k = n; k > 0; --k) v = (v << 8) | s->cur[k - 1];
  s->cur += n;
  return v;
}

void WriteBig(ByteStream* s, uint64_t v, size_t n) {
  Need(s, n);
  for (size_t k = n; k > 0; --k) {
    // The low byte goes to the last position, so 0x1234 with n = 2 writes 0x12 0x34.
    s->cur[k - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  s->cur += n;
}

void WriteLittle(ByteStream* s, uint64_t v, size_t n) {
  Need(s, n);
  for (size_t k = 0; k < n; ++k) {
    s->cur[k] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  s->cur += n;
}

}  // namespace

void ByteStream_Init(ByteStream* s, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  s->cur = p;
  s->start = p;
  s->end = p + size;
}

void ByteStream_Escape(const void* p) {
  if (p == nullptr) throw ByteStreamError();
}

uint32_t ByteStream_ReadU32(ByteStream* s, uint8_t little) {
  return static_cast<uint32_t>(little == 1 ? ReadLittle(s, 4) : ReadBig(s, 4));
}

uint64_t ByteStream_ReadU64(ByteStream* s) { return ReadBig(s, 8); }

uint16_t ByteStream_ReadU16(ByteStream* s, uint8_t little) {
  return static_cast<uint16_t>(little == 1 ? ReadLittle(s, 2) : ReadBig(s, 2));
}

uint8_t ByteStream_ReadU8(ByteStream* s) { return static_cast<uint8_t>(ReadBig(s, 1)); }

void* ByteStream_ReadBytes(ByteStream* s, void* dest, size_t len) {
  ByteStream_Escape(dest);
  Need(s, len);
  if (len) std::memcpy(dest, s->cur, len);
  s->cur += len;
  return dest;
}

uint32_t ByteStream_WriteU32(ByteStream* s, uint32_t value, uint8_t little) {
  if (little == 1) {
    WriteLittle(s, value, 4);
    // This is the written bytes read in big-endian order: 0x11223344 is stored as 44 33 22 11, so
    // 0x44332211 comes back.
    return __builtin_bswap32(value);
  }
  WriteBig(s, value, 4);
  return value;
}

void ByteStream_WriteU64(ByteStream* s, uint64_t value) { WriteBig(s, value, 8); }

void ByteStream_WriteU16(ByteStream* s, uint16_t value, uint8_t little) {
  if (little == 1)
    WriteLittle(s, value, 2);
  else
    WriteBig(s, value, 2);
}

void ByteStream_WriteU8(ByteStream* s, uint8_t value) { WriteBig(s, value, 1); }

const void* ByteStream_WriteBytes(ByteStream* s, const void* src, size_t len) {
  ByteStream_Escape(src);
  Need(s, len);
  if (len) std::memcpy(s->cur, src, len);
  s->cur += len;
  return src;
}
