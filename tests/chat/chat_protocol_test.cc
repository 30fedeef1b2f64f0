/*
 * Checks the chat wire format: the 17-byte short packets such as the hello, text packets whose
 * text is enciphered with the test key pair, the GBK conversion of texts, and file packets. Built
 * packets come back as blocks from the buffer pool. FromBlock copies each block into a vector and
 * frees it, so the fixture derives from PoolTest to have a pool in every test. Decode runs
 * DecodeTextPacket and splits its block into the record and the NUL-ended text that follows the
 * record.
 */
#include "chat/chat_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chat/gbk_text.h"
#include "chat/chat_test_keys.h"
#include "dorovor/ec_cipher.h"

namespace {

using Bytes = std::vector<uint8_t>;
using chat_test::TestKeys;

// Copies the block and returns it to the pool, so each block from a Build call must pass through
// here exactly once.
Bytes FromBlock(void* block, uint32_t size) {
  Bytes b(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
  qorBufferImpl::instance()->free(block);
  return b;
}

// Words on the wire are big-endian: PutU32At writes the top byte first, so 12 becomes 00 00 00 0C.
uint32_t U32At(const Bytes& b, size_t at) { return ChatReadU32(b.data() + at); }

void PutU32At(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes ShortPacket(uint8_t kind, uint32_t x, uint32_t y) {
  Bytes b(17);
  EXPECT_EQ(WriteShortPacket(kind, x, y, b.data(), b.size()), 17u);
  return b;
}

class ChatProtocol : public chat_test::PoolTest {
 protected:
  // Sender 7 and the colour are fixed. The length counts the NUL, so "a" gives 2. The first and
  // third flags with size 12 give bold and underline, as the round-trip test checks.
  Bytes TextPacket(const std::string& text, uint32_t target = kChatPublicRoom) {
    const ChatTextRecord header{7, target, ChatFormatWord(true, false, true, false, 12),
                                0x00336699, static_cast<uint32_t>(text.size() + 1)};
    uint32_t size = 0;
    void* block = BuildTextPacket(&header, text.c_str(), TestKeys(), &size);
    EXPECT_NE(block, nullptr);
    return block ? FromBlock(block, size) : Bytes{};
  }

  // The record and text a received packet decodes to; empty text and sender 0 when none.
  std::pair<ChatTextRecord, std::string> Decode(const Bytes& packet) {
    uint32_t size = 0;
    void* block = DecodeTextPacket(packet.data(), static_cast<uint32_t>(packet.size()),
                                   TestKeys(), &size);
    ChatTextRecord record{};
    if (!block) return {record, ""};
    const Bytes b = FromBlock(block, size);
    std::memcpy(&record, b.data(), sizeof record);
    EXPECT_EQ(size, sizeof record + record.length);
    EXPECT_EQ(b.back(), 0);
    return {record, std::string(reinterpret_cast<const char*>(b.data() + sizeof record))};
  }
};

// Byte 4 is the kind. Bytes 5 to 8 hold the length, which counts those four bytes and everything
// after them (12 = 17 - 5). The two words 7 and 120 (0x78) follow.
TEST_F(ChatProtocol, HelloPacketIsTheSeventeenBytesPeersExpect) {
  uint32_t size = 0;
  void* block = BuildHelloPacket(7, &size);
  const Bytes hello = FromBlock(block, size);
  const Bytes expected = {0x49, 0x57, 0x58, 0x59, 0x04, 0x00, 0x00, 0x00, 0x0C,
                          0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x78};
  EXPECT_EQ(hello, expected);
}

// The cases follow n = 80 for each started 16 bytes of L, the text length with its NUL. L = 17
// needs two blocks and so 160 bytes. The 5000-byte text is cut to 800 bytes, which is 50 blocks
// and 4000 bytes.
TEST_F(ChatProtocol, TextPacketSizesFollowTheCipherBlocks) {
  struct Case {
    std::string text;
    uint32_t n;
  } cases[] = {
      {"a", 80},                        // L = 2
      {std::string(15, 'x'), 80},       // L = 16
      {std::string(16, 'x'), 160},      // L = 17
      {std::string(312, 'x'), 1600},    // the window's longest text
      {std::string(5000, 'x'), 4000},   // cut to 799 bytes and its NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const Bytes p = TextPacket(c.text);
    // A text packet is a 29-byte head with n at byte 25, followed by the n enciphered bytes. The
    // length word again counts everything from byte 5 on.
    ASSERT_EQ(p.size(), 29 + c.n);
    EXPECT_EQ(U32At(p, 5), p.size() - 5);
    EXPECT_EQ(U32At(p, 25), c.n);
    EXPECT_LE(p.size(), kChatMaxPacket);
  }
  // For "a", L = 2 fits one block of 80 bytes, and adding the 29-byte head gives 109.
  EXPECT_EQ(TextPacket("a").size(), 109u);
}

TEST_F(ChatProtocol, TextRoundTripsWithItsFieldsAndKind) {
  // The wire holds 799 text bytes and the NUL; a longer text arrives cut there.
  const struct {
    std::string text, arrives;
  } cases[] = {
      {"a", "a"},
      {std::string(16, 'q'), std::string(16, 'q')},
      {"中文 and ASCII, 你好", "中文 and ASCII, 你好"},
      {std::string(313, 'z'), std::string(313, 'z')},
      {std::string(799, 'w'), std::string(799, 'w')},
      {std::string(800, 'v'), std::string(799, 'v')},
  };
  for (const auto& [text, arrives] : cases) {
    SCOPED_TRACE(text.substr(0, 20) + " " + std::to_string(text.size()));
    // The public room target makes a TEXT_ALL packet. Any other target, 0 included, makes a
    // TEXT_ONE packet.
    for (uint32_t target : {kChatPublicRoom, 0u, 42u}) {
      const Bytes p = TextPacket(text, target);
      EXPECT_EQ(p[4], target == kChatPublicRoom ? IMPK_TEXT_ALL : IMPK_TEXT_ONE);
      const auto [record, decoded] = Decode(p);
      EXPECT_EQ(decoded, arrives);
      EXPECT_EQ(record.sender, 7u);
      EXPECT_EQ(record.target, target);
      EXPECT_EQ(record.format, kChatBold | kChatUnderline | (12u << 16));
      EXPECT_EQ(record.colour, 0x00336699u);
    }
  }
}

TEST_F(ChatProtocol, TextsTravelInGbkCutOnACharacterBoundary) {
  // 400 two-byte characters are 800 bytes; with the NUL only 399 fit, never half of one.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "中";
  const Bytes p = TextPacket(text);
  Bytes plain(4000);
  size_t plain_len = plain.size();
  // Deciphering the packet's bytes directly shows the GBK form a peer receives, not the decoded
  // UTF-8.
  ASSERT_EQ(dorovor::EC_DecryptBuffer(TestKeys().private_key.data(), p.data() + 29,
                                      U32At(p, 25), plain.data(), &plain_len),
            0);
  const std::string wire(reinterpret_cast<const char*>(plain.data()));
  EXPECT_EQ(wire.size(), 798u);
  EXPECT_EQ(wire.substr(0, 2), "\xD6\xD0");  // 中 in GBK
  // Back in UTF-8, each of the 399 characters takes three bytes.
  EXPECT_EQ(Decode(p).second, text.substr(0, 399 * 3));

  // Two-byte characters lead with 0x81 to 0xFE; the euro sign is the single byte 0x80.
  const struct {
    const char* utf8;
    size_t room;
    const char* gbk;
  } cuts[] = {{"丂丂", 3, "\x81\x40"}, {"\xEF\xA8\x8C\xEF\xA8\x8C", 3, "\xFE\x40"}, {"€€€", 1, "\x80"}};
  // With room 3, only one two-byte character fits, whichever end of the lead-byte range it starts
  // at. 0x80 takes a single byte, so room 1 holds it.
  for (const auto& c : cuts) EXPECT_EQ(Utf8ToGbk(c.utf8, c.room), c.gbk) << c.utf8;
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z", 100), "a?z");  // no GBK form: '?'
  EXPECT_EQ(GbkToUtf8("a\xFFz"), "a\xEF\xBF\xBDz");       // no GBK character: U+FFFD
}

// Each broken copy changes one thing in a good packet. These are: the first magic byte; a short
// packet cut to 16 bytes with a matching length of 11; a text packet cut to 28 bytes, one short of
// its head, again with a matching length; n set one past the cipher bytes present; and a length
// one more than the packet holds.
TEST_F(ChatProtocol, DecodeIgnoresWhatItCannotReadSafely) {
  const Bytes text = TextPacket("hello");
  Bytes bad_magic = text;
  bad_magic[0] = 'J';
  Bytes short_id = ShortPacket(1, 5, 6);
  short_id.resize(16);
  PutU32At(&short_id, 5, 11);
  Bytes short_text = text;
  short_text.resize(28);
  PutU32At(&short_text, 5, 23);
  Bytes n_too_big = text;
  PutU32At(&n_too_big, 25, U32At(text, 25) + 1);
  Bytes length_wrong = text;
  PutU32At(&length_wrong, 5, U32At(text, 5) + 1);

  struct Case {
    const char* what;
    Bytes packet;
    uint32_t kind;
  } cases[] = {
      {"bad magic", bad_magic, 0},        {"id of 16 bytes", short_id, 0},
      {"text of 28 bytes", short_text, 0}, {"n beyond the packet", n_too_big, 0},
      {"length not the size", length_wrong, 0}, {"a good text", text, IMPK_TEXT_ALL},
      {"an unknown kind", ShortPacket(9, 1, 2), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Null x and y outputs are allowed. An unknown kind is still reported, while a packet that
    // fails any check gives 0.
    EXPECT_EQ(DecodePacketKind(c.packet.data(), static_cast<uint32_t>(c.packet.size()), nullptr,
                               nullptr),
              c.kind);
    if (c.kind == 0) {
      EXPECT_EQ(Decode(c.packet).first.sender, 0u);
    }
  }
  uint32_t x = 0, y = 0;
  const Bytes version = ShortPacket(IMPK_VERSION, 3, 121);
  // A short packet hands its two words out through x and y.
  EXPECT_EQ(DecodePacketKind(version.data(), 17, &x, &y), IMPK_VERSION);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 121u);
}

TEST_F(ChatProtocol, ATextThatDoesNotDecipherIsDropped) {
  Bytes p = TextPacket("hello");
  // With a flipped cipher byte the text does not decipher, so Decode gets no block and returns
  // empty text and sender 0.
  p[29] ^= 0x01;  // C1 leaves the curve
  EXPECT_EQ(Decode(p).second, "");
  EXPECT_EQ(Decode(p).first.sender, 0u);
}

TEST_F(ChatProtocol, ADecipheredTextWithoutItsNulIsEndedAnyway) {
  // A peer that enciphers 16 letters and no NUL: the record still ends in one.
  const uint8_t letters[16] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
                               'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
  // "x" and the 16 letters each fill one block, so the 80 new cipher bytes replace the old ones
  // and the head stays valid.
  Bytes p = TextPacket("x");
  size_t n = 80;
  ASSERT_EQ(dorovor::EC_EncryptBuffer(TestKeys().public_key.data(), letters, 16, p.data() + 29,
                                      &n),
            0);
  const auto [record, text] = Decode(p);
  EXPECT_EQ(text, std::string(16, 'A'));
  // The length counts the NUL the decoder adds after the 16 letters.
  EXPECT_EQ(record.length, 17u);
}

TEST_F(ChatProtocol, FilePacketsCarryTheirFieldsAndSwappedBytes) {
  const Bytes name = {'a', '.', 't', 'x', 't'};
  ChatFileNotice fields{3, 0, IMPK_FILE_BEG, 0, 5, 4056};
  uint32_t size = 0;
  void* block = BuildFilePacket(fields, name.data(), &size);
  const Bytes beg = FromBlock(block, size);
  // Byte 4 is the packet kind, and the length 29 is 34 - 5. Sender 3 sits at byte 9, the total
  // 4056 (0x0FD8) at byte 21, and the name length 5 at byte 25.
  const Bytes expected_head = {0x49, 0x57, 0x58, 0x59, 0x80, 0, 0, 0, 29, 0, 0, 0, 3, 0, 0, 0, 0,
                               0,    0,    0,    0,    0,    0, 0x0F, 0xD8, 0, 0, 0, 5};
  ASSERT_EQ(beg.size(), 34u);
  EXPECT_EQ(Bytes(beg.begin(), beg.begin() + 29), expected_head);
  // Each name byte travels with its two nibbles swapped, the same swap the data check below
  // expects, so '.' (0x2E) arrives as 0xE2.
  EXPECT_EQ(Bytes(beg.begin() + 29, beg.end()), (Bytes{0x16, 0xE2, 0x47, 0x87, 0x47}));

  Bytes piece(4056);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7);
  fields = {3, 0, IMPK_FILE_DATA, 8192, 4056, 20000};
  block = BuildFilePacket(fields, piece.data(), &size);
  const Bytes data = FromBlock(block, size);
  // The 29-byte head plus the 4056-byte piece gives 4085.
  EXPECT_EQ(data.size(), 4085u);
  ChatFilePacket read;
  ASSERT_TRUE(ReadFilePacket(data.data(), static_cast<uint32_t>(data.size()), &read));
  EXPECT_EQ(read.fields.kind, IMPK_FILE_DATA);
  EXPECT_EQ(read.fields.offset, 8192u);
  EXPECT_EQ(read.fields.total, 20000u);
  EXPECT_EQ(read.fields.n, 4056u);
  // ReadFilePacket hands the bytes back as they were on the wire, still swapped.
  for (size_t i = 0; i < piece.size(); ++i)
    ASSERT_EQ(read.bytes[i], static_cast<uint8_t>((piece[i] >> 4) | (piece[i] << 4))) << i;

  // A head of 29 plus this n is kChatMaxPacket + 1, so the build refuses it and returns null.
  fields.n = kChatMaxPacket - 28;  // one byte more than a packet holds
  Bytes big(fields.n);
  EXPECT_EQ(BuildFilePacket(fields, big.data(), &size), nullptr);
}

}  // namespace
