/*
 * Checks point arithmetic on a 160-bit prime curve against the GMP oracle. SetUp builds, in order,
 * a Montgomery modulus from the curve table, a prime field over it and a curve from the oracle's a
 * and b, keeping the modulus and curve in a small arena context while each operation takes scratch
 * from ctx_, which several tests check is empty afterwards. Field values are held in Montgomery
 * form in five words each, and the fixture's helpers turn oracle points into word arrays and back,
 * with std::nullopt for the neutral point. Tests cover affine and projective addition, the neutral
 * point, curves with b of zero, batch inversion, the table of powers of sixteen and scalar
 * multiplication.
 */
#include "dorovor/ec_curve.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_cipher.h"
#include "dorovor/ec_oracle.h"

namespace dorovor {
namespace {

using ec_oracle::from_words;
using ec_oracle::Point;
using ec_oracle::to_words;
using Words = std::vector<uint32_t>;
// Five 32-bit words give the 160 bits of every field value.
constexpr int kN = 5;

// brainpoolP160r1 built through the public routines, with conversions to GMP points.
class EcCurve : public ::testing::Test {
 protected:
  // Each step builds on the last, the field on mod_ and the curve on field_, so a failure stops
  // SetUp before the next one.
  void SetUp() override {
    stk_init(&ctx_, area_.data(), static_cast<uint32_t>(area_.size()));
    stk_init(&arena_, arena_area_.data(), static_cast<uint32_t>(arena_area_.size()));
    ASSERT_TRUE(modulus_create(&mod_, kEcCurveTable[kEcP], kN, kModMontgomery, &arena_, &ctx_));
    ASSERT_TRUE(field_create_prime(&field_, &mod_));
    ASSERT_TRUE(make_curve(&curve_, params_.a, params_.b));
  }

  bool make_curve(Curve* c, const mpz_class& a, const mpz_class& b) {
    // a and b are passed in the internal form that the field expects.
    const Words ia = internal(a), ib = internal(b);
    return ec_curve_create(c, &field_, ia.data(), ib.data(), &arena_, &ctx_);
  }

  Words internal(const mpz_class& v) const {
    // Montgomery form with R = 2^160: v is reduced modulo p and multiplied by 2^160, so v = 1
    // becomes 2^160 mod p.
    return to_words(mpz_class((ec_oracle::mod(v, params_.p) << 160) % params_.p), kN);
  }
  mpz_class plain(const uint32_t* w) const {
    // Multiplying by the inverse of 2^160 modulo p undoes internal.
    return mpz_class((from_words(w, kN) * ec_oracle::inverse(mpz_class(1) << 160, params_.p)) %
                     params_.p);
  }

  // x fills the first kN words and y the next kN; the neutral point is written by ec_set_infinity,
  // as its encoding depends on the curve.
  Words affine(const Point& p, const Curve& c) const {
    Words w(2 * kN);
    if (!p) {
      ec_set_infinity(&c, w.data());
      return w;
    }
    const Words x = internal(p->first), y = internal(p->second);
    std::copy(x.begin(), x.end(), w.begin());
    std::copy(y.begin(), y.end(), w.begin() + kN);
    return w;
  }
  Words affine(const Point& p) const { return affine(p, curve_); }

  Point point(const uint32_t* w, const Curve& c) const {
    // Any array the curve reads as the neutral point maps to std::nullopt.
    if (ec_is_infinity(&c, w)) return std::nullopt;
    return std::make_pair(plain(w), plain(w + kN));
  }
  Point point(const uint32_t* w) const { return point(w, curve_); }

  // The 61-point table of G 2^(4j) that the cipher uses.
  Words generator_table() {
    const Words g = affine(ec_oracle::generator(params_));
    Words table(61 * 2 * kN);
    // Step 4 and height 60 give 61 entries, each holding 2 kN words.
    EXPECT_TRUE(ecaffine_table_construction(&curve_, g.data(), 4, 60, table.data(), &ctx_));
    return table;
  }

  Point random_point() {
    // The scalar lies in 1 to n - 1.
    return ec_oracle::mul(params_, ec_oracle::random_below(rng_, params_.n - 1) + 1,
                          ec_oracle::generator(params_));
  }

