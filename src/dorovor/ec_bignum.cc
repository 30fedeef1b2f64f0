#include "dorovor/ec_bignum.h"

#include <cstring>

namespace dorovor {

int word_bit_length(uint32_t w) { return w == 0 ? 0 : 32 - __builtin_clz(w); }

uint32_t word_inverse(uint32_t a) {
  // 3a XOR 2 is right to 5 bits for odd a; each Newton step doubles that: 10, 20, 40.
  uint32_t x = (3 * a) ^ 2;
  for (int i = 0; i < 3; ++i) x *= 2 - a * x;
  return x;
}

uint32_t word_div_2by1(uint32_t hi, uint32_t lo, uint32_t d, uint32_t* rem) {
  const uint64_t num = word_pair(hi, lo);
  *rem = static_cast<uint32_t>(num % d);
  return static_cast<uint32_t>(num / d);
}

void bn_copy(uint32_t* r, const uint32_t* a, int n) {
  if (n > 0) std::memmove(r, a, static_cast<size_t>(n) * 4);
}

void bn_copy_words(uint32_t* r, const uint32_t* a, int n) {
  if (r != a) bn_copy(r, a, n);
}

void bn_copy_extend(uint32_t* r, int rn, const uint32_t* a, int an) {
  bn_copy(r, a, an);
  for (int i = an; i < rn; ++i) r[i] = 0;
}

void bn_set_word(uint32_t* r, int n, uint32_t w) {
  if (n <= 0) return;
  r[0] = w;
  for (int i = 1; i < n; ++i) r[i] = 0;
}

int bn_word_length(const uint32_t* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int bn_bit_length(const uint32_t* a, int n) {
  const int w = bn_word_length(a, n);
  return w == 0 ? 0 : 32 * (w - 1) + word_bit_length(a[w - 1]);
}

bool bn_test_bit(const uint32_t* a, int n, int bit) {
  if (bit < 0 || bit >= 32 * n) return false;
  return (a[bit / 32] >> (bit % 32)) & 1;
}

bool bn_is_zero(const uint32_t* a, int n) { return bn_word_length(a, n) == 0; }

int bn_compare_mixed(const uint32_t* a, int an, const uint32_t* b, int bn) {
  const int al = bn_word_length(a, an);
  const int bl = bn_word_length(b, bn);
  if (al != bl) return al > bl ? 1 : -1;
  return bn_compare(a, b, al);
}

int bn_compare_word(const uint32_t* a, int n, uint32_t w) {
  if (bn_word_length(a, n) > 1) return 1;
  const uint32_t low = n > 0 ? a[0] : 0;
  return low == w ? 0 : (low > w ? 1 : -1);
}

bool bn_is_less(const uint32_t* a, const uint32_t* b, int n) { return bn_compare(a, b, n) < 0; }

int bn_compare_sum(const uint32_t* a, const uint32_t* b, const uint32_t* c, int n) {
  // Walk from the top keeping d = (a + b - c) restricted to the words seen so far; once |d| >= 2
  // the lower words (which add less than 2 units at this scale) cannot change its sign.
  int64_t d = 0;
  for (int i = n - 1; i >= 0; --i) {
    d = d * (int64_t{1} << 32) + int64_t{a[i]} + int64_t{b[i]} - int64_t{c[i]};
    if (d >= 2) return 1;
    if (d <= -2) return -1;
  }
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

uint32_t bn_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += uint64_t{a[i]} + b[i];
    r[i] = word_lo(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t bn_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t t = uint64_t{a[i]} - b[i] - borrow;
    r[i] = word_lo(t);
    borrow = (t >> 63) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

uint32_t bn_add_word(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t carry = w;
  for (int i = 0; i < n; ++i) {
    carry += a[i];
    r[i] = word_lo(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t bn_sub_word(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t borrow = w;
  for (int i = 0; i < n; ++i) {
    const uint64_t t = uint64_t{a[i]} - borrow;
    r[i] = word_lo(t);
    borrow = (t >> 63) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

int bn_add_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* c, int n) {
  int64_t acc = 0;
  for (int i = 0; i < n; ++i) {
    acc += int64_t{a[i]} + int64_t{b[i]} - int64_t{c[i]};
    r[i] = static_cast<uint32_t>(acc);
    acc >>= 32;  // arithmetic shift keeps the signed carry
  }
  return static_cast<int>(acc);
}

uint32_t bn_add_mixed(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn) {
  const uint32_t carry = bn_add(r, a, b, bn);
  return bn_add_word(r + bn, a + bn, an - bn, carry);
}

bool bn_sub_mixed(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn,
                  bool accept_borrow) {
  if (an < bn) return false;
  if (!accept_borrow && bn_compare_mixed(a, an, b, bn) < 0) return false;
  const uint32_t borrow = bn_sub(r, a, b, bn);
  bn_sub_word(r + bn, a + bn, an - bn, borrow);
  return true;
}

uint32_t bn_shift_small(uint32_t* r, const uint32_t* a, int n, int s) {
  if (n <= 0) return 0;
  if (s == 0) {
    bn_copy_words(r, a, n);
    return 0;
  }
  if (s == 32) {
    const uint32_t out = a[n - 1];
    for (int i = n - 1; i > 0; --i) r[i] = a[i - 1];
    r[0] = 0;
    return out;
  }
  if (s == -32) {
    const uint32_t out = a[0];
    for (int i = 0; i + 1 < n; ++i) r[i] = a[i + 1];
    r[n - 1] = 0;
    return out;
  }
  if (s > 0) {
    const uint32_t out = a[n - 1] >> (32 - s);
    for (int i = n - 1; i > 0; --i) r[i] = (a[i] << s) | (a[i - 1] >> (32 - s));
    r[0] = a[0] << s;
    return out;
  }
  const int t = -s;
  const uint32_t out = a[0] << (32 - t);
  for (int i = 0; i + 1 < n; ++i) r[i] = (a[i] >> t) | (a[i + 1] << (32 - t));
  r[n - 1] = a[n - 1] >> t;
  return out;
}

void bn_shift(uint32_t* r, const uint32_t* a, int n, int bits) {
  if (n <= 0) return;
  const int words = (bits >= 0 ? bits : -bits) / 32;
  const int rest = (bits >= 0 ? bits : -bits) % 32;
  if (words >= n) {
    bn_set_word(r, n, 0);
    return;
  }
  if (bits >= 0) {
    for (int i = n - 1; i >= words; --i) r[i] = a[i - words];
    for (int i = 0; i < words; ++i) r[i] = 0;
    bn_shift_small(r, r, n, rest);
  } else {
    for (int i = 0; i < n - words; ++i) r[i] = a[i + words];
    for (int i = n - words; i < n; ++i) r[i] = 0;
    bn_shift_small(r, r, n, -rest);
  }
}

uint32_t bn_mul_word(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += uint64_t{a[i]} * w;
    r[i] = word_lo(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t bn_mul_acc(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += uint64_t{a[i]} * w + r[i];
    r[i] = word_lo(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t bn_mul_sub(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t prod = uint64_t{a[i]} * w + borrow;
    const uint32_t lo = word_lo(prod);
    borrow = word_hi(prod) + (r[i] < lo ? 1 : 0);
    r[i] -= lo;
  }
  return static_cast<uint32_t>(borrow);
}

void bn_mul(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn) {
  bn_set_word(r, an + bn, 0);
  for (int j = 0; j < bn; ++j) r[an + j] = bn_mul_acc(r + j, a, an, b[j]);
}

uint32_t bn_div_word(uint32_t* q, const uint32_t* a, int n, uint32_t w) {
  uint32_t rem = 0;
  for (int i = n - 1; i >= 0; --i) q[i] = word_div_2by1(rem, a[i], w, &rem);
  return rem;
}

bool bn_divide(uint32_t* q, uint32_t* rem, const uint32_t* a, int an, const uint32_t* b, int bn,
               StkContext* ctx) {
  const int bl = bn_word_length(b, bn);
  if (bl == 0 || an < bn) return false;
  const int qn = an - bn + 1;
  const int al = bn_word_length(a, an);
  if (al < bl) {
    if (rem != nullptr) bn_copy_extend(rem, bn, a, al);
    if (q != nullptr) bn_set_word(q, qn, 0);
    return true;
  }
  StkWords qbuf(ctx, static_cast<size_t>(al - bl + 1));
  StkWords u(ctx, static_cast<size_t>(al + 1));
  StkWords v(ctx, static_cast<size_t>(bl));
  if (!qbuf || !u || !v) return false;
  uint32_t* qw = qbuf.get();

  if (bl == 1) {
    const uint32_t r = bn_div_word(qw, a, al, b[0]);
    if (rem != nullptr) bn_set_word(rem, bn, r);
  } else {
    // Normalise so the divisor's top bit is set; quotient estimates are then off by at most 2
    // before the two-word test and by at most 1 after it.
    const int s = 32 - word_bit_length(b[bl - 1]);
    bn_shift_small(v.get(), b, bl, s);
    u.get()[al] = bn_shift_small(u.get(), a, al, s);
    uint32_t* uw = u.get();
    const uint32_t* vw = v.get();
    const uint32_t vtop = vw[bl - 1];
    const uint32_t vnext = vw[bl - 2];
    for (int j = al - bl; j >= 0; --j) {
      const uint64_t num = word_pair(uw[j + bl], uw[j + bl - 1]);
      uint64_t qhat = num / vtop;
      uint64_t rhat = num % vtop;
      while (qhat > 0xFFFFFFFFu || qhat * vnext > ((rhat << 32) | uw[j + bl - 2])) {
        --qhat;
        rhat += vtop;
        if (rhat > 0xFFFFFFFFu) break;
      }
      const uint32_t borrow = bn_mul_sub(uw + j, vw, bl, static_cast<uint32_t>(qhat));
      if (uw[j + bl] < borrow) {
        --qhat;
        const uint32_t carry = bn_add(uw + j, uw + j, vw, bl);
        uw[j + bl] = uw[j + bl] - borrow + carry;
      } else {
        uw[j + bl] -= borrow;
      }
      qw[j] = static_cast<uint32_t>(qhat);
    }
    if (rem != nullptr) {
      bn_shift_small(uw, uw, bl, -s);
      bn_copy_extend(rem, bn, uw, bl);
    }
  }
  if (q != nullptr) {
    // A divisor with leading zero words can leave a quotient longer than the caller's room.
    const int ql = bn_word_length(qw, al - bl + 1);
    if (ql > qn) return false;
    bn_copy_extend(q, qn, qw, ql);
  }
  return true;
}

bool bn_lehmer_step(uint64_t ahat, uint64_t bhat, bool exact, LehmerMatrix* mat) {
  // Knuth's Algorithm L on the leading bits: a quotient is taken only when both ends of its
  // possible range agree, so every step is one the full numbers would take too. With exact
  // values every quotient is right and the steps run to the end.
  __int128 x = ahat, y = bhat, A = 1, B = 0, C = 0, D = 1;
  int steps = 0;
  while (y != 0) {
    __int128 q;
    if (exact) {
      q = x / y;
    } else {
      if (y + C == 0 || y + D == 0) break;
      q = (x + A) / (y + C);
      if (q != (x + B) / (y + D)) break;
    }
    __int128 t = A - q * C;
    A = C;
    C = t;
    t = B - q * D;
    B = D;
    D = t;
    t = x - q * y;
    x = y;
    y = t;
    ++steps;
  }
  const auto mag = [](__int128 v) { return static_cast<uint64_t>(v < 0 ? -v : v); };
  mat->a = mag(A);
  mat->b = mag(B);
  mat->c = mag(C);
  mat->d = mag(D);
  // After a step B and D are never zero, so their signs tell each row's direction.
  mat->b_negative = B < 0;
  mat->d_negative = D < 0;
  mat->steps = steps;
  return steps > 0;
}

namespace {

// r (n + 2 words) = a (n words) x c.
void mul_dword(uint32_t* r, const uint32_t* a, int n, uint64_t c) {
  bn_set_word(r, n + 2, 0);
  r[n] = bn_mul_acc(r, a, n, word_lo(c));
  r[n + 1] = bn_mul_acc(r + 1, a, n, word_hi(c));
}

// Both rows of the matrix applied to (a, b). Signed: each row's entries have opposite signs, so
// its value is the difference of the two products, which Euclid keeps non-negative. Unsigned:
// the sum. Fails when a result is negative or longer than n words.
bool apply_rows(uint32_t* ra, uint32_t* rb, const uint32_t* a, const uint32_t* b, int n,
                const LehmerMatrix& mat, bool with_signs, StkContext* ctx) {
  const size_t wide = static_cast<size_t>(n) + 2;
  StkWords p(ctx, wide), q(ctx, wide), na(ctx, wide), nb(ctx, wide);
  if (!p || !q || !na || !nb) return false;
  const auto row = [&](uint64_t ca, uint64_t cb, bool cb_negative, uint32_t* out) {
    mul_dword(p.get(), a, n, ca);
    mul_dword(q.get(), b, n, cb);
    if (!with_signs) {
      if (bn_add(out, p.get(), q.get(), n + 2) != 0) return false;
    } else if (bn_sub(out, cb_negative ? p.get() : q.get(), cb_negative ? q.get() : p.get(),
                      n + 2) != 0) {
      return false;
    }
    return bn_word_length(out, n + 2) <= n;
  };
  if (!row(mat.a, mat.b, mat.b_negative, na.get()) ||
      !row(mat.c, mat.d, mat.d_negative, nb.get())) {
    return false;
  }
  bn_copy(ra, na.get(), n);
  bn_copy(rb, nb.get(), n);
  return true;
}

}  // namespace

bool bn_apply_matrix_signed(uint32_t* ra, uint32_t* rb, const uint32_t* a, const uint32_t* b,
                            int n, const LehmerMatrix& mat, StkContext* ctx) {
  return apply_rows(ra, rb, a, b, n, mat, true, ctx);
}

bool bn_apply_matrix(uint32_t* ra, uint32_t* rb, const uint32_t* a, const uint32_t* b, int n,
                     const LehmerMatrix& mat, StkContext* ctx) {
  return apply_rows(ra, rb, a, b, n, mat, false, ctx);
}

bool bn_ext_gcd(uint32_t* g, uint32_t* u, const uint32_t* x, const uint32_t* m, int n,
                StkContext* ctx) {
  // Numbers (a, b) with a >= b and cofactor magnitudes (ua, ub) such that a = +-ua x and
  // b = -+ub x (mod m); the signs alternate with every Euclid step, so only the parity of the
  // step count is kept. Start from (m, x mod m), which is one step on from (x, m).
  if (bn_is_zero(m, n)) return false;
  StkWords wa(ctx, n), wb(ctx, n), wua(ctx, n), wub(ctx, n), q(ctx, n), t(ctx, n),
      prod(ctx, 2 * static_cast<size_t>(n));
  if (!wa || !wb || !wua || !wub || !q || !t || !prod) return false;
  uint32_t *a = wa.get(), *b = wb.get(), *ua = wua.get(), *ub = wub.get();
  bn_copy(a, m, n);
  if (!bn_divide(nullptr, b, x, n, m, n, ctx)) return false;
  bn_set_word(ua, n, 0);
  bn_set_word(ub, n, 1);
  bool odd = true;
  while (!bn_is_zero(b, n)) {
    const int bits = bn_bit_length(a, n);
    const int shift = bits > 64 ? bits - 64 : 0;
    const auto leading = [&](const uint32_t* v) {
      bn_shift(t.get(), v, n, -shift);
      return word_pair(n > 1 ? t.get()[1] : 0, t.get()[0]);
    };
    const uint64_t ahat = leading(a);
    const uint64_t bhat = leading(b);
    LehmerMatrix mat;
    if (bn_lehmer_step(ahat, bhat, shift == 0, &mat)) {
      if (!bn_apply_matrix_signed(a, b, a, b, n, mat, ctx)) return false;
      if (!bn_apply_matrix(ua, ub, ua, ub, n, mat, ctx)) return false;
      if (mat.steps & 1) odd = !odd;
      continue;
    }
    // The leading bits decide nothing (b far below a): one step with the full quotient.
    const int vl = bn_word_length(b, n);
    bn_set_word(q.get(), n, 0);
    bn_set_word(t.get(), n, 0);
    if (!bn_divide(q.get(), t.get(), a, n, b, vl, ctx)) return false;
    bn_copy(a, b, n);
    bn_copy(b, t.get(), n);
    bn_mul(prod.get(), q.get(), n, ub, n);
    if (bn_add_mixed(prod.get(), prod.get(), 2 * n, ua, n) != 0) return false;
    if (bn_word_length(prod.get(), 2 * n) > n) return false;
    bn_copy(ua, ub, n);
    bn_copy(ub, prod.get(), n);
    odd = !odd;
  }
  bn_copy(g, a, n);
  if (odd && !bn_is_zero(ua, n)) {
    bn_sub(u, m, ua, n);
  } else {
    bn_copy(u, ua, n);
  }
  if (bn_compare(u, m, n) >= 0) bn_set_word(u, n, 0);
  return true;
}

bool Kprime_inverter1(uint32_t* r, const uint32_t* x, const uint32_t* m, int n, StkContext* ctx) {
  if (bn_is_zero(x, n) || bn_compare(x, m, n) >= 0) return false;
  StkWords g(ctx, n), u(ctx, n);
  if (!g || !u) return false;
  if (!bn_ext_gcd(g.get(), u.get(), x, m, n, ctx)) return false;
  if (bn_compare_word(g.get(), n, 1) != 0) return false;
  bn_copy(r, u.get(), n);
  return true;
}

}  // namespace dorovor
