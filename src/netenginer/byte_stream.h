#pragma once
// Bounds-guarded reader and writer of packed binary records over a buffer the caller owns.
// Integers are big-endian unless a call asks for little-endian. The stream never grows its
// buffer: a read or write that would pass the end throws ByteStreamError, which the public
// entry that parses or writes a record format catches (its guard). Record readers therefore
// need no per-field checks. A stream is used by one thread at a time; the error travels on
// the throwing thread only, so parsers on different threads never disturb each other.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

// The one error of record parsing and writing: a stream running out of room, or a pointer a
// record depends on being null (ByteStream_Escape).
class ByteStreamError : public std::runtime_error {
 public:
  ByteStreamError() : std::runtime_error("byte stream out of room") {}
};

struct ByteStream {
  uint8_t* cur;    // next byte to read or write
  uint8_t* start;  // first byte of the buffer; cur - start bytes are done
  uint8_t* end;    // one past the last byte
};

void ByteStream_Init(ByteStream* s, void* data, size_t size);

// Throws ByteStreamError when `p` is null; otherwise returns.
void ByteStream_Escape(const void* p);

// The 16- and 32-bit forms are little-endian when `little` is exactly 1, big-endian for every
// other value. The 64-bit forms are always big-endian.
uint32_t ByteStream_ReadU32(ByteStream* s, uint8_t little = 0);
uint64_t ByteStream_ReadU64(ByteStream* s);
uint16_t ByteStream_ReadU16(ByteStream* s, uint8_t little = 0);
uint8_t ByteStream_ReadU8(ByteStream* s);
// Copies `len` bytes out; returns `dest`. A null `dest` throws even when len is 0.
void* ByteStream_ReadBytes(ByteStream* s, void* dest, size_t len);

// Returns `value`, byte-swapped when `little` is 1.
uint32_t ByteStream_WriteU32(ByteStream* s, uint32_t value, uint8_t little = 0);
void ByteStream_WriteU64(ByteStream* s, uint64_t value);
void ByteStream_WriteU16(ByteStream* s, uint16_t value, uint8_t little = 0);
void ByteStream_WriteU8(ByteStream* s, uint8_t value);
// Copies `len` bytes in; returns `src`. A null `src` throws even when len is 0.
const void* ByteStream_WriteBytes(ByteStream* s, const void* src, size_t len);
