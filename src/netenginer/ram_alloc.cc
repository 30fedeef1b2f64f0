/*
 * Runs a heap counted in units inside the caller's buffer. Ram_InitialEx puts a control block, a
 * class bitmap, per-group counts and the class list heads at the start of that buffer and manages
 * the rest as the heap. Small requests come from exact-size class lists, found quickly through the
 * bitmap, or are carved upward from the bottom. Big requests come from size-ordered lists or are
 * carved downward from the top, and the untouched middle lies between bottom_used and
 * top_boundary. Every block header holds its size and its lower neighbour's index, which Release
 * uses to merge free neighbours and to return memory to the middle. Ram_Alloc, Ram_Free and
 * Ram_GetStats hold the owner's lock for their whole work, and the counters they update must
 * balance the way Ram_CheckHeap checks.
 */
#include "netenginer/ram_alloc.h"

#include <execinfo.h>

#include <cstdio>
#include <cstring>

#include "netenginer/pool_poison.h"
#include "netenginer/ram_control.h"

using namespace ram_internal;

namespace {

constexpr const char* kVersion = "4.0.8";

int NullLogger(const char*, ...) { return 0; }

// A handle counts as live only while both check words hold their constants; Ram_Exit zeroes the
// control block, so later calls on that handle are refused.
bool Valid(RamHandle h) { return h && h->check1 == kCheck1 && h->check2 == kCheck2; }

// Prints the failing call's code straight to stdout, since an invalid handle has no logger to use.
void HandleError(int lld) {
  std::printf("###### Error: LLD=%d MemoryLib not initialize or Invalid Memory handle ######\r\n", lld);
  std::fflush(stdout);
}

// Enters the owner's lock when one is set.
class HeapLock {
 public:
  // Keeps the pointer it locked, so the destructor unlocks that same mutex even if the handle's
  // lock field changes meanwhile.
  explicit HeapLock(RamControl* h) : lock_(h->lock) {
    if (lock_) lock_->lock();
  }
  ~HeapLock() {
    if (lock_) lock_->unlock();
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  std::mutex* lock_;
};

// Keeps the low 32 bits of an address; tags and trail entries are stored in that width.
uint32_t Tag32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Units are powers of two for every power-of-two alignment; only odd alignments divide.
size_t DivUnit(const RamControl* h, size_t bytes) {
  // unit_log2 is 0xFF for units that are not powers of two, for example 9 or 48 from alignment 3
  // or 24; those fall back to real division.
  return h->unit_log2 != 0xFF ? bytes >> h->unit_log2 : bytes / h->unit;
}
size_t ModUnit(const RamControl* h, size_t bytes) {
  return h->unit_log2 != 0xFF ? bytes & (h->unit - 1u) : bytes % h->unit;
}
// Rounds up: with 16-byte units, 20 bytes give (20 + 15) >> 4 = 2 units.
size_t ToUnits(const RamControl* h, size_t bytes) { return DivUnit(h, bytes + h->unit - 1); }

// ---- free lists ----

void SetLinks(RamControl* h, uint32_t b, uint32_t next, uint32_t prev) {
  // With a mirror area the links are written twice, so the checker can compare the copies;
  // allocated blocks get kNoLink in the mirror instead.
  u32u* l = h->links(b);
  l[0] = next;
  l[1] = prev;
  if (h->mirror_units) {
    u32u* m = h->mirror(b);
    m[0] = next;
    m[1] = prev;
  }
}
void SetNext(RamControl* h, uint32_t b, uint32_t next) { SetLinks(h, b, next, h->links(b)[1]); }
void SetPrevLink(RamControl* h, uint32_t b, uint32_t prev) { SetLinks(h, b, h->links(b)[0], prev); }

uint32_t* BigHead(RamControl* h, bool top) { return top ? &h->top_big : &h->bottom_big; }

// Bits run from the most significant end: class 11 is bit 0x80 >> 3 = 0x10 of byte 1, the order
// that FindClass's count of leading zeros relies on.
void SetClassBit(RamControl* h, uint32_t k, bool on) {
  uint8_t bit = static_cast<uint8_t>(0x80u >> (k & 7));
  if (on) {
    h->bitmap[k >> 3] |= bit;
  } else {
    h->bitmap[k >> 3] &= static_cast<uint8_t>(~bit);
  }
}

// Links a free block into its class list (newest first) or into the big list of its side,
// which stays sorted by size: it goes in front of the first block of equal or larger size.
void LinkFree(RamControl* h, uint32_t b) {
  // This function sets the free bit and counts the block, and UnlinkFree undoes both, which keeps
  // free_blocks equal to the number of listed blocks that Ram_CheckHeap counts.
  uint32_t s = h->size(b);
  h->hdr(b)->w0 |= kFreeBit;
  h->free_blocks++;
  // Small classes: the block becomes the head, the old head takes it as its back link, and an
  // empty list's class bit is raised. groups[s >> 8] counts the listed blocks in each run of 256
  // classes for FindClass.
  if (s < h->M) {
    uint32_t head = h->heads[s];
    SetLinks(h, b, head, kNoLink);
    if (head != kNoLink) {
      SetPrevLink(h, head, b);
    } else {
      SetClassBit(h, s, true);
    }
    h->heads[s] = b;
    h->groups[s >> 8]++;
    return;
  }
  // Big blocks go on the list of their own area, the one that UnlinkFree is told to use. Example:
  // with sizes 300 and 500 listed, a new 500 goes between them, in front of the old 500.
  uint32_t* head = BigHead(h, h->on_top(b));
  uint32_t before = kNoLink;
  uint32_t at = *head;
  while (at != kNoLink && h->size(at) < s) {
    before = at;
    at = h->links(at)[0];
  }
  SetLinks(h, b, at, before);
  if (at != kNoLink) SetPrevLink(h, at, b);
  if (before != kNoLink) {
    SetNext(h, before, b);
  } else {
    *head = b;
  }
}

// `top` must name the block's own area, since it selects the big list whose head may change; small
// classes ignore it. The links are read before anything is rewritten.
void UnlinkFree(RamControl* h, uint32_t b, bool top) {
  uint32_t s = h->size(b);
  uint32_t next = h->links(b)[0];
  uint32_t prev = h->links(b)[1];
  h->hdr(b)->w0 &= ~kFreeBit;
  h->free_blocks--;
  uint32_t* head = s < h->M ? &h->heads[s] : BigHead(h, top);
  if (prev != kNoLink) {
    SetNext(h, prev, next);
  } else {
    *head = next;
  }
  if (next != kNoLink) SetPrevLink(h, next, prev);
  // The class bit falls only once the list is empty, matching the bit that LinkFree raised.
  if (s < h->M) {
    h->groups[s >> 8]--;
    if (*head == kNoLink) SetClassBit(h, s, false);
  }
}

// The smallest class from lo to hi (inclusive) that holds a block, or kNoLink. Scans the
// bitmap a byte at a time and skips whole groups of 256 classes whose count is zero.
uint32_t FindClass(const RamControl* h, uint32_t lo, uint32_t hi) {
  uint32_t c = lo;
  while (c <= hi) {
    // A zero group count skips to the next multiple of 256: c = 300 jumps to 512.
    if (h->groups[c >> 8] == 0) {
      c = (c | 255) + 1;
      continue;
    }
    // Masks out the classes below c in its byte. With c = 10 and bitmap byte 0x10, bits is 0x10,
    // clz gives 27, and 8 + 27 - 24 = 11 is the class found.
    uint8_t bits = static_cast<uint8_t>(h->bitmap[c >> 3] & (0xFFu >> (c & 7)));
    if (bits == 0) {
      c = (c | 7) + 1;
      continue;
    }
    uint32_t found = (c & ~7u) + static_cast<uint32_t>(__builtin_clz(bits) - 24);
    // The first set bit at or above c lies past hi, so no class in range holds a block.
    return found <= hi ? found : kNoLink;
  }
  return kNoLink;
}

// First block of at least `units` in a big list.
uint32_t FirstFit(const RamControl* h, uint32_t head, uint32_t units) {
  while (head != kNoLink && h->size(head) < units) head = h->links(head)[0];
  return head;
}

// ---- block set-up ----

void WriteHeader(RamControl* h, uint32_t b, uint32_t size, uint32_t prev, uint32_t slack,
                 uint32_t extra) {
  // w0 holds the size in units above 6 flag bits, whose low four the checks compare with kMarker.
  // w1 holds the previous block's index above 6 bits of slack, and extra keeps 14 bits.
  BlockHeader* x = h->hdr(b);
  x->w0 = (size << 6) | kMarker;
  x->w1 = (prev << 6) | (slack & 0x3F);
  x->extra = static_cast<uint16_t>(extra & 0x3FFF);
}

// memset for the few bytes of slack behind most requests, without a call: overlapping
// stores from both ends of the span.
inline void Fill(uint8_t* p, uint8_t byte, size_t n) {
  if (n > 16) {
    std::memset(p, byte, n);
    return;
  }
  // Overlapping stores from both ends cover any length: n = 11 writes bytes 0 to 7 and then 3 to
  // 10. Below 4 bytes a short loop does it.
  uint64_t v = 0x0101010101010101ull * byte;
  if (n >= 8) {
    std::memcpy(p, &v, 8);
    std::memcpy(p + n - 8, &v, 8);
  } else if (n >= 4) {
    std::memcpy(p, &v, 4);
    std::memcpy(p + n - 4, &v, 4);
  } else {
    for (size_t i = 0; i < n; ++i) p[i] = byte;
  }
}

// Header of an allocated block, its guards and its mirror (steps 2 and 3 of a split).
void SetUpAllocated(RamControl* h, uint32_t b, uint32_t d, uint32_t units, size_t bytes) {
  // Slack is the part of the last unit that was not requested: 2 units of 16 bytes for a 20-byte
  // request give 12.
  uint32_t slack = static_cast<uint32_t>(units * h->unit - bytes);
  BlockHeader* x = h->hdr(b);
  x->w0 = (d << 6) | kMarker;
  // Keeps the previous-block index and replaces only the slack. extra records how many units the
  // block holds beyond the request, which is non-zero when Split left the spare units on the
  // block.
  x->w1 = (x->w1 & ~0x3Fu) | slack;
  x->extra = static_cast<uint16_t>((d - units) & 0x3FFF);
  uint8_t* data = h->data(b);
  // The area in front of the data spans the trail and the head guard, and both are filled here;
  // RecordTrail then overwrites the trail part.
  if (h->head_units)
    std::memset(data - static_cast<size_t>(h->head_units) * h->unit, h->head_fill,
                static_cast<size_t>(h->head_units) * h->unit);
  // The tail fill covers the slack, any surplus units and the tail guard, so it runs even on heaps
  // without guards.
  size_t end = static_cast<size_t>(d + h->tail_units) * h->unit;
  Fill(data + bytes, h->tail_fill, end - bytes);
  // An allocated block's mirror holds kNoLink twice, the state that Ram_CheckHeap expects.
  if (h->mirror_units) {
    u32u* m = h->mirror(b);
    m[0] = kNoLink;
    m[1] = kNoLink;
  }
}

// Cuts the rest of a free block off when it is larger than the split threshold and links the
// rest into the lists of the block's side.
uint32_t Split(RamControl* h, uint32_t b, uint32_t units, size_t bytes) {
  uint32_t d = h->size(b);
  uint32_t ov = h->overhead();
  // Signed, so that a block barely larger than the request cannot wrap. With d = 20, units = 10,
  // ov = 2 and split 4, 20 - 10 - 2 = 8 > 4 cuts off a free block of 8 units at b + 12; with d =
  // 15 the 3 spare units stay on the block.
  if (static_cast<int64_t>(d) - units - ov > h->split) {
    uint32_t r = b + ov + units;
    WriteHeader(h, r, d - units - ov, b, 0, 0);
    // The block behind the remainder must now name the remainder as its previous block, unless the
    // remainder ends its area.
    uint32_t after = r + ov + h->size(r);
    if (after < h->area_end(b)) h->set_prev(after, r);
    // The new header uses overhead units that were counted as free until now.
    h->free_units -= ov;
    LinkFree(h, r);
    d = units;
  }
  SetUpAllocated(h, b, d, units, bytes);
  return b;
}

uint32_t Carve(RamControl* h, uint32_t units, size_t bytes, bool top) {
  uint32_t ov = h->overhead();
  uint32_t total = units + ov;
  // Both areas grow into the middle; a request that does not fit there together with its overhead
  // leaves the middle untouched.
  if (h->top_boundary - h->bottom_used < total) return kNoLink;
  uint32_t b;
  if (!top) {
    // Bottom blocks are appended upward, each naming the last bottom block as its previous one.
    b = h->bottom_used;
    WriteHeader(h, b, units, h->last_bottom, 0, 0);
    h->bottom_used += total;
    h->last_bottom = b;
  } else {
    // Top blocks are added downward: the new block becomes the lowest and has no previous block,
    // and the old lowest block now names it.
    b = h->top_boundary - total;
    WriteHeader(h, b, units, kNone, 0, 0);
    if (h->lowest_top != kNone) h->set_prev(h->lowest_top, b);
    h->top_boundary = b;
    h->lowest_top = b;
  }
  h->free_units -= ov;
  SetUpAllocated(h, b, units, units, bytes);
  return b;
}

// Takes a listed block off its list and splits it; a kNoLink argument passes straight through, so
// callers can chain their tries.
uint32_t TakeAndSplit(RamControl* h, uint32_t b, uint32_t units, size_t bytes) {
  if (b == kNoLink) return kNoLink;
  UnlinkFree(h, b, h->on_top(b));
  return Split(h, b, units, bytes);
}

uint32_t AllocSmall(RamControl* h, uint32_t units, size_t bytes) {
  // w measures, in twentieths, how far the bottom has grown towards the sos limit. A value of 15,
  // or a top that has come down to the limit, counts as full. Example: bottom_used 300 with a
  // limit of 1000 gives w = 6.
  uint32_t w = 15;
  // A tiny heap can have a sos limit of 0 units; it then counts as full.
  if (h->sos_limit != 0 && h->top_boundary > h->sos_limit) {
    uint64_t fill = static_cast<uint64_t>(h->bottom_used) * 20 / h->sos_limit;
    w = fill < 15 ? static_cast<uint32_t>(fill) : 15;
  }
  // window[w] widens the range of larger classes that are accepted. With units 10 and a window of
  // 4, classes 10 to 14 are searched, never beyond M - 1.
  uint32_t hi = units + h->window[w];
  if (hi > h->M - 1) hi = h->M - 1;
  // The exact class is taken directly, without the bitmap search.
  uint32_t c = h->heads[units] != kNoLink ? units : FindClass(h, units + 1, hi);
  if (c != kNoLink) return TakeAndSplit(h, h->heads[c], units, bytes);
  uint32_t b;
  // Below full (w < 15), carving from the middle comes before splitting a big bottom block; at
  // full, the bottom big list is tried first. The top big list is always the last try.
  if (w < 15 && (b = Carve(h, units, bytes, false)) != kNoLink) return b;
  if ((b = TakeAndSplit(h, h->bottom_big, units, bytes)) != kNoLink) return b;
  if (w == 15 && (b = Carve(h, units, bytes, false)) != kNoLink) return b;
  return TakeAndSplit(h, FirstFit(h, h->top_big, units), units, bytes);
}

uint32_t AllocBig(RamControl* h, uint32_t units, size_t bytes) {
  // Big requests first reuse top blocks, then carve from the top, and only then split a big block
  // of the bottom area.
  uint32_t b = TakeAndSplit(h, FirstFit(h, h->top_big, units), units, bytes);
  if (b == kNoLink) b = Carve(h, units, bytes, true);
  if (b == kNoLink) b = TakeAndSplit(h, FirstFit(h, h->bottom_big, units), units, bytes);
  return b;
}

// Return addresses of the callers into the block's trail area, nearest first, leaving out
// the allocator's own frames.
void RecordTrail(RamControl* h, uint32_t b) {
  // Asks for trail_depth + 2 frames and stores from the third on, so at most trail_depth entries
  // are written; trail_depth fits a byte, within the 259-entry array.
  if (h->trail_depth == 0) return;
  void* frames[256 + 3];
  int n = backtrace(frames, h->trail_depth + 2);
  u32u* trail = reinterpret_cast<u32u*>(h->data(b) - static_cast<size_t>(h->head_units) * h->unit);
  for (int i = 2; i < n; ++i) trail[i - 2] = Tag32(frames[i]);
}

void FillFree(RamControl* h, uint8_t* from, size_t bytes) {
  if (h->flags & kRamFlagFreeFill) std::memset(from, h->free_fill, bytes);
}

// The checks run from cheap to strict, and each failure sets its own code: outside the heap,
// inside the middle, off a unit boundary, no marker, a size or previous index that does not fit
// the layout, and finally a block that is already free.
bool CheckPtrUnlocked(const void* pointer, RamControl* h, int* code) {
  RamLogger log = h->logger;
  const uint8_t* p = static_cast<const uint8_t*>(pointer);
  size_t lowest = static_cast<size_t>(h->data_offset()) * h->unit;
  // The data of a block has its header in front of it, so nothing below that is a block.
  if (p < h->heap + lowest || p >= h->heap + static_cast<size_t>(h->H) * h->unit) {
    log("Ram_CheckPtr Error: var is outrange 1 \r\n");
    *code = kRamPtrOutRange;
    return false;
  }
  size_t off = static_cast<size_t>(p - h->heap);
  // The middle between the two areas holds no blocks, so pointers there are refused with
  // kRamPtrInMiddle.
  if (off >= static_cast<size_t>(h->bottom_used) * h->unit &&
      off < static_cast<size_t>(h->top_boundary) * h->unit) {
    log("Ram_CheckPtr Error: var is outrange 2 \r\n");
    *code = kRamPtrInMiddle;
    return false;
  }
  if (ModUnit(h, off) != 0) {
    log("Ram_CheckPtr Error: var is not memory header 1 \r\n");
    *code = kRamPtrNotHeader;
    return false;
  }
  // The data's unit index minus the header's distance from the data gives the block index.
  uint32_t b = static_cast<uint32_t>(DivUnit(h, off)) - h->data_offset();
  const BlockHeader* x = h->hdr(b);
  if ((x->w0 & 0xF) != kMarker) {
    log("Ram_CheckPtr Error: var is not memory header 2 \r\n");
    *code = kRamPtrNotHeader;
    return false;
  }
  uint32_t size = x->w0 >> 6;
  uint32_t prev = x->w1 >> 6;
  // Beyond the size and index ranges, a header must fit its area and sit right behind its
  // previous block, so that data which merely looks like a header cannot be freed.
  if (size >= h->H || b + h->overhead() + size > h->area_end(b)) {
    log("Ram_CheckPtr Error: var size is corrupt \r\n");
    *code = kRamPtrNotHeader;
    return false;
  }
  // Only the first block of either area may name no previous block; any other must name the block
  // that ends exactly where this one begins.
  bool first_of_area = b == 0 || b == h->top_boundary;
  if (prev == kNone ? !first_of_area
                    : (prev >= h->H || prev + h->overhead() + h->size(prev) != b)) {
    log("Ram_CheckPtr Error: var idx is corrupt \r\n");
    *code = kRamPtrNotHeader;
    return false;
  }
  // A second free of the same pointer stops here with kRamPtrFree.
  if (x->w0 & kFreeBit) {
    *code = kRamPtrFree;
    return false;
  }
  *code = kRamPtrOk;
  return true;
}

// Merges a freed block with its free neighbours, gives it back to the middle when it borders
// it, else lists it.
// In the sanitizer build the bytes behind a request are poisoned until the block is freed. Only
// heaps whose units start on 8-byte boundaries are marked, since the sanitizer cannot mark a
// span that ends inside its 8-byte granule without hiding the bytes after it.
bool MarksSlack(const RamControl* h) {
  // With the heap start and the unit size both multiples of 8, each block's slack ends on a
  // granule boundary.
  return kPoolPoisoning && h->unit % 8 == 0 && reinterpret_cast<uintptr_t>(h->heap) % 8 == 0;
}

// No two free blocks are left side by side, so merging the higher neighbour and then the lower one
// leaves no free block beside the result. The lower header survives a merge and takes over the
// freed block's tag, line and trail.
void Release(RamControl* h, uint32_t b) {
  bool top = h->on_top(b);
  uint32_t ov = h->overhead();
  uint32_t end = h->area_end(b);
  uint32_t next = b + ov + h->size(b);
  if (next < end && h->is_free(next)) {
    UnlinkFree(h, next, top);
    // Each merge frees one header's overhead: the merged size is both sizes plus ov, and the 6
    // flag bits are kept.
    h->hdr(b)->w0 = ((h->size(b) + ov + h->size(next)) << 6) | (h->hdr(b)->w0 & 0x3F);
    h->free_units += ov;
  }
  uint32_t p = h->prev(b);
  if (p != kNone && h->is_free(p)) {
    UnlinkFree(h, p, top);
    BlockHeader* px = h->hdr(p);
    const BlockHeader* bx = h->hdr(b);
    px->w0 = ((h->size(p) + ov + h->size(b)) << 6) | (px->w0 & 0x3F);
    h->free_units += ov;
    px->tag = bx->tag;
    px->line = bx->line;
    if (h->trail_units)
      std::memmove(h->data(p) - static_cast<size_t>(h->head_units) * h->unit,
                   h->data(b) - static_cast<size_t>(h->head_units) * h->unit,
                   static_cast<size_t>(h->trail_units) * h->unit);
    b = p;
  }
  uint32_t after = b + ov + h->size(b);
  // The block behind the merged one must name it as its previous block.
  if (after < end) h->set_prev(after, b);
  size_t span = static_cast<size_t>(after - b) * h->unit;

  // A bottom block that reaches bottom_used returns to the middle: bottom_used drops to its start,
  // its previous block becomes the last one, and its overhead counts as free again. That previous
  // block is not free, because free neighbours were merged above.
  if (!top && after == h->bottom_used) {
    h->bottom_used = b;
    h->last_bottom = h->prev(b);
    h->free_units += ov;
    FillFree(h, h->heap + static_cast<size_t>(b) * h->unit, span);
    return;
  }
  // The same for the top: a block at top_boundary returns to the middle, and the block above it,
  // if there is one, becomes the lowest and has no previous block.
  if (top && b == h->top_boundary) {
    h->top_boundary = after;
    if (after < h->H) {
      h->lowest_top = after;
      h->set_prev(after, kNone);
    } else {
      h->lowest_top = kNone;
    }
    h->free_units += ov;
    FillFree(h, h->heap + static_cast<size_t>(b) * h->unit, span);
    return;
  }
  // Clears the slack bits left over from the allocation before the block is listed.
  h->hdr(b)->w1 &= ~0x3Fu;
  LinkFree(h, b);
  size_t data_bytes = static_cast<size_t>(h->size(b)) * h->unit;
  if (data_bytes > 8) FillFree(h, h->data(b) + 8, data_bytes - 8);
}

}  // namespace

RamHandle Ram_InitialEx(void* memory, size_t length, uint8_t /*reserved*/, uint16_t head_guard,
                        uint16_t tail_guard, uint8_t head_fill, uint8_t tail_fill, uint8_t flags,
                        uint8_t free_fill, uint8_t alignment, uint32_t classes, uint8_t sos,
                        uint8_t split, uint8_t trail_depth, RamLogger logger) {
  std::printf("###### Global Memory Allocator Lib : Version = %s ###### \r\n", kVersion);
  uint32_t align = alignment ? alignment : 1;
  if (align > 64) {
    std::printf("Ram_InitialEx Error : you're crazy to align over 64 \r\n");
    std::fflush(stdout);
    return nullptr;
  }
  // Units start at 8 bytes, double until they reach the alignment and are then rounded up to a
  // multiple of it: alignment 16 gives 16, alignment 3 gives 9, alignment 24 gives 48.
  uint32_t unit = 8;
  while (unit < align) unit <<= 1;
  unit = (unit + align - 1) / align * align;
  // Guards are rounded up to whole units, so a 5-byte head guard takes 16 bytes with 16-byte
  // units.
  uint32_t head_bytes = (head_guard + unit - 1) / unit * unit;
  uint32_t tail_bytes = (tail_guard + unit - 1) / unit * unit;
  // Classes come in multiples of 32: 100 requested become 128.
  uint32_t M = (classes + 31) / 32 * 32;
  if (sos == 0) sos = 1;
  if (sos > 100) sos = 100;
  // The floor covers 64 units, the bitmap (M/8 bytes), the class heads (4M bytes) and 224 bytes
  // more; the exact fit is checked below.
  size_t min_length = 64 * static_cast<size_t>(unit) + 33 * static_cast<size_t>(M) / 8 + 224;

  // The real layout: the control block, the tables and the heap behind them.
  uint8_t* base = static_cast<uint8_t*>(memory);
  uintptr_t addr = reinterpret_cast<uintptr_t>(base);
  // The control block, bitmap, group counts and class heads follow one another, each rounded to
  // its alignment, and the heap starts at the next unit boundary behind them.
  uintptr_t ctl = (addr + unit - 1) / unit * unit;
  while (ctl % alignof(RamControl) != 0) ctl += unit;  // odd units: keep the fields aligned
  uintptr_t bitmap = (ctl + sizeof(RamControl) + 31) / 32 * 32;
  uintptr_t groups = (bitmap + M / 8 + 3) / 4 * 4;
  uintptr_t heads = groups + 4 * (M / 256 + 1);
  uintptr_t heap = (heads + 4 * static_cast<size_t>(M) + unit - 1) / unit * unit;
  uint32_t header_units = (sizeof(BlockHeader) + unit - 1) / unit;
  // Any nonzero flags value adds a mirror the size of the header, even the free-fill flag alone.
  uint32_t mirror_units = flags ? header_units : 0;
  uint32_t trail_units = (4u * trail_depth + unit - 1) / unit;
  // Overhead per block: the header, the mirror, the trail and both guards, all in whole units.
  uint32_t overhead = header_units + mirror_units + trail_units + (head_bytes + tail_bytes) / unit;
  // Too small for even a few blocks: refused like any short length.
  bool fits = heap - addr < length &&
              (length - (heap - addr)) / unit > static_cast<size_t>(4) * (overhead + 1);
  // Beyond the minimum length, the heap must hold more than four times (overhead + 1) units.
  if (!memory || length < min_length || !fits) {
    std::printf("Ram_InitialEx Error : null ptr or size<%d \r\n", static_cast<int>(min_length));
    std::fflush(stdout);
    return nullptr;
  }
  // Unit indices must stay below kNone, which marks a missing previous block.
  if (length / unit >= kNone) {
    std::printf("Ram_InitialEx Error : too huge heap size to control (>=0x%zx) \r\n", length);
    std::fflush(stdout);
    return nullptr;
  }
  if (M >= 0x4000) {
    std::printf("Ram_InitialEx Error : too huge lenfree<bigmem> to requair (>=0x%x) \r\n", M);
    std::fflush(stdout);
    return nullptr;
  }

  RamControl* h = reinterpret_cast<RamControl*>(ctl);
  std::memset(h, 0, sizeof(RamControl));
  h->memory = base;
  h->length = length;
  h->heap = reinterpret_cast<uint8_t*>(heap);
  h->bitmap = reinterpret_cast<uint8_t*>(bitmap);
  h->groups = reinterpret_cast<uint32_t*>(groups);
  h->heads = reinterpret_cast<uint32_t*>(heads);
  std::memset(h->bitmap, 0, heap - bitmap);
  for (uint32_t k = 0; k < M; ++k) h->heads[k] = kNoLink;
  h->H = static_cast<uint32_t>((length - (heap - addr)) / unit - 1);
  h->heap_end = h->heap + static_cast<size_t>(h->H) * unit;
  h->M = M;
  h->unit = static_cast<uint16_t>(unit);
  h->unit_log2 = (unit & (unit - 1)) == 0 ? static_cast<uint8_t>(__builtin_ctz(unit)) : 0xFF;
  h->split = split;
  h->header_units = static_cast<uint8_t>(header_units);
  // head_bytes counts the trail and the head guard together, as head_units does in units.
  h->head_bytes = static_cast<uint16_t>(trail_units * unit + head_bytes);
  h->tail_bytes = static_cast<uint16_t>(tail_bytes);
  h->sos_percent = sos;
  // sos was clamped to 1..100 above; sos_limit is that percentage of H, the bottom size at which
  // AllocSmall treats the heap as full.
  h->sos_limit = static_cast<uint32_t>(static_cast<uint64_t>(sos) * h->H / 100);
  h->top_boundary = h->H;
  h->lowest_top = kNone;
  h->last_bottom = kNone;
  h->top_big = kNoLink;
  h->bottom_big = kNoLink;
  h->free_units = h->H;
  h->logger = logger ? logger : NullLogger;
  h->trail_depth = trail_depth;
  h->trail_units = static_cast<uint16_t>(trail_units);
  h->head_units = static_cast<uint16_t>(trail_units + head_bytes / unit);
  h->head_fill = head_fill;
  h->tail_units = static_cast<uint16_t>(tail_bytes / unit);
  h->tail_fill = tail_fill;
  h->flags = flags;
  h->mirror_units = static_cast<uint8_t>(mirror_units);
  h->free_fill = free_fill;
  // window[k] is 2^(k+1) * M / 6400, clamped to 4..M: with M = 256, window[0] is 4 and window[15]
  // is 256.
  for (uint32_t k = 0; k < 16; ++k) {
    uint64_t w = (uint64_t{2} << k) * M / 6400;
    h->window[k] = static_cast<uint32_t>(w < 4 ? 4 : (w > M ? M : w));
  }
  // Fills the whole heap at once, so the middle already holds the fill byte before any block is
  // carved.
  if (flags & kRamFlagFreeFill) std::memset(h->heap, free_fill, static_cast<size_t>(h->H) * unit);
  // The check words are written last, so the handle becomes valid only once it is fully set up.
  h->check1 = kCheck1;
  h->check2 = kCheck2;
  h->logger(
      "Ram_InitialEx : hMemory=%p heap=%p; szBlocks=%d; offset=%d; align=%d; maxfree=%d; sos=%d; "
      "split=%d spare=%d hMem=%p \r\n",
      static_cast<void*>(h), static_cast<void*>(h->heap), static_cast<int>(h->H),
      static_cast<int>(heap - addr), static_cast<int>(unit), static_cast<int>(unit * M),
      static_cast<int>(sos), static_cast<int>(split), static_cast<int>(h->H * unit),
      static_cast<void*>(h));
  std::fflush(stdout);
  return h;
}

RamHandle Ram_InitialSystem(void* memory, size_t length, uint32_t classes) {
  // Alignment 16, sos 50, split 4, no guards, no trail and flags 0, so there is neither a mirror
  // nor a free fill; the tail fill byte still covers each block's slack.
  return Ram_InitialEx(memory, length, 0, 0, 0, 103, 147, 0, 199, 16, classes, 50, 4, 0, nullptr);
}

int Ram_Exit(RamHandle h) {
  if (!Valid(h)) {
    HandleError(0);
    return 0;
  }
  // The caller's memory goes back to it unmarked, whatever blocks were still handed out.
  if (MarksSlack(h)) PoolUnpoison(h->heap, static_cast<size_t>(h->heap_end - h->heap));
  std::memset(h, 0, sizeof(RamControl));
  std::printf("###### Global Memory Allocator Lib : thank you for using ###### \r\n");
  std::fflush(stdout);
  return 0;
}

void Ram_SetLock(RamHandle h, std::mutex* lock) {
  if (!Valid(h)) return HandleError(18);
  h->lock = lock;
}

void Ram_ClearLock(RamHandle h) {
  if (!Valid(h)) return HandleError(19);
  h->lock = nullptr;
}

void* Ram_Alloc(RamHandle h, size_t bytes, const char* tag, int line) {
  if (!Valid(h)) {
    HandleError(100);
    return nullptr;
  }
  // Without a tag, the caller's return address is recorded instead and the line becomes 65535.
  uint32_t tag32 = tag ? Tag32(tag) : Tag32(__builtin_return_address(0));
  uint16_t line16 = tag ? static_cast<uint16_t>(line) : 65535;
  HeapLock guard(h);
  // Zero bytes and requests of kNone units or more are refused with a warning.
  if (bytes == 0 || DivUnit(h, bytes) >= kNone) {
    h->logger("Ram_Alloc Warning : null alloc or toohuge <size=%zu>\r\n", bytes);
    return nullptr;
  }
  uint32_t units = static_cast<uint32_t>(ToUnits(h, bytes));
  // A quick refusal: free_units counts every free unit, including the middle, so a request larger
  // than it cannot succeed. Passing this check does not promise a block, since the free units may
  // be scattered.
  if (static_cast<uint64_t>(h->free_units) < static_cast<uint64_t>(units) + h->overhead()) {
    h->logger("Ram_Alloc Error : no enough space \r\n");
    return nullptr;
  }
  // Requests of M units or more take the big path.
  uint32_t b = units < h->M ? AllocSmall(h, units, bytes) : AllocBig(h, units, bytes);
  if (b == kNoLink) {
    h->logger("Ram_Alloc Error : memory is exhaust \r\n");
    return nullptr;
  }
  // The counters use the block's real size, which exceeds the request when Split left the spare
  // units attached.
  uint32_t size = h->size(b);
  h->live_blocks++;
  h->free_units -= size;
  h->used_units += size;
  h->hdr(b)->tag = tag32;
  h->hdr(b)->line = line16;
  RecordTrail(h, b);
  // Poisons the slack and any surplus units behind the request until Ram_Free lifts the mark.
  if (MarksSlack(h)) PoolPoison(h->data(b) + bytes, static_cast<size_t>(size) * h->unit - bytes);
  return h->data(b);
}

int Ram_Free(RamHandle h, void* pointer, const char* tag, int line) {
  if (!Valid(h)) {
    HandleError(102);
    return 0;
  }
  uint32_t tag32 = tag ? Tag32(tag) : Tag32(__builtin_return_address(0));
  uint16_t line16 = tag ? static_cast<uint16_t>(line) : 65535;
  HeapLock guard(h);
  // A null pointer is accepted silently.
  if (!pointer) return 0;
  int code = 0;
  // Bad pointers, including one freed twice, are logged and ignored; the function returns 0 in
  // every case.
  if (!CheckPtrUnlocked(pointer, h, &code)) {
    h->logger("Ram_Free Error : it's bad memory pointer, ptr=%p filename=%s fileline=%d \r\n",
              pointer, tag ? tag : "", line);
    return 0;
  }
  uint32_t b = static_cast<uint32_t>(DivUnit(h, static_cast<uint8_t*>(pointer) - h->heap)) -
               h->data_offset();
  uint32_t size = h->size(b);
  // The whole block is unmarked before Release merges it, fills it or lists it.
  if (MarksSlack(h)) PoolUnpoison(h->data(b), static_cast<size_t>(size) * h->unit);
  h->live_blocks--;
  h->free_units += size;
  h->used_units -= size;
  // The tag and the trail now record the freeing call, and Release carries them onto a merged
  // block.
  h->hdr(b)->tag = tag32;
  h->hdr(b)->line = line16;
  RecordTrail(h, b);
  Release(h, b);
  return 0;
}

bool Ram_CheckPtr(const void* pointer, RamHandle h, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  if (!Valid(h)) {
    *code = kRamPtrOutRange;
    return false;
  }
  return CheckPtrUnlocked(pointer, h, code);
}

bool Ram_GetStats(RamHandle h, RamStats* s) {
  if (!Valid(h) || !s) return false;
  // Copied under the lock, so the counters form one consistent snapshot.
  HeapLock guard(h);
  *s = RamStats{h->unit,         h->H,           h->M,          h->overhead(),
                h->bottom_used,  h->top_boundary, h->free_blocks, h->used_units,
                h->live_blocks,  h->free_units};
  return true;
}
