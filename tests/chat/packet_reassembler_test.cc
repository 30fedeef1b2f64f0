#include "chat/packet_reassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame of `size` bytes in all whose body bytes are `fill`.
Bytes Frame(uint32_t size, uint8_t fill, uint8_t kind = IMPK_TEXT_ALL) {
  Bytes p(size, fill);
  const uint32_t length = size - 5;
  p[0] = 'I', p[1] = 'W', p[2] = 'X', p[3] = 'Y', p[4] = kind;
  for (int i = 0; i < 4; ++i) p[5 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct FeedResult {
  std::vector<Bytes> delivered;
  bool ok = true;
};

// Feeds `stream` cut at the given offsets.
FeedResult FeedCut(PacketReassembler& r, const Bytes& stream, std::vector<size_t> cuts) {
  FeedResult run;
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t to : cuts) {
    run.ok = r.Feed(stream.data() + from, to - from, [&](const uint8_t* p, uint32_t size) {
      run.delivered.emplace_back(p, p + size);
    }) && run.ok;
    from = to;
  }
  return run;
}

TEST(PacketReassembler, CutsTheStreamIntoItsPackets) {
  const Bytes a = Frame(17, 0xA1, IMPK_ID);
  const Bytes b = Frame(109, 0xB2);
  const Bytes big = Frame(4096, 0xC3);
  Bytes oversized = Frame(5000, 0xD4);
  oversized.resize(40);  // only its header arrives before the next packet
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<size_t> cuts;
    std::vector<Bytes> expected;
  } cases[] = {
      {"two packets in one chunk", Cat({a, b}), {}, {a, b}},
      {"one packet over three chunks", b, {3, 60}, {b}},
      {"a packet of the largest size", big, {4000}, {big}},
      {"a header of 5000 bytes is skipped", Cat({oversized, a}), {}, {a}},
      {"one stray byte before a packet", Cat({Bytes{0x00}, a, b}), {}, {a, b}},
      {"two stray bytes", Cat({Bytes{0x00, 0x01}, a, b}), {}, {a, b}},
      {"three stray bytes, the header split after them", Cat({Bytes{0x00, 0x01, 0x02}, a}), {5}, {a}},
      {"a stray byte between two packets", Cat({a, Bytes{0x49}, b}), {}, {a, b}},
      {"a split header", Cat({a, b}), {17 + 2, 17 + 7}, {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketReassembler r;
    const FeedResult run = FeedCut(r, c.stream, c.cuts);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.delivered, c.expected);
  }
}

TEST(PacketReassembler, AHeaderOutOfBoundsIsSkippedAndOnlyASizeOfZeroEndsTheStream) {
  const Bytes next = Frame(17, 1);
  // Lengths 0xFFFFFFFC to 0xFFFFFFFF give sizes of 1 to 4 bytes in 32 bits; lengths below 4
  // give sizes shorter than the frame.
  for (uint32_t length : {0xFFFFFFFBu, 0xFFFFFFFCu, 0xFFFFFFFFu, 0u, 3u, 4092u}) {
    SCOPED_TRACE(length);
    Bytes p = Frame(18, 0);  // an even length, so the scan meets the next header
    for (int i = 0; i < 4; ++i) p[5 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    PacketReassembler r;
    const FeedResult run = FeedCut(r, Cat({p, next}), {});
    if (length == 0xFFFFFFFBu) {
      EXPECT_FALSE(run.ok);
      EXPECT_TRUE(run.delivered.empty());
      EXPECT_EQ(r.held(), 0u);
    } else {
      EXPECT_TRUE(run.ok);
      EXPECT_EQ(run.delivered, std::vector<Bytes>{next});
    }
  }
}

TEST(PacketReassembler, StaysInsideItsBufferWhateverArrives) {
  // Bytes without a header are dropped but for a possible header start.
  PacketReassembler r;
  const Bytes junk(100000, 0x5A);
  FeedResult run = FeedCut(r, junk, {1, 9000, 20000, 20001});
  EXPECT_TRUE(run.delivered.empty());
  EXPECT_LE(r.held(), 8u);

  // Chunks larger than the buffer, with packets that straddle the pieces.
  Bytes stream;
  std::vector<Bytes> packets;
  for (int i = 0; i < 30; ++i) {
    packets.push_back(Frame(1000 + 97 * i, static_cast<uint8_t>(i)));
    stream.insert(stream.end(), packets.back().begin(), packets.back().end());
  }
  PacketReassembler r2;
  run = FeedCut(r2, stream, {40000});
  EXPECT_EQ(run.delivered, packets);
  EXPECT_EQ(r2.held(), 0u);

  // A packet's head at the end of a full buffer still completes.
  PacketReassembler r3;
  const Bytes tail = Frame(3000, 0x77);
  const Bytes lead(16384 - 1000, 0x00);
  run = FeedCut(r3, Cat({lead, tail}), {16384 - 4, 16384 + 10});
  ASSERT_EQ(run.delivered.size(), 1u);
  EXPECT_EQ(run.delivered[0], tail);
}

}  // namespace
