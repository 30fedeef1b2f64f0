#include "netenginer/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(HashTable, SizeIsFirstPrimeAboveTwiceTheEntries) {
  struct Case {
    uint32_t entries, size;
  } cases[] = {{1, 251}, {125, 251}, {126, 509}, {500000, 1048573}};
  for (const Case& c : cases) {
    HashTable* t = CreateHashTable(c.entries, sizeof(char*));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.size) << c.entries;
    DestroyHashTable(t);
  }
  EXPECT_EQ(CreateHashTable(134217689 / 2 + 1, sizeof(char*)), nullptr);
  EXPECT_EQ(CreateHashTable(10, 4), nullptr);  // no room for the string pointer
}

TEST(HashTable, HashAndStep) {
  EXPECT_EQ(HashTable_Hash("", 251), 0u);
  EXPECT_EQ(HashTable_Hash("a", 251), 97u);
  EXPECT_EQ(HashTable_Hash("ab", 251), (98 + 97 * 127) % 251u);
  // The largest sizes need more than 32 bits for h * 127; the result stays below the size.
  std::string url(300, '\xff');
  EXPECT_LT(HashTable_Hash(url.c_str(), 134217689), 134217689u);
  uint64_t h = 0;
  for (unsigned char c : url) h = (c + h * 127) % 67108859;
  EXPECT_EQ(HashTable_Hash(url.c_str(), 67108859), h);
  // Every table size and URL-like texts give the value of a reduction at every character.
  const std::string texts[] = {"http://www.host00042.example/gallery/0005/picture_000042.jpg",
                               std::string(511, '\x80'), "x", "\x01\x02\xfe"};
  for (uint32_t size : {251u, 65521u, 1048573u, 134217689u})
    for (const std::string& text : texts) {
      uint64_t r = 0;
      for (unsigned char c : text) r = (c + r * 127) % size;
      EXPECT_EQ(HashTable_Hash(text.c_str(), size), r) << size << " " << text.size();
    }
  EXPECT_EQ(HashTable_Step(0), 1u);
  EXPECT_EQ(HashTable_Step(97), 1u);
  EXPECT_EQ(HashTable_Step(96), 97u);
}

TEST(HashTable, FullTableRefusesInsertAndFindStillEnds) {
  HashTable* t = CreateHashTable(1, sizeof(char*));
  ASSERT_EQ(t->size, 251u);
  std::vector<std::string> texts;
  for (int i = 0; i < 251; ++i) texts.push_back("u" + std::to_string(i));
  for (const std::string& s : texts) {
    void* slot = HashTable_InsertSlot(s.c_str(), t);
    ASSERT_NE(slot, nullptr);
    HashSlot_Set(slot, s.c_str());
  }
  EXPECT_EQ(HashTable_InsertSlot("one more", t), nullptr);
  EXPECT_EQ(HashTable_Find("absent", t), nullptr);
  for (const std::string& s : texts) EXPECT_NE(HashTable_Find(s.c_str(), t), nullptr);
  uint32_t inserted = 0;
  for (uint32_t n : t->histogram) inserted += n;
  EXPECT_EQ(inserted, 251u);
  HashTable_Clear(t);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(HashTable_Find("u1", t), nullptr);
  DestroyHashTable(t);
}

