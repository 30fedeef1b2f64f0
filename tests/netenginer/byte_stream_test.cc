/*
 * Tests a bounded cursor over a caller's buffer: Init sets start, cur and end, and each read or
 * write advances cur or throws ByteStreamError when it would pass end, leaving cur and the buffer
 * unchanged. Multi-byte integers are big-endian unless the flag is exactly 1, which stores them
 * low byte first. Copies of raw bytes refuse null pointers even for zero lengths. The last test
 * checks that an overrun thrown on one thread is caught only by that thread's own handler.
 */
#include "netenginer/byte_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Covers only what has been written so far, from start up to cur.
std::vector<uint8_t> Bytes(const ByteStream& s) { return {s.start, s.cur}; }

TEST(ByteStream, WritesBigEndianUnlessFlagIsExactlyOne) {
  struct Case {
    uint8_t flag;
    std::vector<uint8_t> u32, u16;
    uint32_t returned;
  };
  // Flags 2 and 0xFF behave like 0, so only the value 1 selects the swapped order; for it WriteU32
  // returns 0x78563412, the value as the bytes now read big-endian.
  const Case cases[] = {
      {0, {0x12, 0x34, 0x56, 0x78}, {0xAB, 0xCD}, 0x12345678},
      {1, {0x78, 0x56, 0x34, 0x12}, {0xCD, 0xAB}, 0x78563412},
      {2, {0x12, 0x34, 0x56, 0x78}, {0xAB, 0xCD}, 0x12345678},
      {0xFF, {0x12, 0x34, 0x56, 0x78}, {0xAB, 0xCD}, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flag));
    std::array<uint8_t, 6> buf{};
    ByteStream s;
    ByteStream_Init(&s, buf.data(), buf.size());
    EXPECT_EQ(ByteStream_WriteU32(&s, 0x12345678, c.flag), c.returned);
    ByteStream_WriteU16(&s, 0xABCD, c.flag);
    std::vector<uint8_t> want = c.u32;
    want.insert(want.end(), c.u16.begin(), c.u16.end());
    EXPECT_EQ(Bytes(s), want);

    ByteStream r;
    ByteStream_Init(&r, buf.data(), buf.size());
    EXPECT_EQ(ByteStream_ReadU32(&r, c.flag), 0x12345678u);
    EXPECT_EQ(ByteStream_ReadU16(&r, c.flag), 0xABCDu);
  }
}

TEST(ByteStream, RoundTripsEveryFieldKind) {
  std::array<uint8_t, 1 + 2 + 4 + 8 + 3> buf{};
  ByteStream w;
  ByteStream_Init(&w, buf.data(), buf.size());
  ByteStream_WriteU8(&w, 0xFE);
  ByteStream_WriteU16(&w, 0x0102, 1);
  ByteStream_WriteU32(&w, 0xDEADBEEF);
  ByteStream_WriteU64(&w, 0x0123456789ABCDEFull);
  ByteStream_WriteBytes(&w, "xyz", 3);
  EXPECT_EQ(w.cur, w.end);
  // The U64 starts after 1 + 2 + 4 bytes, so offset 7 holds its high byte and offset 14 its low
  // byte.
  EXPECT_EQ(buf[7], 0x01);  // 64-bit values are big-endian
  EXPECT_EQ(buf[14], 0xEF);

  ByteStream r;
  ByteStream_Init(&r, buf.data(), buf.size());
  EXPECT_EQ(ByteStream_ReadU8(&r), 0xFE);
  EXPECT_EQ(ByteStream_ReadU16(&r, 1), 0x0102);
  EXPECT_EQ(ByteStream_ReadU32(&r), 0xDEADBEEFu);
  EXPECT_EQ(ByteStream_ReadU64(&r), 0x0123456789ABCDEFull);
  char text[3];
  EXPECT_EQ(ByteStream_ReadBytes(&r, text, 3), text);
  EXPECT_EQ(std::string(text, 3), "xyz");
  EXPECT_EQ(r.cur, r.end);  // reading exactly to the end is fine
}

