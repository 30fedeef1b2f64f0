/*
 * Checks the multiword arithmetic routines against GMP, converting operands with the oracle's
 * from_words and to_words, with word 0 the least significant (so {5, 0, 0x80000000u, 0} has bit 2
 * set and a bit length of 96). Operands come from a generator with a fixed seed, so every run sees
 * the same values. Division, gcd and inversion take scratch from a stack context over a 64 KiB
 * area, and the tests check that ctx_.used is back to zero after each call, so these routines must
 * give back all scratch they take, on failure too.
 */
#include "dorovor/ec_bignum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dorovor/ec_oracle.h"

namespace dorovor {
namespace {

using ec_oracle::from_words;
using ec_oracle::to_words;
using Words = std::vector<uint32_t>;

// Each test gets a fresh fixture, so the context, its area and the generator start over for every
// test.
class EcBignum : public ::testing::Test {
 protected:
  // stk_init must run before any routine that takes &ctx_ is called.
  void SetUp() override { stk_init(&ctx_, area_.data(), static_cast<uint32_t>(area_.size())); }

  // Random number of n words with a random number of significant bits, so that short
  // operands, long ones and runs of all-ones words all turn up.
  Words random_words(int n) {
    Words w(static_cast<size_t>(n));
    // One time in four every word starts as all ones, so carries and borrows run through the whole
    // length.
    const int kind = static_cast<int>(rng_() % 4);
    for (auto& x : w) x = kind == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng_());
    // bits runs from 1 to 32n.
    const int bits = static_cast<int>(rng_() % (32 * n)) + 1;
    // A negative count shifts right, as ShiftsMatchGmp checks, so only the top `bits` bits
    // survive: with n = 2 and bits = 40 the shift is 24 and the value is below 2^40.
    bn_shift(w.data(), w.data(), n, -(32 * n - bits));
    return w;
  }

