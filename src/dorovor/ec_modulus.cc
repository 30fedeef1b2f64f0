/*
 * Modular arithmetic for a modulus p of up to kMaxModulusWords 32-bit words, kept either in plain
 * form or, for odd p, in Montgomery form with R = 2^(32 n). modulus_create copies p into the arena
 * and derives the internal one, R^2 and the inversion constant there. Every other routine only
 * reads that Modulus and takes its temporaries from the work context. Products go through the
 * stored mul pointer, so exponentiation, square roots and inversion work in whichever form the
 * modulus uses, and bn_to_field and bn_from_field convert at the edges. Operands must be below p;
 * most routines check this and fail otherwise.
 */
#include "dorovor/ec_modulus.h"

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_random.h"

namespace dorovor {

namespace {

// Exponent bit lengths up to which each window width is used: 1 up to 6 bits, 2 up to 24, ...
constexpr int kWindowThresholds[] = {6, 24, 80, 240, 672};
constexpr int kMaxWindowWidth = 6;
// Number of random P values sqrt_lucas tries before it gives up with a failure return rather than
// a non-square verdict.
constexpr int kSqrtTries = 100;

// Operands of the modular routines must be below p.
bool reduced(const Modulus* m, const uint32_t* a) { return bn_compare(a, m->words, m->length) < 0; }

// r = a mod p for a of an words (an <= 2 x kMaxModulusWords).
bool reduce(const Modulus* m, uint32_t* r, const uint32_t* a, int an, StkContext* ctx) {
  const int n = m->length;
  if (an < n) {
    StkWords pad(ctx, n);
    if (!pad) return false;
    // Widens a shorter input to n words so bn_divide always gets a dividend at least as long as p.
    bn_copy_extend(pad.get(), n, a, an);
    return bn_divide(nullptr, r, pad.get(), n, m->words, n, ctx);
  }
  return bn_divide(nullptr, r, a, an, m->words, n, ctx);
}

bool is_two(const Modulus* m, const uint32_t* a, StkContext* ctx) {
  StkWords two(ctx, m->length);
  if (!two) return false;
  // 2 is built as one + one so the test matches 2 in internal form, which in Montgomery form is 2R
  // mod p rather than the word 2.
  if (!bn_mod_add(m, two.get(), m->one, m->one)) return false;
  return bn_compare(a, two.get(), m->length) == 0;
}

// r = a^e for a = 2 (internal form): squarings and modular doublings, no table.
bool exp_base_two(const Modulus* m, uint32_t* r, const uint32_t* e, int en, StkContext* ctx) {
  const int n = m->length;
  StkWords acc(ctx, n);
  if (!acc) return false;
  bn_copy(acc.get(), m->one, n);
  for (int bit = bn_bit_length(e, en) - 1; bit >= 0; --bit) {
    if (!m->mul(m, acc.get(), acc.get(), acc.get(), ctx)) return false;
    // Multiplying by the base is a modular doubling; in Montgomery form doubling aR gives (2a)R,
    // so no product with 2R is needed. Example: e = 5 (101b) takes acc through 1, 2 (bit 2), 4
    // (bit 1), then 16 and 32 (bit 0).
    if (bn_test_bit(e, en, bit) && !bn_mod_add(m, acc.get(), acc.get(), acc.get())) return false;
  }
  bn_copy(r, acc.get(), n);
  return true;
}

bool square_check(const Modulus* m, const uint32_t* root, const uint32_t* c, bool* is_square,
                  StkContext* ctx) {
  StkWords sq(ctx, m->length);
  // Every candidate root is verified by squaring, so a wrong candidate from the exponent formulas
  // reports is_square false instead of returning a bad root.
  if (!sq || !m->mul(m, sq.get(), root, root, ctx)) return false;
  *is_square = bn_compare(sq.get(), c, m->length) == 0;
  return true;
}

// Exponent (p + add) >> shift, as a plain number of n + 1 words.
void exponent_of_p(const Modulus* m, uint32_t* e, int32_t add, int shift) {
  const int n = m->length;
  // The extra word holds the carry of p + add, and the negative count makes the shift a right
  // shift. Example: p = 13, add = -5, shift = 3 gives (13 - 5) >> 3 = 1.
  bn_copy_extend(e, n + 1, m->words, n);
  if (add >= 0) {
    bn_add_word(e, e, n + 1, static_cast<uint32_t>(add));
  } else {
    bn_sub_word(e, e, n + 1, static_cast<uint32_t>(-add));
  }
  bn_shift(e, e, n + 1, -shift);
}

// Square root for p = 1 mod 8 through the Lucas sequence V_k(P, c): when P^2 - 4c is not a
// square, V_((p+1)/2) / 2 is a root of c.
bool sqrt_lucas(const Modulus* m, uint32_t* r, const uint32_t* c, bool* is_square,
                StkContext* ctx) {
  const int n = m->length;
  StkWords e(ctx, n + 1), half(ctx, n + 1), pp(ctx, n), disc(ctx, n), t(ctx, n), vk(ctx, n),
      vk1(ctx, n), qk(ctx, n), minus_one(ctx, n);
  if (!e || !half || !pp || !disc || !t || !vk || !vk1 || !qk || !minus_one) return false;
  exponent_of_p(m, half.get(), -1, 1);  // (p - 1) / 2, Euler's criterion
  exponent_of_p(m, e.get(), 1, 1);      // (p + 1) / 2
  if (!bn_mod_neg(m, minus_one.get(), m->one)) return false;
  // Zero is its own root and is answered before Euler's criterion, which would give 0 rather than
  // one for it.
  if (bn_is_zero(c, n)) {
    bn_set_word(r, n, 0);
    *is_square = true;
    return true;
  }
  if (!bn_mod_exp(m, t.get(), c, half.get(), n + 1, ctx)) return false;
  // A result of c^((p-1)/2) other than one means c is not a square; r is set to zero in that case.
  if (bn_compare(t.get(), m->one, n) != 0) {
    bn_set_word(r, n, 0);
    *is_square = false;
    return true;
  }
  for (int tries = 0; tries < kSqrtTries; ++tries) {
    // P is random below p, and its words serve directly as an internal-form value.
    if (!bn_random_under(pp.get(), m->words, n)) return false;
    // disc = P^2 - 4c must be a non-square.
    if (!m->mul(m, disc.get(), pp.get(), pp.get(), ctx)) return false;
    if (!bn_mod_mul_2k(m, t.get(), c, 2, ctx)) return false;
    if (!bn_mod_sub(m, disc.get(), disc.get(), t.get())) return false;
    if (!bn_mod_exp(m, t.get(), disc.get(), half.get(), n + 1, ctx)) return false;
    // Euler's criterion on the discriminant: only a result of -1, meaning a non-square, is kept; a
    // square or zero discriminant draws a new P.
    if (bn_compare(t.get(), minus_one.get(), n) != 0) continue;
    // Ladder over (V_k, V_k+1, c^k) from k = 0.
    if (!bn_mod_add(m, vk.get(), m->one, m->one)) return false;
    bn_copy(vk1.get(), pp.get(), n);
    bn_copy(qk.get(), m->one, n);
    for (int bit = bn_bit_length(e.get(), n + 1) - 1; bit >= 0; --bit) {
      // t = V_k V_k+1 - P c^k = V_2k+1
      StkWords w(ctx, n);
      if (!w) return false;
      if (!m->mul(m, t.get(), vk.get(), vk1.get(), ctx)) return false;
      if (!m->mul(m, w.get(), pp.get(), qk.get(), ctx)) return false;
      if (!bn_mod_sub(m, t.get(), t.get(), w.get())) return false;
      if (bn_test_bit(e.get(), n + 1, bit)) {
        // V_2k+2 = V_k+1^2 - 2 c^(k+1); c^(2k+1)
        if (!m->mul(m, w.get(), qk.get(), c, ctx)) return false;
        if (!m->mul(m, vk1.get(), vk1.get(), vk1.get(), ctx)) return false;
        if (!bn_mod_sub(m, vk1.get(), vk1.get(), w.get())) return false;
        // Two subtractions take away 2 c^(k+1) without forming it by a doubling.
        if (!bn_mod_sub(m, vk1.get(), vk1.get(), w.get())) return false;
        bn_copy(vk.get(), t.get(), n);
        if (!m->mul(m, qk.get(), qk.get(), qk.get(), ctx)) return false;
        if (!m->mul(m, qk.get(), qk.get(), c, ctx)) return false;
      } else {
        // V_2k = V_k^2 - 2 c^k; c^2k
        if (!m->mul(m, vk.get(), vk.get(), vk.get(), ctx)) return false;
        if (!bn_mod_sub(m, vk.get(), vk.get(), qk.get())) return false;
        if (!bn_mod_sub(m, vk.get(), vk.get(), qk.get())) return false;
        bn_copy(vk1.get(), t.get(), n);
        if (!m->mul(m, qk.get(), qk.get(), qk.get(), ctx)) return false;
      }
    }
    // Halving with a shift of -1 turns V_((p+1)/2), which is twice a root, into the root.
    if (!bn_mod_mul_2k(m, r, vk.get(), -1, ctx)) return false;
    return square_check(m, r, c, is_square, ctx);
  }
  // Reached only after all kSqrtTries draws gave a square or zero discriminant; is_square is left
  // unset.
  return false;
}

// Montgomery product word by word: add a b[i], then the multiple of p that clears the low word,
// and drop that word. t holds n + 2 words; the result is below 2p before the final subtraction.
inline void mont_row(int n, const uint32_t* p, uint32_t neg_inv, uint32_t* t, const uint32_t* a,
                     uint32_t bi) {
  uint64_t c = 0;
  for (int j = 0; j < n; ++j) {
    // First pass adds a times b[i] into t, spreading the carry over t[n] and t[n + 1].
    c += uint64_t{a[j]} * bi + t[j];
    t[j] = word_lo(c);
    c >>= 32;
  }
  c += t[n];
  t[n] = word_lo(c);
  t[n + 1] = word_hi(c);
  // q makes t[0] + q p[0] divisible by 2^32, which needs neg_inv = -p[0]^-1 mod 2^32. The second
  // pass adds q p and writes each word one place lower, dividing t by 2^32.
  const uint32_t q = t[0] * neg_inv;
  c = (uint64_t{q} * p[0] + t[0]) >> 32;
  for (int j = 1; j < n; ++j) {
    c += uint64_t{q} * p[j] + t[j];
    t[j - 1] = word_lo(c);
    c >>= 32;
  }
  c += t[n];
  t[n - 1] = word_lo(c);
  t[n] = t[n + 1] + word_hi(c);
}

// t is below 2p: subtract p once when that does not borrow past t's top word.
inline void mont_finish(int n, const uint32_t* p, uint32_t* t, uint32_t* r) {
  uint32_t d[kMaxModulusWords];
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t v = uint64_t{t[i]} - p[i] - borrow;
    d[i] = word_lo(v);
    borrow = (v >> 63) & 1;
  }
  // The low n words borrow past t's top word exactly when t < p; t is kept then, else t - p.
  // Example: t[n] = 1 with a borrow of 1 means t >= p, so d is taken.
  const bool keep_t = borrow > t[n];
  for (int i = 0; i < n; ++i) r[i] = keep_t ? t[i] : d[i];
}

template <int N>
void mont_mul(const uint32_t* p, uint32_t inv, uint32_t* r, const uint32_t* a, const uint32_t* b) {
  uint32_t t[N + 2] = {};
  // 0u - inv gives mont_row its negated constant. After N rows t is a b 2^(-32 N) mod p and below
  // 2p.
  for (int i = 0; i < N; ++i) mont_row(N, p, 0u - inv, t, a, b[i]);
  mont_finish(N, p, t, r);
}

void mont_mul_any(int n, const uint32_t* p, uint32_t inv, uint32_t* r, const uint32_t* a,
                  const uint32_t* b) {
  uint32_t t[kMaxModulusWords + 2] = {};
  // Same kernel with n chosen at run time; the fixed buffer needs n <= kMaxModulusWords, which
  // modulus_create enforces.
  for (int i = 0; i < n; ++i) mont_row(n, p, 0u - inv, t, a, b[i]);
  mont_finish(n, p, t, r);
}

}  // namespace

