/*
 * Tests the block cipher on the curve, in which each 16-byte plaintext block becomes an 80-byte
 * block holding two points, C1 and C2, each as a 20-byte x and a 20-byte y. Buffers are cut into
 * 16-byte blocks, with the last one padded with zeros, and the length arguments pass in the room
 * available and pass out the bytes written. The fixture draws a key pair from the GMP oracle (a
 * 20-byte private key, a 40-byte public point), and the tests compare blocks with ones the oracle
 * builds, check the codes for null arguments, short room, unusable keys and damaged blocks, and
 * check what a failing buffer leaves behind.
 */
#include "dorovor/ec_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "dorovor/ec_oracle.h"

namespace dorovor {
namespace {

using Bytes = std::vector<uint8_t>;
using ec_oracle::from_bytes;
using ec_oracle::to_bytes;

class EcCipher : public ::testing::Test {
 protected:
  // Bytes come from the fixture's seeded generator, so every run sees the same data.
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }

  // C1 and C2 of a cipher block as GMP points.
  ec_oracle::Point block_point(const uint8_t* p) const {
    // The first 20 bytes are x and the next 20 y; C1 starts at offset 0 and C2 at offset 40.
    return std::make_pair(from_bytes(p, 20), from_bytes(p + 20, 20));
  }

  std::mt19937_64 rng_{99};
  ec_oracle::Params c_;
  // Members are built in declaration order, so rng_ must stay above keys_, which draws from it.
  ec_oracle::KeyPair keys_ = ec_oracle::make_key_pair(rng_);
};

TEST_F(EcCipher, BuffersOfEveryLengthRoundTrip) {
  // Lengths from 0 to 64 cover the empty buffer, partial blocks and whole ones.
  for (size_t len = 0; len <= 64; ++len) {
    SCOPED_TRACE(len);
    const Bytes data = random_bytes(len);
    // Blocks round up: 17 bytes give 2, 0 bytes give 0.
    const size_t blocks = (len + 15) / 16;
    // Seven spare bytes show that only blocks times 80 are reported, not the room given.
    Bytes cipher(blocks * 80 + 7, 0xEE);
    size_t cipher_len = cipher.size();
    ASSERT_EQ(EC_EncryptBuffer(keys_.public_key.data(), data.data(), len, cipher.data(),
                               &cipher_len),
              kEcOk);
    ASSERT_EQ(cipher_len, blocks * 80);
    Bytes plain(blocks * 16, 0xEE);
    size_t plain_len = plain.size();
    ASSERT_EQ(EC_DecryptBuffer(keys_.private_key.data(), cipher.data(), cipher_len, plain.data(),
                               &plain_len),
              kEcOk);
    ASSERT_EQ(plain_len, blocks * 16);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));
    // Bytes past the input in the last block come back as zeros.
    for (size_t i = len; i < plain_len; ++i) EXPECT_EQ(plain[i], 0) << "padding at " << i;
  }
}

TEST_F(EcCipher, BlockFormatAgreesWithAnIndependentCurve) {
  // Our cipher block, deciphered with GMP: M = C2 - d C1, plain text in the low 16 bytes of M.x.
  const Bytes plain = random_bytes(16);
  std::array<uint8_t, 80> block{};
  ASSERT_EQ(EC_EncryptBlock(keys_.public_key.data(), plain.data(), block.data()), kEcOk);
  const auto C1 = block_point(block.data()), C2 = block_point(block.data() + 40);
  // M = C2 - d C1 undoes the masking by the shared point, recovering the embedded point.
  const auto M = ec_oracle::add(c_, C2, ec_oracle::negate(c_, ec_oracle::mul(c_, keys_.d, C1)));
  ASSERT_TRUE(M.has_value());
  uint8_t mx[20];
  to_bytes(M->first, mx, 20);
  EXPECT_EQ(0, std::memcmp(mx, plain.data(), 16));
  // The bits of x above the low 128 hold the counter, which must stay below 100.
  EXPECT_LT(M->first >> 128, 100);  // the embedding counter
  // M must lie on the curve: y^2 = x^3 + a x + b modulo p.
  EXPECT_EQ(ec_oracle::mod(M->second * M->second, c_.p),
            ec_oracle::mod(M->first * M->first * M->first + c_.a * M->first + c_.b, c_.p));

  // A block made by GMP with a chosen k and embedding counter deciphers with ours.
  const mpz_class k = ec_oracle::random_below(rng_, c_.p - 1) + 1;
  const auto P = block_point(keys_.public_key.data());
  mpz_class x = from_bytes(plain.data(), 16), rhs;
  // Tries x, x + 2^128, x + 2^(129), and so on, until x^3 + a x + b is a square or zero modulo p,
  // keeping the plaintext in the low 16 bytes.
  for (;; x += mpz_class(1) << 128) {
    rhs = ec_oracle::mod(x * x * x + c_.a * x + c_.b, c_.p);
    if (mpz_legendre(rhs.get_mpz_t(), c_.p.get_mpz_t()) >= 0) break;
  }
  mpz_class y;
  // The power (p + 1) / 4 is a square root only when p is 3 modulo 4.
  const mpz_class e = (c_.p + 1) / 4;
  mpz_powm(y.get_mpz_t(), rhs.get_mpz_t(), e.get_mpz_t(), c_.p.get_mpz_t());
  // D1 = k G and D2 = k P + (x, y), the same pair of points that EC_DecryptBlock undoes.
  const auto D1 = ec_oracle::mul(c_, k, ec_oracle::generator(c_));
  const auto D2 = ec_oracle::add(c_, ec_oracle::mul(c_, k, P), std::make_pair(x, y));
  // The oracle's points are written in the same layout that block_point reads.
  to_bytes(D1->first, block.data(), 20);
  to_bytes(D1->second, block.data() + 20, 20);
  to_bytes(D2->first, block.data() + 40, 20);
  to_bytes(D2->second, block.data() + 60, 20);
  std::array<uint8_t, 16> out{};
  ASSERT_EQ(EC_DecryptBlock(keys_.private_key.data(), block.data(), out.data()), kEcOk);
  EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), 16));
}