  // A fixed seed makes a failing iteration repeat on every run.
  std::mt19937_64 rng_{12345};
  std::vector<uint8_t> area_ = std::vector<uint8_t>(1 << 16);
  StkContext ctx_;
};

TEST_F(EcBignum, AddSubMulMatchGmp) {
  for (int iter = 0; iter < 500; ++iter) {
    // n runs from 1 to 8 words.
    const int n = 1 + static_cast<int>(rng_() % 8);
    Words a = random_words(n), b = random_words(n), r(static_cast<size_t>(n));
    const mpz_class A = from_words(a.data(), n), B = from_words(b.data(), n);
    const mpz_class wrap = mpz_class(1) << (32 * n);

    // The carry word stands for 2^(32n), the part of A + B that does not fit in n words.
    uint32_t carry = bn_add(r.data(), a.data(), b.data(), n);
    EXPECT_EQ(from_words(r.data(), n) + mpz_class(carry) * wrap, A + B);
    // A borrow of 1 means A < B and r holds A - B + 2^(32n).
    uint32_t borrow = bn_sub(r.data(), a.data(), b.data(), n);
    EXPECT_EQ(from_words(r.data(), n) - mpz_class(borrow) * wrap, A - B);
    EXPECT_EQ(bn_compare(a.data(), b.data(), n), A > B ? 1 : (A < B ? -1 : 0));

    Words c = random_words(n);
    const mpz_class C = from_words(c.data(), n);
    const mpz_class s = A + B - C;
    // bn_compare_sum gives the sign of a + b - c without forming the sum.
    EXPECT_EQ(bn_compare_sum(a.data(), b.data(), c.data(), n), s > 0 ? 1 : (s < 0 ? -1 : 0));
    // The returned top is signed: 1 when A + B - C reaches 2^(32n), -1 when it is negative, so r +
    // top times 2^(32n) equals s exactly.
    const int top = bn_add_sub(r.data(), a.data(), b.data(), c.data(), n);
    EXPECT_EQ(from_words(r.data(), n) + mpz_class(top) * wrap, s);

    const int m = 1 + static_cast<int>(rng_() % 8);
    Words d = random_words(m), prod(static_cast<size_t>(n + m));
    // The product of an n-word and an m-word number always fits in n + m words, so nothing is
    // returned.
    bn_mul(prod.data(), a.data(), n, d.data(), m);
    EXPECT_EQ(from_words(prod.data(), n + m), A * from_words(d.data(), m));

    const uint32_t w = static_cast<uint32_t>(rng_());
    Words acc = b;
    // A times w is added into acc in place, and the word that falls off the top is returned.
    const uint32_t out = bn_mul_acc(acc.data(), a.data(), n, w);
    EXPECT_EQ(from_words(acc.data(), n) + mpz_class(out) * wrap, B + A * w);
    Words dif = b;
    // The in-place subtraction returns the borrow word, so dif - bw times 2^(32n) equals B - A w.
    const uint32_t bw = bn_mul_sub(dif.data(), a.data(), n, w);
    EXPECT_EQ(from_words(dif.data(), n) - mpz_class(bw) * wrap, B - A * w);
  }
}

TEST_F(EcBignum, ShiftsMatchGmp) {
  for (int iter = 0; iter < 300; ++iter) {
    const int n = 1 + static_cast<int>(rng_() % 6);
    Words a = random_words(n), r(static_cast<size_t>(n));
    const mpz_class A = from_words(a.data(), n);
    const mpz_class mask = (mpz_class(1) << (32 * n)) - 1;
    // bits runs from -(16n + 20) to 16n + 19, so shifts past the full width in either direction
    // are tried; for n = 1 that is -36 to 35.
    const int bits = static_cast<int>(rng_() % (32 * n + 40)) - (16 * n + 20);
    bn_shift(r.data(), a.data(), n, bits);
    // Left shifts drop what passes the n words; right shifts round down.
    const mpz_class want = bits >= 0 ? mpz_class((A << bits) & mask) : mpz_class(A >> -bits);
    EXPECT_EQ(from_words(r.data(), n), want) << bits;

    // s runs from -32 to 32.
    const int s = static_cast<int>(rng_() % 65) - 32;
    // For s >= 0 the returned word holds the bits shifted out above the top word.
    const uint32_t out = bn_shift_small(r.data(), a.data(), n, s);
    if (s >= 0) {
      const mpz_class full = A << s;
      EXPECT_EQ(from_words(r.data(), n), mpz_class(full & mask));
      EXPECT_EQ(mpz_class(out), mpz_class(full >> (32 * n)));
    } else {
      EXPECT_EQ(from_words(r.data(), n), mpz_class(A >> -s));
    }
  }
}

TEST_F(EcBignum, DivideMatchesGmp) {
  for (int iter = 0; iter < 1000; ++iter) {
    const int an = 1 + static_cast<int>(rng_() % 12);
    // The divisor is never longer than the dividend.
    const int bn = 1 + static_cast<int>(rng_() % an);
    Words a = random_words(an), b = random_words(bn);
    // A zero divisor is replaced by 1 here; division by zero is checked apart at the end.
    if (bn_is_zero(b.data(), bn)) b[0] = 1;
    // The quotient gets an - bn + 1 words and the remainder bn.
    Words q(static_cast<size_t>(an - bn + 1)), r(static_cast<size_t>(bn));
    const mpz_class A = from_words(a.data(), an), B = from_words(b.data(), bn);
    // B may have leading zero words, so A / B can need more than an - bn + 1 words; bn_divide must
    // return false exactly then.
    const bool fits = mpz_class(A / B) < (mpz_class(1) << (32 * (an - bn + 1)));
    ASSERT_EQ(bn_divide(q.data(), r.data(), a.data(), an, b.data(), bn, &ctx_), fits);
    // Scratch must be released whether the division succeeded or not.
    EXPECT_EQ(ctx_.used, 0u);
    if (!fits) continue;
    EXPECT_EQ(from_words(q.data(), an - bn + 1), mpz_class(A / B));
    EXPECT_EQ(from_words(r.data(), bn), mpz_class(A % B));
  }
  // A quotient estimate that needs the add-back step (Knuth's classic case in base 2^32).
  const Words a = {0, 0, 0x80000000u, 0x7FFFFFFFu}, b = {1, 0, 0x80000000u};
  Words q(2), r(3);
  ASSERT_TRUE(bn_divide(q.data(), r.data(), a.data(), 4, b.data(), 3, &ctx_));
  const mpz_class A = from_words(a.data(), 4), B = from_words(b.data(), 3);
  EXPECT_EQ(from_words(q.data(), 2), mpz_class(A / B));
  EXPECT_EQ(from_words(r.data(), 3), mpz_class(A % B));

  const Words zero = {0, 0};
  // A divisor of zero is refused.
  EXPECT_FALSE(bn_divide(q.data(), r.data(), a.data(), 4, zero.data(), 2, &ctx_));
}

TEST_F(EcBignum, DivisionByWordAndWordInverse) {
  for (int iter = 0; iter < 200; ++iter) {
    const int n = 1 + static_cast<int>(rng_() % 8);
    Words a = random_words(n), q(static_cast<size_t>(n));
    // Setting the low bit makes w odd and nonzero, as only odd words have an inverse modulo 2^32.
    const uint32_t w = static_cast<uint32_t>(rng_()) | 1u;
    const uint32_t rem = bn_div_word(q.data(), a.data(), n, w);
    const mpz_class A = from_words(a.data(), n);
    EXPECT_EQ(from_words(q.data(), n), mpz_class(A / w));
    EXPECT_EQ(mpz_class(rem), mpz_class(A % w));
    // Unsigned multiplication wraps modulo 2^32, so this checks that word_inverse(w) is the
    // inverse of w modulo 2^32.
    EXPECT_EQ(w * word_inverse(w), 1u);
  }
}

TEST_F(EcBignum, InverseAndGcdMatchGmp) {
  for (int iter = 0; iter < 300; ++iter) {
    const int n = 1 + static_cast<int>(rng_() % 6);
    Words m = random_words(n), x = random_words(n), g(static_cast<size_t>(n)),
          u(static_cast<size_t>(n));
    // A modulus below 2 has only zero high words, so setting its low word gives M = 7.
    if (bn_compare_word(m.data(), n, 2) < 0) m[0] = 7;
    const mpz_class M = from_words(m.data(), n);
    // x is reduced below M and written back, so every operand obeys x < m.
    const mpz_class X = from_words(x.data(), n) % M;
    x = to_words(X, n);
    // The gcd comes back with a cofactor u below M such that X u is congruent to the gcd modulo M.
    ASSERT_TRUE(bn_ext_gcd(g.data(), u.data(), x.data(), m.data(), n, &ctx_));
    mpz_class G;
    mpz_gcd(G.get_mpz_t(), X.get_mpz_t(), M.get_mpz_t());
    EXPECT_EQ(from_words(g.data(), n), G);
    const mpz_class U = from_words(u.data(), n);
    EXPECT_LT(U, M);
    EXPECT_EQ(mpz_class((X * U) % M), mpz_class(G % M));

    Words r(static_cast<size_t>(n));
    const bool ok = Kprime_inverter1(r.data(), x.data(), m.data(), n, &ctx_);
    // Kprime_inverter1 is expected to succeed exactly when X is nonzero and coprime to M.
    EXPECT_EQ(ok, X != 0 && G == 1);
    if (ok) {
      EXPECT_EQ(mpz_class((X * from_words(r.data(), n)) % M), mpz_class(1));
    }
    EXPECT_EQ(ctx_.used, 0u);
  }
  // Shapes that stress the leading-bits steps: consecutive Fibonacci numbers (every quotient 1),
  // a tiny x under a large m (one huge quotient), and neighbours of m.
  mpz_class f0 = 1, f1 = 1;
  // The loop stops once f1 reaches 190 bits, so both numbers fit in six words.
  while (mpz_sizeinbase(f1.get_mpz_t(), 2) < 190) {
    mpz_class t = f0 + f1;
    f0 = f1;
    f1 = t;
  }
  // 2^191 - 19 has 191 bits and fits the six words used below.
  const mpz_class big_m = (mpz_class(1) << 191) - 19;
  const std::pair<mpz_class, mpz_class> shapes[] = {
      {f0, f1}, {3, big_m}, {big_m - 1, big_m}, {big_m - 2, big_m}, {(big_m - 1) / 2, big_m},
      {mpz_class(1) << 150, big_m}};
  for (const auto& [X, M] : shapes) {
    const int n = 6;
    const Words x = to_words(X, n), m = to_words(M, n);
    Words r(static_cast<size_t>(n));
    mpz_class G;
    mpz_gcd(G.get_mpz_t(), X.get_mpz_t(), M.get_mpz_t());
    // Success is expected exactly for the pairs with a gcd of 1.
    ASSERT_EQ(Kprime_inverter1(r.data(), x.data(), m.data(), n, &ctx_), G == 1) << X;
    if (G == 1) {
      EXPECT_EQ(mpz_class((X * from_words(r.data(), n)) % M), mpz_class(1)) << X;
    }
  }
  // Out of range operands are refused.
  const Words m = {11}, eleven = {11}, zero = {0};
  Words r(1);
  EXPECT_FALSE(Kprime_inverter1(r.data(), eleven.data(), m.data(), 1, &ctx_));
  EXPECT_FALSE(Kprime_inverter1(r.data(), zero.data(), m.data(), 1, &ctx_));
}

TEST_F(EcBignum, SizesAndMixedLengths) {
  const Words a = {5, 0, 0x80000000u, 0};
  // Word 3 is zero, so the length stops at the highest nonzero word, word 2.
  EXPECT_EQ(bn_word_length(a.data(), 4), 3);
  // The top set bit is bit 31 of word 2, bit 95, so the length is 96.
  EXPECT_EQ(bn_bit_length(a.data(), 4), 96);
  EXPECT_TRUE(bn_test_bit(a.data(), 4, 95));
  EXPECT_TRUE(bn_test_bit(a.data(), 4, 2));
  EXPECT_FALSE(bn_test_bit(a.data(), 4, 1));
  const Words small = {6};
  // Operands of different lengths compare by value: a is far above 6.
  EXPECT_EQ(bn_compare_mixed(a.data(), 4, small.data(), 1), 1);
  EXPECT_EQ(bn_compare_word(small.data(), 1, 6), 0);

  Words r(4);
  EXPECT_TRUE(bn_sub_mixed(r.data(), a.data(), 4, small.data(), 1, false));
  EXPECT_EQ(from_words(r.data(), 4), from_words(a.data(), 4) - 6);
  const Words tiny = {1, 0};
  Words r2(2);
  // 1 - 6 is negative, which is refused when the last argument is false.
  EXPECT_FALSE(bn_sub_mixed(r2.data(), tiny.data(), 2, small.data(), 1, false));
  // With the last argument true the result wraps modulo 2^64: 1 - 6 + 2^64 has low word 0xFFFFFFFB
  // and high word 0xFFFFFFFF.
  EXPECT_TRUE(bn_sub_mixed(r2.data(), tiny.data(), 2, small.data(), 1, true));
  EXPECT_EQ(r2, (Words{0xFFFFFFFBu, 0xFFFFFFFFu}));
}

}  // namespace
}  // namespace dorovor
