#pragma once
// Base64 (RFC 4648) encoding for the scrambled names of the vault. Any thread.
#include <cstddef>
#include <cstdint>

constexpr int BASE64_STANDARD = 1;

// Encodes `length` bytes into `out` (not terminated). 0; 2 for a missing argument or no
// alphabet flag; 3 when out is too small (*out_length := the size needed, 4 x ceil(length / 3)).
// On success *out_length := the characters written.
int Base64_Encode(const uint8_t* bytes, size_t length, char* out, size_t* out_length, int flags);
