/*
 * Checks the modular arithmetic of Modulus against GMP, using the ec_oracle helpers as the
 * reference. The fixture gives each test a scratch stack ctx_ for per-call temporaries and a
 * larger arena_ that modulus_create draws from. It also keeps every modulus it makes, and that
 * modulus's word array, alive until the test ends. Expected values are computed with mpz_class,
 * often in internal form x·R mod p with R = 2^shift_bits, and library results are read back
 * through big. Several tests end by checking that ctx_.used is zero again, which shows every call
 * returned the scratch it took.
 */
#include "dorovor/ec_modulus.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_cipher.h"
#include "dorovor/ec_field.h"
#include "dorovor/ec_oracle.h"
#include "dorovor/ec_random.h"

namespace dorovor {
namespace {

using ec_oracle::from_words;
using ec_oracle::to_words;
using Words = std::vector<uint32_t>;

class EcModulus : public ::testing::Test {
 protected:
  // SetUp runs before each test, so every test starts with both stacks empty; ctx_ holds 64 KiB
  // and arena_ holds 256 KiB.
  void SetUp() override {
    stk_init(&ctx_, area_.data(), static_cast<uint32_t>(area_.size()));
    stk_init(&arena_, arena_area_.data(), static_cast<uint32_t>(arena_area_.size()));
  }

  // A Montgomery modulus for `p`, held by the fixture.
  const Modulus* make(const mpz_class& p, int kind = kModMontgomery) {
    // Words needed for p, its bit length rounded up to a multiple of 32: a 160-bit p gives (160 +
    // 31) / 32 = 5, and p = 2 gives 1.
    const int n = static_cast<int>((mpz_sizeinbase(p.get_mpz_t(), 2) + 31) / 32);
    // The word array and the Modulus are kept in fixture vectors so the returned pointer stays
    // usable for the rest of the test; the Modulus sits behind unique_ptr, so growing moduli_
    // never moves it.
    words_.push_back(to_words(p, n));
    moduli_.push_back(std::make_unique<Modulus>());
    EXPECT_TRUE(modulus_create(moduli_.back().get(), words_.back().data(), n, kind, &arena_, &ctx_));
    return moduli_.back().get();
  }

  // Reads m->length little-endian words from w as one number, whatever buffer w points at.
  static mpz_class big(const Modulus* m, const uint32_t* w) { return from_words(w, m->length); }
  // R for the internal form; the creation test expects shift_bits 64 for a two-word Montgomery
  // modulus, so R = 2^64 there.
  static mpz_class r_of(const Modulus* m) { return mpz_class(1) << m->shift_bits; }
  // Expected internal form of x: x·R reduced modulo the number held in the modulus words.
  mpz_class internal(const Modulus* m, const mpz_class& x) {
    return mpz_class((x * r_of(m)) % big(m, m->words));
  }

  mpz_class random_odd_modulus(int words) {
    mpz_class p = ec_oracle::random_bits(rng_, 32 * words);
    // The top bit makes the number fill exactly `words` words, because a zero top word is refused
    // at creation; bit 0 makes it odd, which a Montgomery modulus needs.
    mpz_setbit(p.get_mpz_t(), 32 * words - 1);
    mpz_setbit(p.get_mpz_t(), 0);
    return p;
  }

  // The next prime above a random number that has the wanted residue modulo 8.
  mpz_class random_prime(int bits, unsigned residue8) {
    // Retries until mpz_nextprime lands on a prime of the wanted class; the start has its top bit
    // set so it has the full bit length.
    for (;;) {
      mpz_class p = ec_oracle::random_bits(rng_, bits);
      mpz_setbit(p.get_mpz_t(), bits - 1);
      mpz_nextprime(p.get_mpz_t(), p.get_mpz_t());
      if (mpz_fdiv_ui(p.get_mpz_t(), 8) == residue8) return p;
    }
  }