int bn_exp_window_width(int bits) {
  int w = 1;
  // Example: 256 exponent bits pass the limits 6, 24, 80 and 240 and stop at 672, giving width 5;
  // more than 672 bits gives kMaxWindowWidth.
  for (int limit : kWindowThresholds) {
    if (bits <= limit) return w;
    ++w;
  }
  return kMaxWindowWidth;
}

bool modulus_create(Modulus* m, const uint32_t* words, int length, int kind, StkContext* arena,
                    StkContext* ctx) {
  // The top word must be non-zero so length is the exact size of p; Montgomery form needs odd p so
  // that its low word has an inverse modulo 2^32.
  if (length <= 0 || length > kMaxModulusWords || words[length - 1] == 0) return false;
  if (kind != kModPlain && kind != kModMontgomery) return false;
  if (kind == kModMontgomery && (words[0] & 1) == 0) return false;
  *m = Modulus{};
  // The four arrays live in the arena and outlive this call, while ctx serves only the temporary
  // below.
  uint32_t* p = stk_alloc_words(arena, length);
  uint32_t* one = stk_alloc_words(arena, length);
  uint32_t* r2 = stk_alloc_words(arena, length);
  uint32_t* fix = stk_alloc_words(arena, length);
  if (!p || !one || !r2 || !fix) return false;
  bn_copy(p, words, length);
  m->length = length;
  m->words = p;
  m->kind = kind;
  // Room for the full 2n-word product in modmul_from_left_default.
  m->scratch_words = 2 * length;
  if (kind == kModPlain) {
    m->mul = modmul_from_left_default;
    m->mul_name = "modmul_from_left_default";
    // Plain form: one and R^2 are both 1, and an inversion constant of 1 leaves inverses
    // unchanged.
    bn_set_word(one, length, 1);
    bn_copy(r2, one, length);
    bn_copy(fix, one, length);
  } else {
    m->mul = modmul_from_right_default;
    m->mul_name = "modmul_from_right_default";
    m->shift_bits = 32 * length;
    m->low_inverse = word_inverse(words[0]);
    // one = 2^R mod p and r2 = 2^(2R) mod p, by reducing powers of two.
    StkWords big(ctx, 2 * static_cast<size_t>(length) + 1);
    if (!big) return false;
    // big has 2n + 1 words: setting word n alone gives 2^(32n), read over length + 1 words; then
    // word 2n alone gives 2^(64n).
    bn_set_word(big.get(), 2 * length + 1, 0);
    big.get()[length] = 1;
    if (!bn_divide(nullptr, one, big.get(), length + 1, p, length, ctx)) return false;
    big.get()[length] = 0;
    big.get()[2 * length] = 1;
    if (!bn_divide(nullptr, r2, big.get(), 2 * length + 1, p, length, ctx)) return false;
    // length, words and low_inverse are set above, and this product needs them. The Montgomery
    // product of R^2 with itself is R^4 R^-1 = R^3 mod p, the constant bn_mod_inverse uses.
    if (!modmul_from_right_default(m, fix, r2, r2, ctx)) return false;
  }
  m->one = one;
  m->r_squared = r2;
  m->inverse_fix = fix;
  return true;
}

