#include "netenginer/hash_table.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The largest primes below 2^8 .. 2^27.
constexpr uint32_t kPrimes[] = {251,      509,      1021,     2039,     4093,     8191,    16381,
                                32749,    65521,    131071,   262139,   524287,   1048573, 2097143,
                                4194301,  8388593,  16777213, 33554393, 67108859, 134217689};
constexpr uint32_t kLargest = 134217689;

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

uint8_t* SlotAt(HashTable* t, uint32_t i) {
  return t->slots + static_cast<size_t>(i) * t->slot_size;
}

bool SlotFree(const uint8_t* slot) { return HashSlot_Get(slot) == nullptr; }

// Below this a plain memset is as quick as keeping count of the slots used.
constexpr size_t kTrackedBytes = 1 << 20;
constexpr uintptr_t kPageBytes = 4096;

size_t SlotBytes(const HashTable* t) { return static_cast<size_t>(t->size) * t->slot_size; }
uintptr_t FirstPage(const HashTable* t) {
  return reinterpret_cast<uintptr_t>(t->slots) & ~(kPageBytes - 1);
}
// The pages the slots lie on, counted from the one the first slot begins on.
size_t PageCount(const HashTable* t) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(t->slots) + SlotBytes(t);
  return (end - FirstPage(t) + kPageBytes - 1) / kPageBytes;
}

void MarkUsed(HashTable* t, const uint8_t* byte) {
  const size_t page = (reinterpret_cast<uintptr_t>(byte) - FirstPage(t)) / kPageBytes;
  t->used_pages[page / 8] |= static_cast<uint8_t>(1u << (page % 8));
}

// Zeroes the slots on the pages that hold a slot handed out since the last clear. The cost
// follows the slots used, not the table's size (a URL table of a million slots that a search
// put a few entries in), and the pages stay mapped: a table filled again after its clear (a
// store's merge puts the same addresses back) would otherwise fault each page in anew, which
// costs far more than zeroing it. Only the slots' own bytes on those pages are written, so no
// page that the table has not used is touched.
void ZeroUsedPages(HashTable* t) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(t->slots);
  const uintptr_t last = first + SlotBytes(t);
  const size_t pages = PageCount(t);
  for (size_t byte = 0; byte < (pages + 7) / 8; ++byte) {
    if (t->used_pages[byte] == 0) continue;
    for (size_t bit = 0; bit < 8; ++bit) {
      if (!(t->used_pages[byte] & (1u << bit))) continue;
      const uintptr_t page = FirstPage(t) + (byte * 8 + bit) * kPageBytes;
      const uintptr_t begin = page > first ? page : first;
      const uintptr_t end = page + kPageBytes < last ? page + kPageBytes : last;
      std::memset(reinterpret_cast<void*>(begin), 0, end - begin);
    }
    t->used_pages[byte] = 0;
  }
}

// Once a large table has taken as many entries as it has pages, a search is filling it in
// earnest: its other pages (about a third by then) are mapped in one call, cheaper than a fault
// for each on first touch. Mapping them any sooner costs more than it saves: a table that a
// search puts a few hundred entries in would have all its pages zeroed for them.
void MapInOnceInUse(HashTable* t) {
#ifdef MADV_POPULATE_WRITE
  if (t->count != PageCount(t)) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(t->slots);
  const uintptr_t first = (start + kPageBytes - 1) & ~(kPageBytes - 1);
  const uintptr_t last = (start + SlotBytes(t)) & ~(kPageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)t;
#endif
}

}  // namespace

HashTable* CreateHashTable(uint32_t entries, uint32_t slot_size) {
  uint64_t twice = uint64_t{2} * entries;
  if (twice >= kLargest) {
    Say("CreateHashTable : sorry, too huge memory is needed!\n");
    return nullptr;
  }
  if (slot_size < sizeof(char*)) {
    Say("CreateHashTable : alloc hashtable error\n");
    return nullptr;
  }
  auto* t = static_cast<HashTable*>(std::calloc(1, sizeof(HashTable)));
  if (!t) {
    Say("CreateHashTable : alloc hashtable error\n");
    return nullptr;
  }
  uint32_t size = kLargest;
  for (uint32_t p : kPrimes) {
    if (p > twice) {
      size = p;
      break;
    }
  }
  t->slots = static_cast<uint8_t*>(std::calloc(size, slot_size));
  if (!t->slots) {
    Say("CreateHashTable : alloc hashtable node error\n");
    std::free(t);
    return nullptr;
  }
  t->requested = entries;
  t->size = size;
  t->slot_size = slot_size;
  if (SlotBytes(t) >= kTrackedBytes) {
    t->used_pages = static_cast<uint8_t*>(std::calloc((PageCount(t) + 7) / 8, 1));
    if (!t->used_pages) {
      Say("CreateHashTable : alloc hashtable node error\n");
      std::free(t->slots);
      std::free(t);
      return nullptr;
    }
  }
  return t;
}