  ec_oracle::Params params_;
  std::mt19937_64 rng_{4242};
  std::vector<uint8_t> area_ = std::vector<uint8_t>(225500);
  // The arena keeps the modulus and curve data for the whole test.
  std::vector<uint8_t> arena_area_ = std::vector<uint8_t>(1024);
  StkContext ctx_, arena_;
  Modulus mod_;
  Field field_;
  Curve curve_;
};

TEST_F(EcCurve, AffineAdditionMatchesGmp) {
  for (int iter = 0; iter < 30; ++iter) {
    const Point P = random_point(), Q = random_point();
    const Words p = affine(P), q = affine(Q);
    Words r(2 * kN);
    // The last argument picks the operation: 1 adds and -1 subtracts; passing p twice adds a point
    // to itself.
    ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), q.data(), 1, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::add(params_, P, Q));
    EXPECT_TRUE(ec_on_curve(&curve_, r.data(), &ctx_));
    ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), q.data(), -1, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::add(params_, P, ec_oracle::negate(params_, Q)));
    ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), p.data(), 1, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::add(params_, P, P));
  }
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcCurve, NeutralPointCases) {
  const Point P = random_point();
  const Words p = affine(P), o = affine(std::nullopt);
  Words r(2 * kN), neg(2 * kN);
  ASSERT_TRUE(ec_negate(&curve_, neg.data(), p.data(), &ctx_));
  // P plus its negation, and P minus itself, give the neutral point.
  ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), neg.data(), 1, &ctx_));
  EXPECT_TRUE(ec_is_infinity(&curve_, r.data()));
  ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), p.data(), -1, &ctx_));
  EXPECT_TRUE(ec_is_infinity(&curve_, r.data()));
  // Adding the neutral point leaves P unchanged, and subtracting P from it gives -P.
  ASSERT_TRUE(ec_add_sub(&curve_, r.data(), p.data(), o.data(), 1, &ctx_));
  EXPECT_EQ(r, p);
  ASSERT_TRUE(ec_add_sub(&curve_, r.data(), o.data(), p.data(), -1, &ctx_));
  EXPECT_EQ(r, neg);
  EXPECT_TRUE(ec_on_curve(&curve_, o.data(), &ctx_));
  EXPECT_TRUE(bn_is_zero(o.data(), 2 * kN));  // (0, 0) when b is not zero

  // A point moved off the curve, and one with an unreduced coordinate, fail the check.
  Words off = p;
  // Flipping the low bit of y's first word moves the point off the curve.
  off[kN] ^= 1;
  EXPECT_FALSE(ec_on_curve(&curve_, off.data(), &ctx_));
  Words big = p;
  // Setting x to the words of p gives a value congruent to 0 that is not reduced.
  std::copy(mod_.words, mod_.words + kN, big.begin());
  EXPECT_FALSE(ec_on_curve(&curve_, big.data(), &ctx_));
}

TEST_F(EcCurve, CurveWithZeroB) {
  // y^2 = x^3 + x: the neutral point is written (0, 1), and (0, 0) is a point of order two.
  Curve c;
  ASSERT_TRUE(make_curve(&c, 1, 0));
  // Creation sets b_is_zero from the given b.
  EXPECT_TRUE(c.b_is_zero);
  Words o(2 * kN), r(2 * kN);
  ec_set_infinity(&c, o.data());
  // The neutral point's y word reads as 1 once converted out of Montgomery form.
  EXPECT_EQ(plain(o.data() + kN), 1);
  const Words two_torsion(2 * kN, 0);
  EXPECT_FALSE(ec_is_infinity(&c, two_torsion.data()));
  EXPECT_TRUE(ec_on_curve(&c, two_torsion.data(), &ctx_));
  // (0, 0) has order two, so adding it to itself gives the neutral point.
  ASSERT_TRUE(ec_add_sub(&c, r.data(), two_torsion.data(), two_torsion.data(), 1, &ctx_));
  EXPECT_TRUE(ec_is_infinity(&c, r.data()));
}

