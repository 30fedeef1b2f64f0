#pragma once
// Internal layout of an allocator heap, shared by the allocator and its checker only.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "netenginer/ram_alloc.h"

namespace ram_internal {

inline constexpr uint32_t kCheck1 = 0x10234576;
inline constexpr uint32_t kCheck2 = 0x98ABCDFE;
inline constexpr uint32_t kNone = 0x3FFFFFF;   // "no block" in a 26-bit header field
inline constexpr uint32_t kNoLink = 0xFFFFFFFF;  // end of a free list
inline constexpr uint32_t kMarker = 0xA;
inline constexpr uint32_t kFreeBit = 0x10;

// Units need not be powers of two (an alignment of 24 gives 48-byte units), so headers and
// links are read without assuming 4-byte alignment. The attribute is on a typedef, where both
// g++ and clang lower the alignment (clang keeps 4 on an alias declared with `using`).
typedef uint32_t u32u __attribute__((aligned(1)));

struct __attribute__((packed, aligned(1))) BlockHeader {
  uint32_t w0;  // size << 6 | free bit 4 | marker 0xA
  uint32_t w1;  // previous block << 6 | slack
  uint32_t tag;
  uint16_t line;
  uint16_t extra;  // bits 13..0: units given beyond the request
};
static_assert(sizeof(BlockHeader) == 16);

}  // namespace ram_internal

struct RamControl {
  uint32_t check1;
  uint32_t check2;
  uint8_t* heap;       // unit 0
  uint32_t H;          // heap units
  uint8_t* memory;
  size_t length;
  uint32_t sos_limit;  // units
  uint32_t M;          // exact-size classes
  uint8_t unit_log2;
  uint8_t split;
  uint8_t header_units;
  uint16_t head_bytes;
  uint16_t tail_bytes;
  uint16_t unit;
  uint8_t* heap_end;
  uint32_t free_blocks;
  uint32_t used_units;
  uint32_t live_blocks;
  uint32_t free_units;
  RamLogger logger;
  std::mutex* lock;
  uint8_t trail_depth;
  uint16_t trail_units;
  uint16_t head_units;  // trail + head guard
  uint8_t head_fill;
  uint16_t tail_units;
  uint8_t tail_fill;
  uint8_t flags;
  uint8_t mirror_units;
  uint8_t free_fill;
  uint8_t sos_percent;
  uint32_t top_boundary;
  uint32_t lowest_top;
  uint32_t top_big;
  uint32_t bottom_used;
  uint32_t last_bottom;
  uint32_t window[16];
  uint32_t bottom_big;
  uint8_t* bitmap;
  uint32_t* groups;
  uint32_t* heads;

  // Units in front of the data: header, mirror, trail and head guard.
  uint32_t data_offset() const { return header_units + mirror_units + head_units; }
  uint32_t overhead() const { return data_offset() + tail_units; }

  ram_internal::BlockHeader* hdr(uint32_t b) const {
    return reinterpret_cast<ram_internal::BlockHeader*>(heap + static_cast<size_t>(b) * unit);
  }
  uint8_t* data(uint32_t b) const { return heap + static_cast<size_t>(b + data_offset()) * unit; }
  uint32_t size(uint32_t b) const { return hdr(b)->w0 >> 6; }
  uint32_t prev(uint32_t b) const { return hdr(b)->w1 >> 6; }
  bool is_free(uint32_t b) const { return hdr(b)->w0 & ram_internal::kFreeBit; }
  void set_prev(uint32_t b, uint32_t p) { hdr(b)->w1 = (p << 6) | (hdr(b)->w1 & 0x3F); }
  // Free-list links live in the first two words of a free block's data.
  ram_internal::u32u* links(uint32_t b) const { return reinterpret_cast<ram_internal::u32u*>(data(b)); }
  ram_internal::u32u* mirror(uint32_t b) const {
    return reinterpret_cast<ram_internal::u32u*>(heap + static_cast<size_t>(b + header_units) * unit);
  }
  bool on_top(uint32_t b) const { return b >= top_boundary; }
  // End of the area a block lies in (bottom: bottom used, top: the heap end).
  uint32_t area_end(uint32_t b) const { return on_top(b) ? H : bottom_used; }
};
