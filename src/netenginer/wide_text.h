#pragma once
// Wide text is UTF-16 in char16_t; narrow text is UTF-8. These wrappers keep the counting rules
// of the platform conversion calls their callers were written against.
#include <cstddef>

// Converts `wide_len` units of UTF-16 (-1: up to and including the terminating zero) to UTF-8.
// With out_size 0 returns the bytes needed and writes nothing; returns 0 when `out` is too
// small, for a null text or for a length of 0; otherwise the bytes written. A lone surrogate
// becomes U+FFFD.
int WideToAnsi(const char16_t* wide, int wide_len, char* out, int out_size);
// Converts `len` bytes of UTF-8 (-1: up to and including the terminating zero) to UTF-16, with
// the same counting as WideToAnsi; each byte of a malformed sequence becomes U+FFFD.
int AnsiToWide(const char* text, int len, char16_t* out, int out_size);

// Units before the terminating zero.
int WideLength(const char16_t* wide);
// Compares at most n units as unsigned 16-bit numbers, stopping after a zero: <0, 0 or >0.
int WideCompareN(const char16_t* a, const char16_t* b, int n);
// Copies at most n units, stopping after the zero and filling the rest of the n with zeros;
// returns `out`. Like its narrow model, it leaves `out` unterminated when `in` is n or longer.
char16_t* WideCopyN(char16_t* out, const char16_t* in, int n);

// Bytes of the UTF-8 character that `lead` starts: 2 for 0xC2 to 0xDF, 3 for 0xE0 to 0xEF, 4 for
// 0xF0 to 0xF4; 1 for any other byte (ASCII, a stray continuation, or a byte that starts no
// character: 0xC0, 0xC1, 0xF5 to 0xFF).
size_t Utf8LeadLength(unsigned char lead);
// Decodes the UTF-8 character at text[*at] (text holds `size` bytes): true with its code point
// in *out and *at moved past it; false for a malformed sequence (a byte that starts no
// character, a bad or missing continuation, an overlong form, a surrogate, a code point beyond
// U+10FFFF), with *at moved past its first byte alone. Every reader of UTF-8 decodes with it.
bool DecodeUtf8(const char* text, size_t size, size_t* at, char32_t* out);

// How many of the first `len` bytes of a UTF-8 text fit in `max` bytes without splitting a
// character: `len` when it already fits, else the cut before the character that would be split.
// Only the first `max` bytes are read, so a text already cut blindly at `max` (a formatted line
// that filled its buffer) is cut the same way. A byte that belongs to no character (a stray
// continuation, a byte that starts no character) counts as one of its own; a lead byte whose sequence the cut
// leaves unfinished goes with it.
size_t Utf8CutLength(const char* text, size_t len, size_t max);
