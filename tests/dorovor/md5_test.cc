/*
 * Checks the MD5 functions against known digests, and checks that feeding the input in pieces
 * gives the same digest as a single call. Digests are compared as 32-character lowercase hex
 * strings.
 */
#include "dorovor/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const uint8_t* d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  // Each byte gives two digits, high nibble first.
  for (int i = 0; i < 16; ++i) s += {k[d[i] >> 4], k[d[i] & 15]};
  return s;
}

// The test suite of RFC 1321, appendix A.5.
TEST(MD5, MatchesTheReferenceSuite) {
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    MD5Digest(c.input.data(), c.input.size(), d);
    EXPECT_EQ(Hex(d), c.digest) << c.input;
  }
}

TEST(MD5, PiecewiseUpdatesEqualOneUpdate) {
  std::string data(1000, '\0');
  // i·7 truncated to a byte, so the data is not one repeated value.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  uint8_t whole[16];
  MD5Digest(data.data(), data.size(), whole);
  // Piece sizes sit around the 64-byte block, so pieces fill a block partly, exactly, and past its
  // end.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    MD5Context ctx;
    MD5Init(&ctx);
    for (size_t at = 0; at < data.size(); at += step)
      MD5Update(&ctx, data.data() + at, std::min(step, data.size() - at));
    // MD5Final leaves the result in ctx.digest.
    MD5Final(&ctx);
    EXPECT_EQ(Hex(ctx.digest), Hex(whole)) << step;
  }
}

}  // namespace