bool modmul_from_right_default(const Modulus* m, uint32_t* r, const uint32_t* a,
                               const uint32_t* b, StkContext*) {
  // The result is a b R^-1 mod p; unreduced operands are refused because the kernel's single final
  // subtraction only covers results below 2p.
  if (!reduced(m, a) || !reduced(m, b)) return false;
  // The common lengths get a kernel with the length fixed at compile time, fully unrolled.
  switch (m->length) {
    case 5:
      mont_mul<5>(m->words, m->low_inverse, r, a, b);
      return true;
    case 6:
      mont_mul<6>(m->words, m->low_inverse, r, a, b);
      return true;
    case 8:
      mont_mul<8>(m->words, m->low_inverse, r, a, b);
      return true;
    default:
      mont_mul_any(m->length, m->words, m->low_inverse, r, a, b);
      return true;
  }
}

bool modmul_from_left_default(const Modulus* m, uint32_t* r, const uint32_t* a,
                              const uint32_t* b, StkContext* ctx) {
  const int n = m->length;
  if (!reduced(m, a) || !reduced(m, b)) return false;
  StkWords prod(ctx, m->scratch_words);
  if (!prod) return false;
  bn_mul(prod.get(), a, n, b, n);
  // Plain form: the ordinary 2n-word product is reduced by division, using the scratch size set in
  // modulus_create.
  return bn_divide(nullptr, r, prod.get(), 2 * n, m->words, n, ctx);
}

