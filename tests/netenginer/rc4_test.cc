/*
 * Tests RC4 against known keystream and text vectors, and checks that one state continues its
 * keystream across calls of any length, including zero. It also checks that key bytes past 256 are
 * ignored and that setup refuses an empty key or a missing key or state. RC4_Init fills a
 * caller-provided state of kRc4StateSize bytes, and RC4_Crypt XORs keystream into the buffer in
 * place, advancing that state.
 */
#include "netenginer/rc4.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads two hex digits at a time; a trailing odd digit is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return out;
}

// Enciphering a buffer of zeros yields the raw keystream, because RC4 XORs it into the data.
std::vector<uint8_t> Keystream(const std::vector<uint8_t>& key, size_t n) {
  std::array<uint8_t, kRc4StateSize> state;
  EXPECT_EQ(RC4_Init(state.data(), static_cast<uint32_t>(key.size()), key.data()), 0);
  std::vector<uint8_t> out(n, 0);
  RC4_Crypt(state.data(), static_cast<uint32_t>(n), out.data());
  return out;
}

// RFC 6229 keystream vectors: (key, offset, 16 bytes).
TEST(RC4, MatchesPublishedKeystreams) {
  const struct {
    const char* key;
    size_t offset;
    const char* bytes;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {"0102030405060708", 1536, "8369e1a965610be887fbd0c79162aafb"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
      {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
      {"833222772a", 496, "1c7e2fc4639232fe297584b296996bc8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " @" + std::to_string(c.offset));
    // Generating offset+16 bytes and keeping the last 16 gives the keystream at that offset, for
    // example bytes 4096 to 4111.
    std::vector<uint8_t> ks = Keystream(FromHex(c.key), c.offset + 16);
    EXPECT_EQ(std::vector<uint8_t>(ks.begin() + c.offset, ks.end()), FromHex(c.bytes));
  }
}

TEST(RC4, EnciphersTextVectorsAndDeciphersBack) {
  const struct {
    std::string key, plain, cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, kRc4StateSize> state;
    std::vector<uint8_t> data(c.plain.begin(), c.plain.end());
    ASSERT_EQ(RC4_Init(state.data(), static_cast<uint32_t>(c.key.size()), c.key.data()), 0);
    RC4_Crypt(state.data(), static_cast<uint32_t>(data.size()), data.data());
    EXPECT_EQ(data, FromHex(c.cipher)) << c.key;
    // Re-initialising with the same key restarts the keystream, and applying it again restores the
    // plain text.
    ASSERT_EQ(RC4_Init(state.data(), static_cast<uint32_t>(c.key.size()), c.key.data()), 0);
    RC4_Crypt(state.data(), static_cast<uint32_t>(data.size()), data.data());
    EXPECT_EQ(std::string(data.begin(), data.end()), c.plain);
  }
}

TEST(RC4, ContinuesTheKeystreamAcrossCalls) {
  std::vector<uint8_t> key = FromHex("0102030405");
  std::vector<uint8_t> whole = Keystream(key, 300);
  std::array<uint8_t, kRc4StateSize> state;
  RC4_Init(state.data(), static_cast<uint32_t>(key.size()), key.data());
  std::vector<uint8_t> pieces(300, 0);
  // The pieces of 1, 0, 254 and 45 bytes add up to 300, and the last one crosses byte 256
  // mid-call, yet they must match one 300-byte call.
  RC4_Crypt(state.data(), 1, pieces.data());
  RC4_Crypt(state.data(), 0, pieces.data() + 1);
  RC4_Crypt(state.data(), 254, pieces.data() + 1);
  RC4_Crypt(state.data(), 45, pieces.data() + 255);
  EXPECT_EQ(pieces, whole);
}

TEST(RC4, OnlyTheFirst256KeyBytesCount) {
  std::vector<uint8_t> key(300);
  // Fills a 300-byte key; changing byte 256 must leave the keystream unchanged, which shows only
  // the first 256 bytes are used.
  for (size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(k * 7 + 3);
  std::vector<uint8_t> first(key.begin(), key.begin() + 256);
  EXPECT_EQ(Keystream(key, 64), Keystream(first, 64));
  key[256] ^= 0xFF;
  EXPECT_EQ(Keystream(key, 64), Keystream(first, 64));
}

TEST(RC4, RefusesAnEmptyOrMissingKey) {
  std::array<uint8_t, kRc4StateSize> state;
  state.fill(0x5A);
  const uint8_t key[1] = {1};
  // Each refusal returns 2, and the state keeps its 0x5A fill, so a refused setup writes nothing
  // into it.
  EXPECT_EQ(RC4_Init(state.data(), 0, key), 2);
  EXPECT_EQ(RC4_Init(state.data(), 1, nullptr), 2);
  EXPECT_EQ(RC4_Init(nullptr, 1, key), 2);
  for (uint8_t b : state) ASSERT_EQ(b, 0x5A);
}

}  // namespace