TEST_F(EcCipher, EncipheringTwiceGivesDifferentBlocks) {
  // Enciphering the same plaintext twice must give different blocks, as each call draws its own k.
  const Bytes plain(16, 0);
  std::array<uint8_t, 80> a{}, b{};
  ASSERT_EQ(EC_EncryptBlock(keys_.public_key.data(), plain.data(), a.data()), kEcOk);
  ASSERT_EQ(EC_EncryptBlock(keys_.public_key.data(), plain.data(), b.data()), kEcOk);
  EXPECT_NE(a, b);
}

TEST_F(EcCipher, UnusableKeysAndBlocksFail) {
  const Bytes plain = random_bytes(16);
  std::array<uint8_t, 80> block{};
  std::array<uint8_t, 16> out{};
  struct Case {
    const char* name;
    std::array<uint8_t, 40> key;
  };
  std::array<uint8_t, 40> off = keys_.public_key;
  // Flipping one bit of x moves the public point off the curve.
  off[0] ^= 1;
  std::array<uint8_t, 40> unreduced = keys_.public_key;  // x + p: the same x modulo p
  to_bytes(from_bytes(unreduced.data(), 20) + c_.p, unreduced.data(), 20);
  // x + p fits in 20 bytes only when x < 2^160 - p; otherwise the third case reuses the off-curve
  // key so that the table keeps three entries.
  const bool fits = from_bytes(keys_.public_key.data(), 20) + c_.p < (mpz_class(1) << 160);
  const Case cases[] = {
      {"off the curve", off},
      {"neutral point", {}},
      {"unreduced coordinate", fits ? unreduced : off},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Every one of these keys must be refused with kEcFailure.
    EXPECT_EQ(EC_EncryptBlock(k.key.data(), plain.data(), block.data()), kEcFailure);
  }

  ASSERT_EQ(EC_EncryptBlock(keys_.public_key.data(), plain.data(), block.data()), kEcOk);
  std::array<uint8_t, 80> bad = block;
  bad[25] ^= 0x40;  // C1.y
  EXPECT_EQ(EC_DecryptBlock(keys_.private_key.data(), bad.data(), out.data()), kEcFailure);

  // A buffer stops at its first bad block, keeping the blocks before it.
  Bytes three(240);
  // Three copies of a good block, with byte 3 of the second (in its C1.x) flipped.
  for (int i = 0; i < 3; ++i) std::memcpy(three.data() + 80 * i, block.data(), 80);
  three[80 + 3] ^= 0x01;
  Bytes plain_out(48);
  size_t len = plain_out.size();
  EXPECT_EQ(EC_DecryptBuffer(keys_.private_key.data(), three.data(), three.size(),
                             plain_out.data(), &len),
            kEcFailure);
  // The length reports the 16 bytes of the first block, and those bytes hold the plaintext.
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(0, std::memcmp(plain_out.data(), plain.data(), 16));
}