// A clear leaves every byte of the slots handed out zero, in a small table and in one large
// enough that only the memory pages holding those slots are cleared: a sparse fill with slots
// that begin a page and slots across a page's end, cleared, filled again (as a store's merge
// does) and cleared again.
TEST(HashTable, ClearZeroesEverySlotOfSmallAndLargeTables) {
  constexpr std::uintptr_t kPage = 4096;
  for (uint32_t entries : {1000u, 600000u}) {
    for (uint32_t slot_size : {8u, 24u}) {
      SCOPED_TRACE(std::to_string(entries) + " entries of " + std::to_string(slot_size) + " bytes");
      HashTable* t = CreateHashTable(entries, slot_size);
      ASSERT_NE(t, nullptr);
      const size_t bytes = static_cast<size_t>(t->size) * t->slot_size;
      // Where a text lands in a sparse table: at the first slot of its probe sequence.
      auto address = [&](const std::string& url) {
        return reinterpret_cast<std::uintptr_t>(t->slots) +
               static_cast<std::uintptr_t>(HashTable_Hash(url.c_str(), t->size)) * slot_size;
      };
      std::vector<std::string> urls;
      int begins = 0, across = 0;
      for (uint32_t i = 0; i < 2000000 && urls.size() < 80; ++i) {
        std::string url = "http://host/" + std::to_string(i);
        const std::uintptr_t at = address(url);
        const bool begins_page = at % kPage == 0 && begins < 20;
        const bool crosses = at / kPage != (at + slot_size - 1) / kPage && across < 20;
        if (!begins_page && !crosses && i % 997 != 0) continue;
        begins += begins_page;
        across += crosses;
        urls.push_back(url);
      }
      EXPECT_EQ(begins, 20);
      if (slot_size == 24) {
        EXPECT_EQ(across, 20);
      }
      for (int round = 0; round < 2; ++round) {
        for (const std::string& url : urls) {
          void* slot = HashTable_InsertSlot(url.c_str(), t);
          ASSERT_NE(slot, nullptr);
          std::memset(slot, 0xA5, slot_size);
          HashSlot_Set(slot, url.c_str());
        }
        EXPECT_NE(HashTable_Find(urls.back().c_str(), t), nullptr);
        HashTable_Clear(t);
        EXPECT_EQ(t->count, 0u);
        size_t dirty = 0;
        for (size_t i = 0; i < bytes; ++i) dirty += t->slots[i] != 0;
        EXPECT_EQ(dirty, 0u) << "round " << round;
        EXPECT_EQ(HashTable_Find(urls.back().c_str(), t), nullptr);
      }
      DestroyHashTable(t);
    }
  }
}

TEST(HashBucket, GrowsByATableAtThreeQuartersAndRefusesDuplicates) {
  HashBucket* b = CreateHashBucket(251, sizeof(char*));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->first_size, 509u);
  DataPacket* strings = CreateDataPacket(4096);
  std::vector<const char*> kept;
  for (int i = 1; i <= 383; ++i) {
    std::string s = "http://host/" + std::to_string(i);
    void* slot = HashBucket_InsertString(b, s.c_str());
    ASSERT_NE(slot, nullptr) << i;
    char* copy = DataPacket_InsertString(strings, s.c_str());
    HashSlot_Set(slot, copy);
    kept.push_back(copy);
    EXPECT_EQ(b->table_count, i < 383 ? 1u : 2u) << i;
  }
  EXPECT_EQ(b->entries, 1u);
  EXPECT_EQ(HashBucket_InsertString(b, "http://host/7"), nullptr);    // in the first table
  EXPECT_EQ(HashBucket_InsertString(b, "http://host/383"), nullptr);  // in the second
  for (const char* s : kept) {
    void* slot = HashBucket_Find(b, s);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(HashSlot_Get(slot), s);
  }
  HashBucket_Empty(b);
  EXPECT_EQ(b->table_count, 1u);
  EXPECT_EQ(HashBucket_Find(b, kept[0]), nullptr);
  DestroyHashBucket(b);
  DestroyDataPacket(strings);
}

TEST(DataPacket, TextThatFillsTheRoomLeftStartsANewBlock) {
  DataPacket* p = CreateDataPacket(16);
  char* a = DataPacket_InsertString(p, "0123456789");  // 11 bytes, 5 left
  char* b = DataPacket_InsertString(p, "abcd");        // 5 bytes: fits exactly
  EXPECT_EQ(p->block_count, 1u);
  EXPECT_EQ(b, a + 11);
  char* c = DataPacket_InsertString(p, "");            // room 0: a new block
  EXPECT_EQ(p->block_count, 2u);
  char* d = DataPacket_InsertString(p, "0123456789abcdef");  // 16 > room 15
  EXPECT_EQ(p->block_count, 3u);
  std::string longer(40, 'x');
  char* e = DataPacket_InsertString(p, longer.c_str());  // longer than a block
  EXPECT_EQ(p->block_count, 4u);
  char* f = DataPacket_InsertString(p, "z");
  EXPECT_EQ(p->block_count, 5u);
  EXPECT_STREQ(a, "0123456789");
  EXPECT_STREQ(b, "abcd");
  EXPECT_STREQ(c, "");
  EXPECT_STREQ(d, "0123456789abcdef");
  EXPECT_EQ(std::string(e), longer);
  EXPECT_STREQ(f, "z");
  DataPacket_Empty(p);
  EXPECT_EQ(p->block_count, 1u);
  EXPECT_EQ(DataPacket_InsertString(p, "again"), p->blocks[0]);
  DestroyDataPacket(p);
}

}  // namespace