bool bn_to_field(const Modulus* m, uint32_t* r, const uint32_t* x, int xn, StkContext* ctx) {
  if (xn <= 0 || xn > kMaxModulusWords) return false;
  StkWords red(ctx, m->length);
  // x of up to kMaxModulusWords words is reduced below p first, since the product below requires
  // reduced operands.
  if (!red || !reduce(m, red.get(), x, xn, ctx)) return false;
  if (m->kind == kModPlain) {
    bn_copy(r, red.get(), m->length);
    return true;
  }
  // The Montgomery product with R^2 gives x R^2 R^-1 = x R mod p, the internal form.
  return m->mul(m, r, red.get(), m->r_squared, ctx);
}

bool bn_from_field(const Modulus* m, uint32_t* r, const uint32_t* x, StkContext* ctx) {
  const int n = m->length;
  if (bn_compare(x, m->words, n) >= 0) return false;
  if (m->kind == kModPlain) {
    bn_copy(r, x, n);
    return true;
  }
  StkWords plain_one(ctx, n);
  if (!plain_one) return false;
  bn_set_word(plain_one.get(), n, 1);
  // The Montgomery product with plain 1 removes one factor R: x R times 1 times R^-1 = x.
  return m->mul(m, r, x, plain_one.get(), ctx);
}

