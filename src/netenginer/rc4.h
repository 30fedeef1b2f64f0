#pragma once
// The RC4 stream cipher over a caller-owned 258-byte state: bytes 0 to 255 the permutation,
// byte 256 the index i, byte 257 the index j. One state serves one keystream. The keys the
// program's own files use only obscure them; RC4 is no protection.
#include <cstdint>

constexpr int kRc4StateSize = 258;

// The published key schedule; only the first 256 key bytes count. Returns 0, or 2 (state left
// untouched) for a null argument or a key of length 0.
int RC4_Init(uint8_t* state, uint32_t keylen, const void* key);
// XORs len bytes in place with the keystream, continuing from the state's i and j; enciphering
// and deciphering are the same operation. A null argument does nothing.
void RC4_Crypt(uint8_t* state, uint32_t len, void* bytes);