  // Fixed seed, so every run draws the same moduli and operands.
  std::mt19937_64 rng_{777};
  std::vector<uint8_t> area_ = std::vector<uint8_t>(1 << 16);
  std::vector<uint8_t> arena_area_ = std::vector<uint8_t>(1 << 18);
  // ctx_ serves as scratch for single calls and is checked for emptiness after tests; arena_
  // receives whatever modulus_create keeps.
  StkContext ctx_, arena_;
  std::vector<Words> words_;
  std::vector<std::unique_ptr<Modulus>> moduli_;
};

TEST_F(EcModulus, CreationChecksTheModulus) {
  Modulus m;
  // Words are little-endian: even is 2^32 + 4, top_zero has a zero top word, and odd is 2^32 + 5.
  const Words even = {4, 1}, top_zero = {5, 0}, odd = {5, 1};
  EXPECT_FALSE(modulus_create(&m, even.data(), 2, kModMontgomery, &arena_, &ctx_));
  // An even modulus is accepted only in plain form, which selects the left-to-right multiply.
  EXPECT_TRUE(modulus_create(&m, even.data(), 2, kModPlain, &arena_, &ctx_));
  EXPECT_STREQ(m.mul_name, "modmul_from_left_default");
  EXPECT_FALSE(modulus_create(&m, top_zero.data(), 2, kModPlain, &arena_, &ctx_));
  ASSERT_TRUE(modulus_create(&m, odd.data(), 2, kModMontgomery, &arena_, &ctx_));
  EXPECT_STREQ(m.mul_name, "modmul_from_right_default");
  // Two words give R = 2^(32·2).
  EXPECT_EQ(m.shift_bits, 64);
}

TEST_F(EcModulus, MultiplyAndConvertMatchGmp) {
  for (int iter = 0; iter < 200; ++iter) {
    // Modulus lengths from one to eight words.
    const int n = 1 + static_cast<int>(rng_() % 8);
    const mpz_class P = random_odd_modulus(n);
    const Modulus* mont = make(P);
    const Modulus* plain = make(P, kModPlain);
    const mpz_class A = ec_oracle::random_below(rng_, P), B = ec_oracle::random_below(rng_, P);
    const Words a = to_words(A, n), b = to_words(B, n);
    Words r(static_cast<size_t>(n)), back(static_cast<size_t>(n));

    // A Montgomery multiply yields A·B·R^-1 mod P, so the check multiplies by the GMP inverse of
    // R; P is odd, so R is invertible.
    ASSERT_TRUE(modmul_from_right_default(mont, r.data(), a.data(), b.data(), &ctx_));
    const mpz_class rinv = ec_oracle::inverse(r_of(mont), P);
    EXPECT_EQ(big(mont, r.data()), mpz_class((A * B * rinv) % P));
    ASSERT_TRUE(modmul_from_left_default(plain, r.data(), a.data(), b.data(), &ctx_));
    EXPECT_EQ(big(plain, r.data()), mpz_class((A * B) % P));

    // Converting into internal form and back out must give A again, word for word.
    ASSERT_TRUE(bn_to_field(mont, r.data(), a.data(), n, &ctx_));
    EXPECT_EQ(big(mont, r.data()), internal(mont, A));
    ASSERT_TRUE(bn_from_field(mont, back.data(), r.data(), &ctx_));
    EXPECT_EQ(back, a);
  }
  // Every call above released its scratch, leaving ctx_ empty.
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcModulus, ConversionEdgesOnTheCipherPrime) {
  // The curve prime from the library's table, five words long.
  const Modulus* m = make(from_words(kEcCurveTable[kEcP], 5));
  const mpz_class P = big(m, m->words);
  Words r(5), back(5);
  const Words p_minus_1 = to_words(P - 1, 5), p = to_words(P, 5);
  // p − 1 is the largest reduced value and must survive the round trip.
  ASSERT_TRUE(bn_to_field(m, r.data(), p_minus_1.data(), 5, &ctx_));
  ASSERT_TRUE(bn_from_field(m, back.data(), r.data(), &ctx_));
  EXPECT_EQ(back, p_minus_1);
  // bn_to_field reduces its input, so p itself becomes zero.
  ASSERT_TRUE(bn_to_field(m, r.data(), p.data(), 5, &ctx_));
  EXPECT_TRUE(bn_is_zero(r.data(), 5));
  // Internal values at or above p are refused on the way out.
  EXPECT_FALSE(bn_from_field(m, back.data(), p.data(), &ctx_));
  // A short number is reduced and converted too.
  const uint32_t seven = 7;
  // A one-word input is widened to the five-word modulus length.
  ASSERT_TRUE(bn_to_field(m, r.data(), &seven, 1, &ctx_));
  EXPECT_EQ(big(m, r.data()), internal(m, 7));
}

TEST_F(EcModulus, UnreducedOperandsAreRefused) {
  // Both kinds must refuse an operand equal to p, the smallest unreduced value, in either argument
  // position.
  for (int kind : {kModMontgomery, kModPlain}) {
    const Modulus* m = make(from_words(kEcCurveTable[kEcP], 5), kind);
    const Words p(m->words, m->words + 5), one = to_words(1, 5);
    Words r(5);
    bool square = false;
    EXPECT_FALSE(m->mul(m, r.data(), p.data(), one.data(), &ctx_));
    EXPECT_FALSE(m->mul(m, r.data(), one.data(), p.data(), &ctx_));
    EXPECT_FALSE(bn_mod_add(m, r.data(), p.data(), one.data()));
    EXPECT_FALSE(bn_mod_sub(m, r.data(), one.data(), p.data()));
    EXPECT_FALSE(bn_mod_neg(m, r.data(), p.data()));
    EXPECT_FALSE(bn_mod_mul_2k(m, r.data(), p.data(), 3, &ctx_));
    EXPECT_FALSE(bn_mod_sqrt(m, r.data(), p.data(), &square, &ctx_));
    EXPECT_FALSE(bn_mod_inverse(m, r.data(), p.data(), &ctx_));
  }
  // Refusals also leave no scratch taken.
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcModulus, AddSubNegAndPowersOfTwoMatchGmp) {
  for (int iter = 0; iter < 200; ++iter) {
    const int n = 1 + static_cast<int>(rng_() % 6);
    const Modulus* m = make(random_odd_modulus(n));
    const mpz_class P = big(m, m->words);
    const mpz_class A = ec_oracle::random_below(rng_, P), B = ec_oracle::random_below(rng_, P);
    const Words a = to_words(A, n), b = to_words(B, n);
    Words r(static_cast<size_t>(n));
    // Return values are not checked here; only the results are compared.
    bn_mod_add(m, r.data(), a.data(), b.data());
    EXPECT_EQ(big(m, r.data()), mpz_class((A + B) % P));
    bn_mod_sub(m, r.data(), a.data(), b.data());
    // ec_oracle::mod maps a negative difference into 0..P − 1.
    EXPECT_EQ(big(m, r.data()), ec_oracle::mod(A - B, P));
    bn_mod_neg(m, r.data(), a.data());
    EXPECT_EQ(big(m, r.data()), ec_oracle::mod(-A, P));

    // k runs from −80 to 80; a negative k divides by 2^−k, so the expected factor is the inverse
    // of 2^−k mod P: for k = −3, A is multiplied by the inverse of 8.
    const int k = static_cast<int>(rng_() % 161) - 80;
    ASSERT_TRUE(bn_mod_mul_2k(m, r.data(), a.data(), k, &ctx_));
    const mpz_class two_k = k >= 0 ? mpz_class(mpz_class(1) << k)
                                   : ec_oracle::inverse(mpz_class(1) << -k, P);
    EXPECT_EQ(big(m, r.data()), mpz_class((A * two_k) % P)) << "k=" << k;
  }
}

TEST_F(EcModulus, ExponentiationAcrossWindowWidths) {
  // The window width grows with exponent length: 6 bits give 1, 7 give 2, 672 give 5 and 673 give
  // 6.
  EXPECT_EQ(bn_exp_window_width(6), 1);
  EXPECT_EQ(bn_exp_window_width(7), 2);
  EXPECT_EQ(bn_exp_window_width(672), 5);
  EXPECT_EQ(bn_exp_window_width(673), 6);
  // The curve prime, a random three-word Montgomery modulus and a random eight-word plain modulus.
  const Modulus* mods[] = {make(from_words(kEcCurveTable[kEcP], 5)), make(random_odd_modulus(3)),
                           make(random_odd_modulus(8), kModPlain)};
  for (const Modulus* m : mods) {
    const mpz_class P = big(m, m->words);
    const mpz_class R = r_of(m);
    // Bit counts come in adjacent pairs so both sides of the width changes checked above are run;
    // 0 covers the empty exponent.
    for (int bits : {0, 1, 5, 6, 7, 24, 25, 80, 81, 240, 241, 672, 673, 700}) {
      // Setting bit bits − 1 gives E exactly `bits` bits; with 0 bits, E is 0 and the expected
      // result is 1 in internal form, that is R mod P.
      const mpz_class E = bits == 0 ? mpz_class(0) : mpz_class(ec_oracle::random_bits(rng_, bits) |
                                                               (mpz_class(1) << (bits - 1)));
      // One word more than bits / 32, so a 32-bit exponent gets two words with a zero top word,
      // and 700 bits get 22 words.
      const int en = bits / 32 + 1;
      const Words e = to_words(E, en);
      // A random base and the small base 2, both passed in internal form A·R mod P.
      for (const mpz_class& A : {ec_oracle::random_below(rng_, P), mpz_class(2)}) {
        const Words a = to_words(mpz_class((A * R) % P), m->length);
        Words r(static_cast<size_t>(m->length));
        ASSERT_TRUE(bn_mod_exp(m, r.data(), a.data(), e.data(), en, &ctx_));
        mpz_class want;
        mpz_powm(want.get_mpz_t(), A.get_mpz_t(), E.get_mpz_t(), P.get_mpz_t());
        EXPECT_EQ(big(m, r.data()), mpz_class((want * R) % P)) << "bits " << bits;
      }
    }
  }
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcModulus, SquareRootsForEveryResidueClass) {
  struct Case {
    const char* name;
    mpz_class p;
    int kind;
  };
  // Primes from each residue class modulo 8 that the cases name, plus p = 2 as a plain modulus.
  const Case cases[] = {
      {"cipher prime, 3 mod 4", from_words(kEcCurveTable[kEcP], 5), kModMontgomery},
      {"7 mod 8", random_prime(96, 7), kModMontgomery},
      {"5 mod 8", random_prime(128, 5), kModMontgomery},
      {"1 mod 8", random_prime(160, 1), kModMontgomery},
      {"two", mpz_class(2), kModPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Modulus* m = make(c.p, c.kind);
    const int n = m->length;
    const mpz_class R = r_of(m);
    for (int iter = 0; iter < 20; ++iter) {
      // X may be 0, so the square 0 is covered too.
      const mpz_class X = ec_oracle::random_below(rng_, c.p);
      const mpz_class C = (X * X) % c.p;
      const Words cw = to_words(mpz_class((C * R) % c.p), n);
      Words r(static_cast<size_t>(n));
      bool square = false;
      ASSERT_TRUE(bn_mod_sqrt(m, r.data(), cw.data(), &square, &ctx_));
      EXPECT_TRUE(square);
      // The root is taken out of internal form and checked by squaring, so either of the two roots
      // passes.
      const mpz_class root = (big(m, r.data()) * ec_oracle::inverse(R, c.p)) % c.p;
      EXPECT_EQ(mpz_class((root * root) % c.p), C);

      // Every residue modulo 2 is a square, so there is no non-square to test.
      if (c.p == 2) continue;
      // A non-square returns with the flag clear.
      mpz_class z = ec_oracle::random_below(rng_, c.p);
      while (mpz_legendre(z.get_mpz_t(), c.p.get_mpz_t()) != -1) z = (z + 1) % c.p;
      const Words zw = to_words(mpz_class((z * R) % c.p), n);
      ASSERT_TRUE(bn_mod_sqrt(m, r.data(), zw.data(), &square, &ctx_));
      EXPECT_FALSE(square);
    }
  }
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcModulus, InverseInInternalForm) {
  const Modulus* m = make(from_words(kEcCurveTable[kEcP], 5));
  const mpz_class P = big(m, m->words), R = r_of(m);
  for (int iter = 0; iter < 50; ++iter) {
    // X is drawn from 1..P − 1 and is never zero.
    const mpz_class X = ec_oracle::random_below(rng_, P - 1) + 1;
    const Words x = to_words(mpz_class((X * R) % P), 5);
    Words r(5);
    ASSERT_TRUE(bn_mod_inverse(m, r.data(), x.data(), &ctx_));
    // The inverse of X·R is expected as X^-1·R, so the result stays in internal form.
    EXPECT_EQ(big(m, r.data()), mpz_class((ec_oracle::inverse(X, P) * R) % P));
  }
  const Words zero(5, 0);
  Words r(5);
  // Zero has no inverse and is refused.
  EXPECT_FALSE(bn_mod_inverse(m, r.data(), zero.data(), &ctx_));
}

TEST_F(EcModulus, RandomNumbersBelowABound) {
  uint32_t r[2];
  const uint32_t one[1] = {1}, two[1] = {2}, zero[1] = {0};
  // The tests expect bn_random_below to yield values from 1 to bound − 1, so bounds 1 and 0 leave
  // nothing to draw and bound 2 can only give 1.
  EXPECT_FALSE(bn_random_below(r, one, 1));
  EXPECT_FALSE(bn_random_below(r, zero, 1));
  EXPECT_FALSE(bn_random_under(r, zero, 1));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(bn_random_below(r, two, 1));
    EXPECT_EQ(r[0], 1u);
  }
  // Two words with a small top word: every draw stays below and both words vary.
  const uint32_t bound[2] = {0, 3};
  // The bound is 3·2^32, so the top word of a draw can be 0, 1 or 2; each must appear in 200
  // draws.
  bool top_seen[3] = {};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(bn_random_below(r, bound, 2));
    ASSERT_LT(bn_compare(r, bound, 2), 0);
    ASSERT_FALSE(bn_is_zero(r, 2));
    top_seen[r[1]] = true;
  }
  EXPECT_TRUE(top_seen[0] && top_seen[1] && top_seen[2]);
}

TEST_F(EcModulus, FieldTableOperations) {
  const Modulus* m = make(from_words(kEcCurveTable[kEcP], 5));
  Field f;
  ASSERT_TRUE(field_create_prime(&f, m));
  const mpz_class P = big(m, m->words), R = r_of(m);
  Words r(15);
  const int32_t values[3] = {-1, 0, 12345};
  // Three small integers become three consecutive five-word elements in internal form, with −1
  // mapped to P − 1.
  ASSERT_TRUE(f.ops->set_small(&f, 3, r.data(), values, &ctx_));
  EXPECT_EQ(from_words(r.data(), 5), mpz_class(((P - 1) * R) % P));
  EXPECT_TRUE(f.ops->is_zero(&f, 1, r.data() + 5, &ctx_));
  EXPECT_EQ(from_words(r.data() + 10, 5), mpz_class((12345 * R) % P));
  EXPECT_FALSE(f.ops->unused(&f, &ctx_));
  // characteristic writes P itself, not P in internal form.
  ASSERT_TRUE(f.ops->characteristic(&f, r.data(), &ctx_));
  EXPECT_EQ(from_words(r.data(), 5), P);

  // The square-root flag covers all elements: one non-square clears it.
  Words in(10), out(10);
  ASSERT_TRUE(f.ops->set_small(&f, 1, in.data(), &values[2], &ctx_));
  // Squares the first element in place to 12345², a known square; the second element, copied in
  // below, is the non-square z.
  ASSERT_TRUE(f.ops->mul(&f, 1, in.data(), in.data(), in.data(), &ctx_));
  mpz_class z = 2;
  while (mpz_legendre(z.get_mpz_t(), P.get_mpz_t()) != -1) z += 1;
  const Words zw = to_words(mpz_class((z * R) % P), 5);
  std::copy(zw.begin(), zw.end(), in.begin() + 5);
  bool all = true;
  // With count 1 only the square is examined and the flag stays set; count 2 includes z and clears
  // it.
  ASSERT_TRUE(f.ops->sqrt(&f, 1, out.data(), in.data(), &all, &ctx_));
  EXPECT_TRUE(all);
  ASSERT_TRUE(f.ops->sqrt(&f, 2, out.data(), in.data(), &all, &ctx_));
  EXPECT_FALSE(all);
}

}  // namespace
}  // namespace dorovor