bool bn_mod_add(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* b) {
  const int n = m->length;
  if (!reduced(m, a) || !reduced(m, b)) return false;
  const uint32_t carry = bn_add(r, a, b, n);
  // With a, b < p the sum is below 2p, so one subtraction suffices; when the sum overflowed n
  // words, subtracting p wraps modulo 2^(32n) to the right value.
  if (carry != 0 || bn_compare(r, m->words, n) >= 0) bn_sub(r, r, m->words, n);
  return true;
}

bool bn_mod_sub(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* b) {
  const int n = m->length;
  if (!reduced(m, a) || !reduced(m, b)) return false;
  // A borrow means a < b; adding p wraps the result back into range.
  if (bn_sub(r, a, b, n) != 0) bn_add(r, r, m->words, n);
  return true;
}

bool bn_mod_neg(const Modulus* m, uint32_t* r, const uint32_t* a) {
  const int n = m->length;
  if (!reduced(m, a)) return false;
  // Zero maps to zero, because p - 0 would leave the unreduced value p.
  if (bn_is_zero(a, n)) {
    bn_set_word(r, n, 0);
  } else {
    bn_sub(r, m->words, a, n);
  }
  return true;
}

bool bn_mod_mul_2k(const Modulus* m, uint32_t* r, const uint32_t* a, int k, StkContext* ctx) {
  const int n = m->length;
  if (!reduced(m, a)) return false;
  StkWords t(ctx, n + 1);
  if (!t) return false;
  bn_copy_extend(t.get(), n + 1, a, n);
  // Doubling shifts at most 32 bits into the spare top word and reduces after each step, so t
  // never needs more than n + 1 words. Example: k = 40 runs as 32, then 8.
  if (k > 0) {
    while (k > 0) {
      const int s = k < 32 ? k : 32;
      t.get()[n] = bn_shift_small(t.get(), t.get(), n, s);
      if (!bn_divide(nullptr, t.get(), t.get(), n + 1, m->words, n, ctx)) return false;
      t.get()[n] = 0;
      k -= s;
    }
  } else if (k < 0) {
    // Halving needs odd p, so that a multiple of p can clear the low bits.
    if ((m->words[0] & 1) == 0) return false;
    const uint32_t inv = word_inverse(m->words[0]);
    while (k < 0) {
      // Steps stop at 31 bits so `uint32_t{1} << s` stays a defined shift.
      const int s = -k < 31 ? -k : 31;
      // Add q p with q = -t p^-1 mod 2^s, so the low s bits clear and the shift is exact.
      const uint32_t mask = (uint32_t{1} << s) - 1;
      const uint32_t q = (0u - t.get()[0] * inv) & mask;
      t.get()[n] = bn_mul_acc(t.get(), m->words, n, q);
      bn_shift_small(t.get(), t.get(), n + 1, -s);
      // t + q p is below p (1 + 2^s), so after the shift t is below 2p and one subtraction of p
      // restores t < p. Example: p = 7, a = 3, k = -1 gives q = 1 and t = (3 + 7) >> 1 = 5, and 2
      // x 5 = 10 = 3 mod 7.
      if (t.get()[n] != 0 || bn_compare(t.get(), m->words, n) >= 0) {
        t.get()[n] -= bn_sub(t.get(), t.get(), m->words, n);
      }
      k += s;
    }
  }
  bn_copy(r, t.get(), n);
  return true;
}