TEST_F(EcCurve, SingularCurveRefused) {
  Curve c;
  EXPECT_FALSE(make_curve(&c, -3, 2));  // 4(-3)^3 + 27 2^2 = 0
  // a = b = 0 gives a discriminant of zero as well.
  EXPECT_FALSE(make_curve(&c, 0, 0));
}

TEST_F(EcCurve, ProjectiveFormulasMatchGmp) {
  for (int iter = 0; iter < 20; ++iter) {
    const Point P = random_point(), Q = random_point();
    const Words p = affine(P), q = affine(Q);
    // Projective points take three coordinates, 3 kN words.
    Words pp(3 * kN), qq(3 * kN), r(3 * kN), a(2 * kN);
    ec_affine_to_proj(&curve_, pp.data(), p.data());
    ec_affine_to_proj(&curve_, qq.data(), q.data());
    // Move both away from z = 1 so the general formulas are exercised.
    ASSERT_TRUE(ec_proj_double(&curve_, pp.data(), pp.data(), &ctx_));
    ASSERT_TRUE(ec_proj_double(&curve_, qq.data(), qq.data(), &ctx_));
    const Point P2 = ec_oracle::add(params_, P, P), Q2 = ec_oracle::add(params_, Q, Q);
    ASSERT_TRUE(ec_proj_add(&curve_, r.data(), pp.data(), qq.data(), &ctx_));
    // Results are turned back to affine form before they are compared with the oracle.
    ASSERT_TRUE(ec_proj_to_affine(&curve_, a.data(), r.data(), &ctx_));
    EXPECT_EQ(point(a.data()), ec_oracle::add(params_, P2, Q2));
    // The mixed form adds an affine q to a projective point.
    ASSERT_TRUE(ec_proj_add_affine(&curve_, r.data(), pp.data(), q.data(), &ctx_));
    ASSERT_TRUE(ec_proj_to_affine(&curve_, a.data(), r.data(), &ctx_));
    EXPECT_EQ(point(a.data()), ec_oracle::add(params_, P2, Q));
    // Equal and opposite operands take the doubling and neutral branches.
    ASSERT_TRUE(ec_proj_add(&curve_, r.data(), pp.data(), pp.data(), &ctx_));
    ASSERT_TRUE(ec_proj_to_affine(&curve_, a.data(), r.data(), &ctx_));
    EXPECT_EQ(point(a.data()), ec_oracle::add(params_, P2, P2));
    Words neg = affine(ec_oracle::negate(params_, P2));
    ASSERT_TRUE(ec_proj_add_affine(&curve_, r.data(), pp.data(), neg.data(), &ctx_));
    ASSERT_TRUE(ec_proj_to_affine(&curve_, a.data(), r.data(), &ctx_));
    EXPECT_TRUE(ec_is_infinity(&curve_, a.data()));
  }
}