void HashTable_Clear(HashTable* t) {
  if (!t) return;
  // A table that holds nothing is all zeroes already; clearing it anyway would touch every
  // page of a large table that was never used.
  if (t->count != 0 && t->used_pages) {
    ZeroUsedPages(t);
  } else if (t->count != 0) {
    std::memset(t->slots, 0, SlotBytes(t));
  }
  t->count = 0;
  std::memset(t->histogram, 0, sizeof t->histogram);
}

void DestroyHashTable(HashTable* t) {
  if (!t) return;
  std::free(t->used_pages);
  std::free(t->slots);
  std::free(t);
}

uint32_t HashTable_Hash(const char* text, uint32_t size) {
  // The value is (c + h * 127) mod size taken at every character. Remainders of sums and
  // products are those of the reduced operands, so reducing only when the next step could pass
  // 64 bits gives the same value with a division every few characters instead of every one.
  constexpr uint64_t kReduceAbove = uint64_t{1} << 56;  // 2^56 * 127 + 255 < 2^63
  uint64_t h = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (h >= kReduceAbove) h %= size;
    h = *c + h * 127;
  }
  return static_cast<uint32_t>(h % size);
}

uint32_t HashTable_Step(uint32_t h) { return h % 97 + 1; }

namespace {

// The probes of InsertSlot and Find from the text's hash `h` for the table's size.
void* InsertHashed(HashTable* t, uint32_t h) {
  if (t->count >= t->size) return nullptr;
  uint32_t step = HashTable_Step(h);
  // With a prime size and a step below it, the sequence visits every slot, so a table that is
  // not full has a free one on it.
  for (uint32_t probes = 0; probes < t->size; ++probes) {
    uint8_t* slot = SlotAt(t, h);
    if (SlotFree(slot)) {
      t->histogram[probes < 31 ? probes : 31]++;
      t->count++;
      if (t->used_pages) {
        MarkUsed(t, slot);
        MarkUsed(t, slot + t->slot_size - 1);
        MapInOnceInUse(t);
      }
      return slot;
    }
    h = static_cast<uint32_t>((uint64_t{h} + step) % t->size);
  }
  return nullptr;
}

void* FindHashed(const char* text, HashTable* t, uint32_t h) {
  uint32_t step = HashTable_Step(h);
  for (uint32_t probes = 0; probes < t->size; ++probes) {
    uint8_t* slot = SlotAt(t, h);
    const char* s = HashSlot_Get(slot);
    if (!s) return nullptr;
    if (std::strcmp(s, text) == 0) return slot;
    h = static_cast<uint32_t>((uint64_t{h} + step) % t->size);
  }
  return nullptr;
}

// The text's hash for `t`, worked out again only for a table of another size than the last.
struct BucketHash {
  const char* text;
  uint32_t size = 0;
  uint32_t h = 0;
  uint32_t For(const HashTable* t) {
    if (t->size != size) {
      size = t->size;
      h = HashTable_Hash(text, size);
    }
    return h;
  }
};

}  // namespace

void* HashTable_InsertSlot(const char* text, HashTable* t) {
  if (!t || !text) return nullptr;
  return InsertHashed(t, HashTable_Hash(text, t->size));
}

void* HashTable_Find(const char* text, HashTable* t) {
  if (!t || !text) return nullptr;
  return FindHashed(text, t, HashTable_Hash(text, t->size));
}

HashBucket* CreateHashBucket(uint32_t entries, uint32_t slot_size) {
  auto* b = static_cast<HashBucket*>(std::calloc(1, sizeof(HashBucket)));
  auto** tables = static_cast<HashTable**>(std::calloc(1, sizeof(HashTable*)));
  if (!b || !tables) {
    Say("CreateHashBucket : alloc pool error\n");
    std::free(b);
    std::free(tables);
    return nullptr;
  }
  HashTable* first = CreateHashTable(entries, slot_size);
  if (!first) {
    std::free(b);
    std::free(tables);
    return nullptr;
  }
  tables[0] = first;
  b->tables = tables;
  b->first_size = first->size;
  b->table_count = 1;
  return b;
}

