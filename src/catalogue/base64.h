#pragma once
// Base64 (RFC 4648) encoding for the scrambled names of the vault. Any thread.
#include <cstddef>
#include <cstdint>

constexpr int BASE64_STANDARD = 1;

// Writes the base64 text of `length` bytes to `out`, with no terminator. Returns 0 and puts the
// number of characters into *out_length; 2 when an argument is missing or `flags` names no
// alphabet; 3 when `out` is too short, with the room it would need (four characters for every
// three bytes begun) in *out_length.
int Base64_Encode(const uint8_t* bytes, size_t length, char* out, size_t* out_length, int flags);
