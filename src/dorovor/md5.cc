/*
 * Computes MD5 digests. MD5Update gathers input into 64-byte blocks and buffers a partial block in
 * the context. Transform folds each full block into the four state words, which are kept
 * little-endian in `digest`. MD5Final pads the message and appends its bit length. Calls must go
 * MD5Init, then any number of MD5Update, then MD5Final; MD5Digest runs that sequence over one
 * buffer.
 */
#include "dorovor/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The byte order is fixed little-endian, whatever the host's order is.
uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// `c` comes only from kShift, which holds 4 to 23, so neither shift reaches 32.
uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

template <int Round>
inline uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) {
  // Round 0 picks c where b has a bit set and d elsewhere; round 1 picks b where d is set and c
  // elsewhere.
  if constexpr (Round == 0) return d ^ (b & (c ^ d));
  else if constexpr (Round == 1) return c ^ (d & (b ^ c));
  else if constexpr (Round == 2) return b ^ c ^ d;
  else return c ^ (b | ~d);
}

// Message word for step i. Steps 16 to 31 use (5i+1) mod 16, so step 16 reads word 1. Steps 32 to
// 47 use (3i+5) mod 16, so step 32 reads word 5. Steps from 48 use 7i mod 16, so step 48 reads
// word 0.
constexpr int WordIndex(int i) {
  return i < 16 ? i : i < 32 ? (5 * i + 1) & 15 : i < 48 ? (3 * i + 5) & 15 : (7 * i) & 15;
}

template <int Round>
inline void RunRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const int i = Round * 16 + k;
    uint32_t next = b + Rotl(a + Mix<Round>(b, c, d) + kT[i] + m[WordIndex(i)], kShift[i]);
    // The registers rotate so that each step's result becomes the new b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
}

void Transform(uint8_t state[16], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
  uint32_t a0 = Load32(state), b0 = Load32(state + 4), c0 = Load32(state + 8), d0 = Load32(state + 12);
  uint32_t a = a0, b = b0, c = c0, d = d0;
  RunRound<0>(a, b, c, d, m);
  RunRound<1>(a, b, c, d, m);
  RunRound<2>(a, b, c, d, m);
  RunRound<3>(a, b, c, d, m);
  // The block's result is added back onto the state it started from.
  Store32(state, a0 + a);
  Store32(state + 4, b0 + b);
  Store32(state + 8, c0 + c);
  Store32(state + 12, d0 + d);
}

}  // namespace

void MD5Init(MD5Context* ctx) {
  Store32(ctx->digest, 0x67452301);
  Store32(ctx->digest + 4, 0xefcdab89);
  Store32(ctx->digest + 8, 0x98badcfe);
  Store32(ctx->digest + 12, 0x10325476);
  ctx->bit_count = 0;
}

void MD5Update(MD5Context* ctx, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Bytes already waiting in `block`, taken from the count before this call raises it.
  size_t used = size_t(ctx->bit_count / 8 % 64);
  ctx->bit_count += uint64_t(size) * 8;
  if (used) {
    size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(ctx->block + used, p, take);
    p += take;
    size -= take;
    // The block is still not full, so all of the input stays buffered.
    if (used + take < 64) return;
    Transform(ctx->digest, ctx->block);
  }
  for (; size >= 64; p += 64, size -= 64) Transform(ctx->digest, p);
  std::memcpy(ctx->block, p, size);
}

void MD5Final(MD5Context* ctx) {
  uint64_t bits = ctx->bit_count;
  static const uint8_t kPad[64] = {0x80};
  size_t used = size_t(bits / 8 % 64);
  // Pads until 56 bytes stand in the last block. Ten waiting bytes get 46 pad bytes; 60 waiting
  // bytes get 60, which crosses into a fresh block. `bits` was read before these updates raised
  // the count.
  MD5Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  MD5Update(ctx, length, 8);
}

void MD5Digest(const void* data, size_t size, uint8_t out[16]) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data, size);
  MD5Final(&ctx);
  std::memcpy(out, ctx.digest, 16);
}