namespace {

// The tables of one bucket share their size, so one hash serves every table.
void* FindInBucket(HashBucket* b, const char* text, BucketHash& hash) {
  for (uint32_t i = 0; i < b->table_count; ++i)
    if (void* slot = FindHashed(text, b->tables[i], hash.For(b->tables[i]))) return slot;
  return nullptr;
}

}  // namespace

void* HashBucket_Find(HashBucket* b, const char* text) {
  if (!b || !text) return nullptr;
  BucketHash hash{text};
  return FindInBucket(b, text, hash);
}

void* HashBucket_InsertString(HashBucket* b, const char* text) {
  if (!b || !text) return nullptr;
  BucketHash hash{text};
  if (FindInBucket(b, text, hash)) return nullptr;
  HashTable* last = b->tables[b->table_count - 1];
  if (uint64_t{last->count} * 4 >= uint64_t{b->first_size} * 3) {
    auto** grown = static_cast<HashTable**>(
        std::realloc(b->tables, sizeof(HashTable*) * (b->table_count + 1)));
    if (!grown) {
      Say("HashBucket_InsertString : alloc pool error\n");
      return nullptr;
    }
    b->tables = grown;
    HashTable* next = CreateHashTable(b->tables[0]->requested, b->tables[0]->slot_size);
    if (!next) {
      Say("HashBucket_InsertString : alloc pool error\n");
      return nullptr;
    }
    b->tables[b->table_count++] = next;
    last = next;
  }
  void* slot = InsertHashed(last, hash.For(last));
  b->entries = last->count;
  return slot;
}

void HashBucket_Empty(HashBucket* b) {
  if (!b) return;
  for (uint32_t i = 1; i < b->table_count; ++i) DestroyHashTable(b->tables[i]);
  b->table_count = 1;
  HashTable_Clear(b->tables[0]);
  b->entries = 0;
}

void DestroyHashBucket(HashBucket* b) {
  if (!b) return;
  for (uint32_t i = 0; i < b->table_count; ++i) DestroyHashTable(b->tables[i]);
  std::free(b->tables);
  std::free(b);
}

DataPacket* CreateDataPacket(uint32_t block_size) {
  auto* p = static_cast<DataPacket*>(std::calloc(1, sizeof(DataPacket)));
  auto** blocks = static_cast<char**>(std::calloc(1, sizeof(char*)));
  char* first = block_size ? static_cast<char*>(std::malloc(block_size)) : nullptr;
  if (!p || !blocks || !first) {
    Say("CreateDataPacket : alloc pool error\n");
    std::free(p);
    std::free(blocks);
    std::free(first);
    return nullptr;
  }
  blocks[0] = first;
  p->blocks = blocks;
  p->block_count = 1;
  p->block_size = block_size;
  return p;
}

char* DataPacket_InsertString(DataPacket* p, const char* text) {
  if (!p || !text) return nullptr;
  size_t len = std::strlen(text);
  size_t room = p->used < p->block_size ? p->block_size - p->used : 0;
  if (len >= room) {
    // A text longer than a block gets a block of its own size.
    size_t bytes = len + 1 > p->block_size ? len + 1 : p->block_size;
    if (bytes > UINT32_MAX) {
      Say("DataPacket_InsertString : alloc pool error\n");
      return nullptr;
    }
    auto** grown =
        static_cast<char**>(std::realloc(p->blocks, sizeof(char*) * (p->block_count + 1)));
    if (!grown) {
      Say("DataPacket_InsertString : alloc pool error\n");
      return nullptr;
    }
    p->blocks = grown;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (!block) {
      Say("DataPacket_InsertString : alloc pool error\n");
      return nullptr;
    }
    p->blocks[p->block_count++] = block;
    p->used = 0;
  }
  char* copy = p->blocks[p->block_count - 1] + p->used;
  std::memcpy(copy, text, len + 1);
  p->used += static_cast<uint32_t>(len + 1);
  return copy;
}

void DataPacket_Empty(DataPacket* p) {
  if (!p) return;
  for (uint32_t i = 1; i < p->block_count; ++i) std::free(p->blocks[i]);
  p->block_count = 1;
  p->used = 0;
}

void DestroyDataPacket(DataPacket* p) {
  if (!p) return;
  for (uint32_t i = 0; i < p->block_count; ++i) std::free(p->blocks[i]);
  std::free(p->blocks);
  std::free(p);
}
