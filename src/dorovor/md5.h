#pragma once
// MD5 (RFC 1321). Used to tell files apart block by block; not for anything that must resist an
// adversary. After MD5Final the 16-byte digest stands in the first 16 bytes of the context.
#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint8_t digest[16];  // the state words (little-endian) while hashing; the digest after MD5Final
  uint64_t bit_count;
  uint8_t block[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, size_t size);
void MD5Final(MD5Context* ctx);

// The digest of one buffer.
void MD5Digest(const void* data, size_t size, uint8_t out[16]);
