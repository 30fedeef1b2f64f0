#pragma once
// URL sets built from plain structures: an open-addressing hash table of string slots over a
// prime number of slots (double hashing, never rehashed), a bucket that grows by whole tables
// at three-quarters load, and a data packet: string blocks that are only ever appended to,
// owning the texts the slots point to. Entries are never removed one at a time.
//
// Threads: no locks; each structure belongs to one owner at a time.
#include <cstdint>

struct HashTable {
  uint8_t* slots;  // size * slot_size bytes; a slot is free while its first word is null
  uint32_t requested;
  uint32_t size;   // the first prime of the table sizes above twice the requested entries
  uint32_t slot_size;
  uint32_t count;
  uint32_t histogram[32];  // insertions by the number of occupied slots passed over
  // Of a large table, one bit for each memory page of the slots that holds a slot handed out,
  // so that a clear zeroes only those (null for a small table, which is cleared whole).
  uint8_t* used_pages;
};

struct HashBucket {
  HashTable** tables;
  uint32_t first_size;
  uint32_t table_count;
  uint32_t entries;  // entry count of the last table
};

struct DataPacket {
  char** blocks;
  uint32_t block_count;
  uint32_t block_size;
  uint32_t used;  // bytes used in the last block
};

// slot_size must hold at least the string pointer at the start of each slot. Slots are written
// only through the slots that InsertSlot hands out.
HashTable* CreateHashTable(uint32_t entries, uint32_t slot_size);
void HashTable_Clear(HashTable* table);
void DestroyHashTable(HashTable* table);
uint32_t HashTable_Hash(const char* text, uint32_t size);
uint32_t HashTable_Step(uint32_t h);
// The first free slot on the text's probe sequence; null when the table is full.
void* HashTable_InsertSlot(const char* text, HashTable* table);
// The slot whose string equals the text, or null.
void* HashTable_Find(const char* text, HashTable* table);

HashBucket* CreateHashBucket(uint32_t entries, uint32_t slot_size);
void* HashBucket_Find(HashBucket* bucket, const char* text);
// Where the text is to be stored; null when the bucket holds it already or memory ran out.
void* HashBucket_InsertString(HashBucket* bucket, const char* text);
// Frees every table but the first and clears that one.
void HashBucket_Empty(HashBucket* bucket);
void DestroyHashBucket(HashBucket* bucket);

DataPacket* CreateDataPacket(uint32_t block_size);
// A copy of the text with its NUL in the packet, or null when no memory is left.
char* DataPacket_InsertString(DataPacket* packet, const char* text);
// Frees every block but the first and empties that one.
void DataPacket_Empty(DataPacket* packet);
void DestroyDataPacket(DataPacket* packet);

// Stores a string pointer into a slot returned by the tables.
inline void HashSlot_Set(void* slot, const char* text) {
  *static_cast<const char**>(slot) = text;
}
inline const char* HashSlot_Get(const void* slot) { return *static_cast<const char* const*>(slot); }