TEST_F(EcCipher, AKeyPairIsCheckedAgainstTheGenerator) {
  // A second pair from the same generator, valid on its own but not matching keys_.
  const ec_oracle::KeyPair other = ec_oracle::make_key_pair(rng_);
  std::array<uint8_t, 40> off = keys_.public_key;
  // Byte 39 is the last byte of the public y.
  off[39] ^= 1;
  std::array<uint8_t, 40> beyond_p{};
  // x is set to p and y left zero, a coordinate not reduced modulo p.
  to_bytes(c_.p, beyond_p.data(), 20);
  std::array<uint8_t, 20> d_plus_one = keys_.private_key;
  // d + 1 is written back into 20 bytes with any carry.
  to_bytes(from_bytes(d_plus_one.data(), 20) + 1, d_plus_one.data(), 20);
  struct Case {
    const char* what;
    std::array<uint8_t, 20> private_key;
    std::array<uint8_t, 40> public_key;
    int expected;
  } cases[] = {
      {"a pair", keys_.private_key, keys_.public_key, kEcOk},
      {"another pair", other.private_key, other.public_key, kEcOk},
      {"a public key off the curve", keys_.private_key, off, kEcPublicOffCurve},
      {"the neutral point", keys_.private_key, {}, kEcPublicOffCurve},
      {"a coordinate of p", keys_.private_key, beyond_p, kEcPublicOffCurve},
      {"the public key of another pair", keys_.private_key, other.public_key, kEcKeysUnpaired},
      {"a private key one off", d_plus_one, keys_.public_key, kEcKeysUnpaired},
      {"a private key of zero", {}, keys_.public_key, kEcKeysUnpaired},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Off-curve public keys are reported as kEcPublicOffCurve, ahead of the pairing check, and a
    // public key that is not d G as kEcKeysUnpaired.
    EXPECT_EQ(EC_CheckKeyPair(k.private_key.data(), k.public_key.data()), k.expected);
  }
}

TEST_F(EcCipher, NullArgumentsAndOutputRoom) {
  const uint8_t* pub = keys_.public_key.data();
  const uint8_t* priv = keys_.private_key.data();
  const Bytes data = random_bytes(17);
  std::array<uint8_t, 80> block{};
  std::array<uint8_t, 16> out{};
  EXPECT_EQ(EC_EncryptBlock(nullptr, data.data(), block.data()), kEcNullArgument);
  EXPECT_EQ(EC_EncryptBlock(pub, nullptr, block.data()), kEcNullArgument);
  EXPECT_EQ(EC_DecryptBlock(priv, block.data(), nullptr), kEcNullArgument);
  // pk_encrypt refuses a null work context.
  EXPECT_EQ(pk_encrypt(nullptr, pub, data.data(), block.data()), kEcNullArgument);
  size_t len = 0;
  EXPECT_EQ(EC_EncryptBuffer(pub, data.data(), 17, block.data(), nullptr), kEcNullArgument);
  EXPECT_EQ(EC_DecryptBuffer(nullptr, data.data(), 17, out.data(), &len), kEcNullArgument);

  // 17 bytes need two cipher blocks: 159 bytes of room is refused and nothing changes.
  Bytes cipher(160, 0xAB);
  len = 159;
  EXPECT_EQ(EC_EncryptBuffer(pub, data.data(), 17, cipher.data(), &len), kEcNoRoom);
  // A refusal leaves both the length and the output bytes as they were.
  EXPECT_EQ(len, 159u);
  EXPECT_EQ(cipher, Bytes(160, 0xAB));
  len = 160;
  ASSERT_EQ(EC_EncryptBuffer(pub, data.data(), 17, cipher.data(), &len), kEcOk);
  EXPECT_EQ(len, 160u);

  Bytes plain(32);
  // Two blocks decipher to 32 bytes, so 31 bytes of room is refused.
  len = 31;
  EXPECT_EQ(EC_DecryptBuffer(priv, cipher.data(), 160, plain.data(), &len), kEcNoRoom);
  len = 32;
  ASSERT_EQ(EC_DecryptBuffer(priv, cipher.data(), 160, plain.data(), &len), kEcOk);
  EXPECT_EQ(len, 32u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));

  // 81 bytes are two blocks, the second a single byte padded with zeros: (x, 0) is no
  // point of the curve, so it fails after the first block. The byte is set, as a random one
  // is 0 one time in 256, and (0, 0) is the point at infinity.
  cipher[80] = 0x5A;
  len = 31;
  // Room is checked before any block is deciphered: 81 bytes still need 32 bytes of output.
  EXPECT_EQ(EC_DecryptBuffer(priv, cipher.data(), 81, plain.data(), &len), kEcNoRoom);
  len = 32;
  EXPECT_EQ(EC_DecryptBuffer(priv, cipher.data(), 81, plain.data(), &len), kEcFailure);
  // The first block's 16 bytes stay written and counted.
  EXPECT_EQ(len, 16u);

  len = 0;
  // An empty input gives no blocks and a length of 0.
  EXPECT_EQ(EC_EncryptBuffer(pub, data.data(), 0, cipher.data(), &len), kEcOk);
  EXPECT_EQ(len, 0u);
  len = 5;
  // With no data both pointers may be null, and the length is reset from 5 to 0.
  EXPECT_EQ(EC_EncryptBuffer(pub, nullptr, 0, nullptr, &len), kEcOk);
  EXPECT_EQ(len, 0u);
}

}  // namespace
}  // namespace dorovor