TEST(ByteStream, OverrunThrowsAndLeavesPositionAndBytes) {
  std::array<uint8_t, 4> buf{1, 2, 3, 4};
  ByteStream s;
  ByteStream_Init(&s, buf.data(), buf.size());
  EXPECT_EQ(ByteStream_ReadU32(&s), 0x01020304u);
  EXPECT_THROW(ByteStream_ReadU8(&s), ByteStreamError);

  // After one byte is read only 3 remain, so a 4-byte read, an 8-byte read and a 4-byte write all
  // fail.
  ByteStream_Init(&s, buf.data(), buf.size());
  ByteStream_ReadU8(&s);
  uint8_t* before = s.cur;
  EXPECT_THROW(ByteStream_ReadU32(&s), ByteStreamError);
  EXPECT_THROW(ByteStream_ReadU64(&s), ByteStreamError);
  EXPECT_THROW(ByteStream_WriteU32(&s, 0xFFFFFFFF), ByteStreamError);
  EXPECT_EQ(s.cur, before);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(ByteStream, HugeLengthsCannotWrapAround) {
  std::array<uint8_t, 8> buf{};
  ByteStream s;
  ByteStream_Init(&s, buf.data(), buf.size());
  ByteStream_ReadU8(&s);
  uint8_t dest[1];
  // With 7 bytes left, 8 is just too many; adding SIZE_MAX or SIZE_MAX - 2 to cur would wrap past
  // the address space, and those must still be refused.
  for (size_t len : {SIZE_MAX, SIZE_MAX - 2, size_t{8}}) {
    EXPECT_THROW(ByteStream_ReadBytes(&s, dest, len), ByteStreamError) << len;
    EXPECT_THROW(ByteStream_WriteBytes(&s, dest, len), ByteStreamError) << len;
  }
}

TEST(ByteStream, NullPointersEscapeEvenForEmptyCopies) {
  std::array<uint8_t, 4> buf{};
  ByteStream s;
  ByteStream_Init(&s, buf.data(), buf.size());
  uint8_t dest[1];
  EXPECT_EQ(ByteStream_ReadBytes(&s, dest, 0), dest);
  EXPECT_EQ(ByteStream_WriteBytes(&s, dest, 0), dest);
  EXPECT_EQ(s.cur, s.start);
  // A zero-length copy with a real pointer returns it and leaves cur at start, but a null pointer
  // throws even then.
  EXPECT_THROW(ByteStream_ReadBytes(&s, nullptr, 0), ByteStreamError);
  EXPECT_THROW(ByteStream_WriteBytes(&s, nullptr, 0), ByteStreamError);
  EXPECT_THROW(ByteStream_Escape(nullptr), ByteStreamError);
  EXPECT_NO_THROW(ByteStream_Escape(dest));
}

// Each parsing thread lands in its own guard: an overrun on one thread never unwinds another.
TEST(ByteStream, EscapesStayOnTheirOwnThread) {
  constexpr int kRounds = 2000;
  // Every round reads 4 bytes at a time until the overrun, so each round ends in exactly one
  // escape.
  auto parse = [](size_t size, int* escapes, int* reads) {
    std::vector<uint8_t> buf(size, 7);
    for (int k = 0; k < kRounds; ++k) {
      ByteStream s;
      ByteStream_Init(&s, buf.data(), buf.size());
      try {
        for (;;) {
          ByteStream_ReadU32(&s);
          ++*reads;
        }
      } catch (const ByteStreamError&) {
        ++*escapes;
      }
    }
  };
  int escapes_a = 0, reads_a = 0, escapes_b = 0, reads_b = 0;
  // 8 bytes give two reads before the throw, 12 bytes give three.
  std::thread a(parse, 8, &escapes_a, &reads_a);
  std::thread b(parse, 12, &escapes_b, &reads_b);
  a.join();
  b.join();
  EXPECT_EQ(escapes_a, kRounds);
  EXPECT_EQ(reads_a, 2 * kRounds);
  EXPECT_EQ(escapes_b, kRounds);
  EXPECT_EQ(reads_b, 3 * kRounds);
}

}  // namespace