bool bn_mod_exp(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* e, int en,
                StkContext* ctx) {
  const int n = m->length;
  const int bits = bn_bit_length(e, en);
  // A zero exponent returns one without reading a.
  if (bits == 0) {
    bn_copy(r, m->one, n);
    return true;
  }
  // A base of 2 in internal form takes the doubling path and skips the table.
  if (is_two(m, a, ctx)) return exp_base_two(m, r, e, en, ctx);
  const int w = bn_exp_window_width(bits);
  // The table holds the 2^(w-1) odd powers a, a^3, ..., a^(2^w - 1).
  const int odd_powers = 1 << (w - 1);
  // table[i] = a^(2i + 1)
  StkWords table(ctx, static_cast<size_t>(odd_powers) * n), sq(ctx, n), acc(ctx, n);
  if (!table || !sq || !acc) return false;
  uint32_t* tab = table.get();
  bn_copy(tab, a, n);
  if (odd_powers > 1 && !m->mul(m, sq.get(), a, a, ctx)) return false;
  for (int i = 1; i < odd_powers; ++i) {
    if (!m->mul(m, tab + i * n, tab + (i - 1) * n, sq.get(), ctx)) return false;
  }
  bn_copy(acc.get(), m->one, n);
  int bit = bits - 1;
  while (bit >= 0) {
    if (!bn_test_bit(e, en, bit)) {
      if (!m->mul(m, acc.get(), acc.get(), acc.get(), ctx)) return false;
      --bit;
      continue;
    }
    // Longest window of at most w bits that starts here and ends on a set bit.
    int low = bit - w + 1 < 0 ? 0 : bit - w + 1;
    while (!bn_test_bit(e, en, low)) ++low;
    // The window runs from bit down to the lowest set bit at most w - 1 places below, so its value
    // is odd and indexes the table at value >> 1. Example: w = 3 and bits 101 give value 5, three
    // squarings, then a product with tab[2] = a^5.
    uint32_t value = 0;
    for (int i = bit; i >= low; --i) {
      value = (value << 1) | (bn_test_bit(e, en, i) ? 1 : 0);
      if (!m->mul(m, acc.get(), acc.get(), acc.get(), ctx)) return false;
    }
    if (!m->mul(m, acc.get(), acc.get(), tab + (value >> 1) * n, ctx)) return false;
    bit = low - 1;
  }
  bn_copy(r, acc.get(), n);
  return true;
}

bool bn_mod_sqrt(const Modulus* m, uint32_t* r, const uint32_t* c, bool* is_square,
                 StkContext* ctx) {
  const int n = m->length;
  if (bn_compare(c, m->words, n) >= 0) return false;
  // p mod 8 is read from the low word alone, since 2^32 is a multiple of 8.
  const uint32_t p8 = m->words[0] & 7;
  // Modulo 2, both 0 and 1 are their own roots.
  if (n == 1 && m->words[0] == 2) {
    bn_copy(r, c, n);
    *is_square = true;
    return true;
  }
  if (p8 == 1) return sqrt_lucas(m, r, c, is_square, ctx);
  StkWords e(ctx, n + 1), root(ctx, n);
  if (!e || !root) return false;
  // For p = 3 mod 4, c^((p+1)/4) squares to c whenever c is a square.
  if (p8 == 3 || p8 == 7) {
    exponent_of_p(m, e.get(), 1, 2);  // (p + 1) / 4
    if (!bn_mod_exp(m, root.get(), c, e.get(), n + 1, ctx)) return false;
  } else if (p8 == 5) {
    StkWords two_c(ctx, n), v(ctx, n), i(ctx, n);
    if (!two_c || !v || !i) return false;
    exponent_of_p(m, e.get(), -5, 3);  // (p - 5) / 8
    if (!bn_mod_add(m, two_c.get(), c, c)) return false;
    if (!bn_mod_exp(m, v.get(), two_c.get(), e.get(), n + 1, ctx)) return false;
    if (!m->mul(m, i.get(), v.get(), v.get(), ctx)) return false;
    if (!m->mul(m, i.get(), i.get(), two_c.get(), ctx)) return false;
    if (!bn_mod_sub(m, i.get(), i.get(), m->one)) return false;
    if (!m->mul(m, root.get(), c, v.get(), ctx)) return false;
    if (!m->mul(m, root.get(), root.get(), i.get(), ctx)) return false;
  } else {
    return false;  // even modulus other than 2
  }
  bn_copy(r, root.get(), n);
  return square_check(m, r, c, is_square, ctx);
}

bool bn_mod_inverse(const Modulus* m, uint32_t* r, const uint32_t* a, StkContext* ctx) {
  const int n = m->length;
  StkWords inv(ctx, n);
  if (!inv || !Kprime_inverter1(inv.get(), a, m->words, n, ctx)) return false;
  // In Montgomery form the input is aR. The Montgomery product of its inverse, a^-1 R^-1, with
  // inverse_fix = R^3 gives a^-1 R, the internal form of a^-1. In plain form the inverse is used
  // as it is.
  if (m->kind == kModPlain) {
    bn_copy(r, inv.get(), n);
    return true;
  }
  return m->mul(m, r, inv.get(), m->inverse_fix, ctx);
}

}  // namespace dorovor
