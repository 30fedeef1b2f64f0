/*
 * Keeps an RC4 keystream in a caller's 258-byte state: RC4_Init must run first, and RC4_Crypt
 * carries i and j across calls in bytes 256 and 257, so data can be processed in pieces.
 */
#include "netenginer/rc4.h"

#include <utility>

int RC4_Init(uint8_t* state, uint32_t keylen, const void* key) {
  if (!state || !key || keylen == 0) return 2;
  const auto* k = static_cast<const uint8_t*>(key);
  for (int n = 0; n < 256; ++n) state[n] = static_cast<uint8_t>(n);
  state[256] = 0;
  state[257] = 0;
  uint8_t t = 0;
  uint32_t m = 0;
  for (int n = 0; n < 256; ++n) {
    t = static_cast<uint8_t>(t + state[n] + k[m]);
    std::swap(state[n], state[t]);
    // m cycles through the key, so a 5-byte key repeats every five positions and key bytes past
    // the 256th are never read.
    if (++m == keylen) m = 0;
  }
  return 0;
}

void RC4_Crypt(uint8_t* state, uint32_t len, void* bytes) {
  if (!state || !bytes) return;
  auto* b = static_cast<uint8_t*>(bytes);
  uint8_t i = state[256];
  uint8_t j = state[257];
  for (uint32_t n = 0; n < len; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + state[i]);
    std::swap(state[i], state[j]);
    b[n] ^= state[static_cast<uint8_t>(state[i] + state[j])];
  }
  state[256] = i;
  state[257] = j;
}