TEST_F(EcCurve, SimultaneousInversion) {
  constexpr int kCount = 7;
  Words a(kCount * kN), r(kCount * kN), single(kN);
  for (int i = 0; i < kCount; ++i) {
    const Words x = internal(ec_oracle::random_below(rng_, params_.p - 1) + 1);
    std::copy(x.begin(), x.end(), a.begin() + i * kN);
  }
  // Every input is inverted by one batch call.
  ASSERT_TRUE(ec_simultaneous_inverse(&field_, kCount, r.data(), a.data(), &ctx_));
  for (int i = 0; i < kCount; ++i) {
    // Each batch result must match a single inversion by the field's own operation.
    ASSERT_TRUE(field_.ops->inverse(&field_, 1, single.data(), a.data() + i * kN, &ctx_));
    EXPECT_TRUE(std::equal(single.begin(), single.end(), r.begin() + i * kN)) << i;
  }
  // Zeroing the fourth input must make the whole batch fail.
  std::fill(a.begin() + 3 * kN, a.begin() + 4 * kN, 0u);
  EXPECT_FALSE(ec_simultaneous_inverse(&field_, kCount, r.data(), a.data(), &ctx_));
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcCurve, TableHoldsPowersOfSixteen) {
  constexpr int kHeight = 60;
  const Point G = ec_oracle::generator(params_);
  const Words g = affine(G);
  Words table((kHeight + 1) * 2 * kN);
  ASSERT_TRUE(ecaffine_table_construction(&curve_, g.data(), 4, kHeight, table.data(), &ctx_));
  Point want = G;
  for (int j = 0; j <= kHeight; ++j) {
    ASSERT_EQ(point(table.data() + j * 2 * kN), want) << j;
    // Four doublings multiply by 16, so entry j must hold 16^j G.
    for (int d = 0; d < 4; ++d) want = ec_oracle::add(params_, want, want);
  }
  Words off = g;
  off[0] ^= 1;
  // A base point off the curve is refused.
  EXPECT_FALSE(ecaffine_table_construction(&curve_, off.data(), 4, 3, table.data(), &ctx_));
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcCurve, ScalarMultiplicationMatchesGmp) {
  constexpr int kHeight = 60;
  const Point G = ec_oracle::generator(params_);
  const Words table = generator_table();
  const Point P = random_point();
  const Words p = affine(P);

  // 0 and the values around n, p and 2^160 test the edges of the digit recoding.
  std::vector<mpz_class> scalars = {0, 1, 2, 7, 8, 9, params_.n - 1, params_.n, params_.n + 1,
                                    params_.p - 1, (mpz_class(1) << 160) - 1};
  // Runs of digits that round up to 8 and carry.
  scalars.push_back(mpz_class("8888888888888888888888888888888888888888", 16));
  scalars.push_back(mpz_class("9999999999999999999999999999999999999999", 16));
  for (int i = 0; i < 20; ++i) scalars.push_back(ec_oracle::random_bits(rng_, 160));
  for (const mpz_class& k : scalars) {
    SCOPED_TRACE(k.get_str(16));
    const Words kw = to_words(k, kN);
    Words r(2 * kN);
    // With the table the full height is used; with height 0, p is a lone point and no table is
    // read.
    ASSERT_TRUE(ec_scalar_mul(&curve_, r.data(), table.data(), 4, kHeight, kw.data(), kN, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::mul(params_, k, G));
    ASSERT_TRUE(ec_scalar_mul(&curve_, r.data(), p.data(), 4, 0, kw.data(), kN, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::mul(params_, k, P));
  }
  // Other window widths without a table, up to the widest of 8; 0 and 9 are refused.
  for (int w : {1, 2, 5, 8}) {
    const mpz_class k = ec_oracle::random_bits(rng_, 160);
    const Words kw = to_words(k, kN);
    Words r(2 * kN);
    // Without a table each width from 1 to 8 must give the same result as the oracle.
    ASSERT_TRUE(ec_scalar_mul(&curve_, r.data(), p.data(), w, 0, kw.data(), kN, &ctx_));
    EXPECT_EQ(point(r.data()), ec_oracle::mul(params_, k, P)) << "w=" << w;
  }
  for (int w : {0, 9}) {
    const Words kw = to_words(ec_oracle::random_bits(rng_, 160), kN);
    Words r(2 * kN);
    EXPECT_FALSE(ec_scalar_mul(&curve_, r.data(), p.data(), w, 0, kw.data(), kN, &ctx_)) << "w=" << w;
  }
  EXPECT_EQ(ctx_.used, 0u);
}

TEST_F(EcCurve, ScalarTooLongForTheTableFails) {
  // 61 table entries cover 244 bits of digits; a 256-bit k cannot be expressed.
  constexpr int kHeight = 60;
  const Words g = affine(ec_oracle::generator(params_));
  const Words table = generator_table();
  Words r(2 * kN);
  // The top bit is set so k has the full 256 bits, held in 8 words.
  const Words k = to_words(ec_oracle::random_bits(rng_, 256) | (mpz_class(1) << 255), 8);
  EXPECT_FALSE(ec_scalar_mul(&curve_, r.data(), table.data(), 4, kHeight, k.data(), 8, &ctx_));
  // Without a table the same k works.
  EXPECT_TRUE(ec_scalar_mul(&curve_, r.data(), g.data(), 4, 0, k.data(), 8, &ctx_));
  // k is checked through the oracle by its full value, not reduced first.
  EXPECT_EQ(point(r.data()), ec_oracle::mul(params_, from_words(k.data(), 8),
                                            ec_oracle::generator(params_)));
}

}  // namespace
}  // namespace dorovor
