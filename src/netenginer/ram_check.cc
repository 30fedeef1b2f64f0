// The allocator's invariant checker: everything the allocator keeps redundantly (neighbour
// references, lists, bitmap, group counts, statistics) must agree with a plain walk of the
// blocks.
#include <cstdint>
#include <vector>

#include "netenginer/ram_alloc.h"
#include "netenginer/ram_control.h"

using namespace ram_internal;

namespace {

// Totals gathered while walking both areas and compared at the end with the allocator's counters.
struct Walk {
  uint64_t overheads = 0;
  uint64_t used = 0;
  uint32_t live = 0;
  uint32_t free = 0;
};

// Walks one area block by block from `from` to `to`; `first_prev` is the previous block that
// the first block must name.
const char* WalkArea(const RamControl* h, uint32_t from, uint32_t to, std::vector<uint8_t>& marks,
                     Walk& w, uint32_t* last) {
  // The first block of either area must name no previous block, so the walk starts from kNone.
  uint32_t prev = kNone;
  bool prev_free = false;
  uint32_t ov = h->overhead();
  for (uint32_t b = from; b < to;) {
    const BlockHeader* x = h->hdr(b);
    if ((x->w0 & 0xF) != kMarker) return "block without marker";
    if (h->prev(b) != prev) return "wrong previous block";
    uint32_t s = h->size(b);
    // A zero size, or a block ending past its area, would stall the walk or carry it out of
    // bounds.
    if (s == 0 || static_cast<uint64_t>(b) + ov + s > to) return "block overruns its area";
    bool f = h->is_free(b);
    if (f && prev_free) return "two free neighbours left unmerged";
    if (h->mirror_units) {
      const u32u* m = h->mirror(b);
      if (f ? (m[0] != h->links(b)[0] || m[1] != h->links(b)[1])
            : (m[0] != kNoLink || m[1] != kNoLink))
        return "mirror disagrees";
    }
    w.overheads += ov;
    if (f) {
      w.free++;
      // Mark 1 means free but not yet found on a list; WalkList turns it into 2.
      marks[b] = 1;
    } else {
      w.live++;
      w.used += s;
    }
    prev_free = f;
    prev = b;
    b += ov + s;
  }
  *last = prev;
  return nullptr;
}

// Follows one list, checking its links both ways, and clears the mark of every block on it.
const char* WalkList(const RamControl* h, uint32_t head, std::vector<uint8_t>& marks,
                     uint32_t exact, bool big, bool top, uint32_t* count) {
  uint32_t back = kNoLink;
  uint32_t last_size = 0;
  for (uint32_t b = head; b != kNoLink; b = h->links(b)[0]) {
    // A block met twice, as in a cycle or a duplicate entry, already has mark 2 and fails here.
    if (b >= h->H || marks[b] != 1) return "list holds a block that is not free";
    marks[b] = 2;
    // Each back link must name the block the walk came from, or kNoLink for the head.
    if (h->links(b)[1] != back) return "broken back link";
    uint32_t s = h->size(b);
    if (!big && s != exact) return "class list holds a block of another size";
    if (big) {
      if (s < h->M) return "big list holds a small block";
      if (h->on_top(b) != top) return "big list holds a block of the other side";
      // Big lists must ascend, matching LinkFree's insertion in front of the first block of equal
      // or larger size.
      if (s < last_size) return "big list out of order";
      last_size = s;
    }
    back = b;
    ++*count;
  }
  return nullptr;
}

const char* Check(const RamControl* h) {
  // bottom_used <= top_boundary <= H must hold before the walks, which index marks up to H.
  if (h->bottom_used > h->top_boundary || h->top_boundary > h->H) return "areas overlap";
  std::vector<uint8_t> marks(h->H, 0);
  Walk w;
  uint32_t last = kNone;
  if (const char* e = WalkArea(h, 0, h->bottom_used, marks, w, &last)) return e;
  // The last bottom block must match last_bottom and the lowest top block must match lowest_top; a
  // free block at either edge should have gone back to the middle.
  if (last != h->last_bottom) return "wrong last bottom block";
  if (last != kNone && h->is_free(last)) return "free block left beside the middle (bottom)";
  // The top area's first block is its lowest; its walk also starts with no previous block.
  if (const char* e = WalkArea(h, h->top_boundary, h->H, marks, w, &last)) return e;
  uint32_t lowest = h->top_boundary < h->H ? h->top_boundary : kNone;
  if (lowest != h->lowest_top) return "wrong lowest top block";
  if (lowest != kNone && h->is_free(lowest)) return "free block left beside the middle (top)";

  uint32_t listed = 0;
  for (uint32_t k = 1; k < h->M; ++k) {
    uint32_t n = 0;
    if (const char* e = WalkList(h, h->heads[k], marks, k, false, false, &n)) return e;
    // Each class bit must be raised exactly when its list holds blocks.
    bool bit = h->bitmap[k >> 3] & (0x80u >> (k & 7));
    if (bit != (n != 0)) return "class bitmap disagrees with its list";
    listed += n;
  }
  if (h->heads[0] != kNoLink) return "class 0 holds a block";
  // Group counts are recounted from the lists but compared only as zero or nonzero.
  std::vector<uint32_t> group(h->M / 256 + 1, 0);
  for (uint32_t k = 1; k < h->M; ++k)
    for (uint32_t b = h->heads[k]; b != kNoLink; b = h->links(b)[0]) group[k >> 8]++;
  for (size_t g = 0; g < group.size(); ++g)
    if ((group[g] != 0) != (h->groups[g] != 0)) return "group count disagrees";
  // After both big lists, any block still marked 1 is free yet on no list.
  if (const char* e = WalkList(h, h->bottom_big, marks, 0, true, false, &listed)) return e;
  if (const char* e = WalkList(h, h->top_big, marks, 0, true, true, &listed)) return e;
  for (uint8_t m : marks)
    if (m == 1) return "free block on no list";

  if (listed != w.free || h->free_blocks != w.free) return "free block count wrong";
  if (h->live_blocks != w.live) return "live block count wrong";
  if (h->used_units != w.used) return "used units wrong";
  // Every unit of H is free, overhead or live data, so the three must sum to H; free units include
  // the middle.
  if (static_cast<uint64_t>(h->free_units) + w.overheads + w.used != h->H)
    return "free units wrong";
  return nullptr;
}

}  // namespace

const char* Ram_CheckHeap(RamHandle h) {
  if (!h || h->check1 != kCheck1 || h->check2 != kCheck2) return "invalid handle";
  // With a lock set, the check holds it, so allocations cannot change the heap during the walk.
  if (h->lock) {
    std::lock_guard<std::mutex> guard(*h->lock);
    return Check(h);
  }
  return Check(h);
}
