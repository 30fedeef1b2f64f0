#pragma once
// The page transform of snap databases: every stored 32-bit little-endian word s relates to the
// plain word w by s = NOT(ROL4(w)) and w = NOT(ROR4(s)). It takes no key and does not depend on
// the page number, so it applies to any word-aligned span of a page. Pure functions; any thread.
#include <cstddef>
#include <cstdint>

namespace platform_sqlite {

// Snap databases always use this page size.
inline constexpr int kSnapPageSize = 1024;

// Encodes `n` plain bytes from `plain` into `stored` (may be the same buffer). `n` is a
// multiple of 4 and the span starts on a word boundary of the file.
void SnapPageEncode(const uint8_t* plain, uint8_t* stored, size_t n);
// Decodes `n` stored bytes in place; the exact inverse of SnapPageEncode.
void SnapPageDecode(uint8_t* data, size_t n);

}  // namespace platform_sqlite
