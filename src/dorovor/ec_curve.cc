/*
 * Implements the group of an elliptic curve over a prime field, with affine points at its
 * interfaces and Jacobian points (X, Y, Z) inside scalar multiplication. FieldCalc binds each
 * field-ops call to one field and work context. proj_add and ec_proj_double carry the Jacobian
 * arithmetic, and ec_add_sub the affine. ec_scalar_mul recodes the scalar into signed digits and
 * collects signed multiples of the base into buckets, taken from a table of 2^(w j) P built by
 * ecaffine_table_construction or made by doubling the base as it goes. It then sums the buckets
 * and converts once to affine. All scratch is taken through StkWords from the caller's StkContext.
 */
#include "dorovor/ec_curve.h"

#include "dorovor/ec_bignum.h"

namespace dorovor {

namespace {

// Upper bound on the digit width; w = 8 gives digits from -127 to 128 and 128 buckets.
constexpr int kMaxWindow = 8;

// Field calls of one routine, bound to its field and work context.
class FieldCalc {
 public:
  // Each method passes a count of 1 to the field ops, so it handles one element; the bool results
  // chain with && so the first failure stops a sequence.
  FieldCalc(const Field* f, StkContext* ctx) : f_(f), ctx_(ctx) {}

  int n() const { return f_->length; }
  bool mul(uint32_t* r, const uint32_t* a, const uint32_t* b) const {
    return f_->ops->mul(f_, 1, r, a, b, ctx_);
  }
  bool sqr(uint32_t* r, const uint32_t* a) const { return f_->ops->mul(f_, 1, r, a, a, ctx_); }
  bool add(uint32_t* r, const uint32_t* a, const uint32_t* b) const {
    return f_->ops->add(f_, 1, r, a, b, ctx_);
  }
  bool sub(uint32_t* r, const uint32_t* a, const uint32_t* b) const {
    return f_->ops->sub(f_, 1, r, a, b, ctx_);
  }
  bool neg(uint32_t* r, const uint32_t* a) const { return f_->ops->negate(f_, 1, r, a, ctx_); }
  bool dbl(uint32_t* r, const uint32_t* a) const { return add(r, a, a); }
  bool inv(uint32_t* r, const uint32_t* a) const { return f_->ops->inverse(f_, 1, r, a, ctx_); }
  bool zero(const uint32_t* a) const { return f_->ops->is_zero(f_, 1, a, ctx_); }
  bool eq(const uint32_t* a, const uint32_t* b) const { return f_->ops->equal(f_, 1, a, b, ctx_); }
  // One element of n() words; bn_copy_words skips the copy when r == a.
  void copy(uint32_t* r, const uint32_t* a) const { bn_copy_words(r, a, n()); }
  // r = 3a; r must not alias a.
  bool triple(uint32_t* r, const uint32_t* a) const { return add(r, a, a) && add(r, r, a); }

 private:
  const Field* f_;
  StkContext* ctx_;
};

// rhs = x^3 + a x + b
bool curve_rhs(const Curve* c, const FieldCalc& fc, uint32_t* rhs, const uint32_t* x,
               uint32_t* t) {
  // Evaluated as (x^2 + a) x + b with one square and one multiply; t takes x^2 + a.
  return fc.sqr(t, x) && fc.add(t, t, c->a) && fc.mul(rhs, t, x) && fc.add(rhs, rhs, c->b);
}

// Jacobian neutral (1, 1, 0); only Z = 0 is tested, so any X and Y with Z = 0 count as neutral.
void proj_set_infinity(const Curve* c, uint32_t* p) {
  const int n = c->field->length;
  bn_copy(p, c->field->one, n);
  bn_copy(p + n, c->field->one, n);
  bn_set_word(p + 2 * n, n, 0);
}

bool proj_is_infinity(const Curve* c, const uint32_t* p) {
  return bn_is_zero(p + 2 * c->field->length, c->field->length);
}

// Jacobian p + q, q projective or (q_affine) affine. Temporaries: 10 elements.
bool proj_add(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q, bool q_affine,
              StkContext* ctx) {
  // Jacobian addition: U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3, H = U2 - U1, R = S2
  // - S1, then X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H.
  const int n = c->field->length;
  // A neutral q leaves p; the affine and Jacobian forms encode the neutral point differently, so
  // the test follows q_affine.
  if (q_affine ? ec_is_infinity(c, q) : proj_is_infinity(c, q)) {
    bn_copy_words(r, p, 3 * n);
    return true;
  }
  if (proj_is_infinity(c, p)) {
    if (q_affine) {
      ec_affine_to_proj(c, r, q);
    } else {
      bn_copy_words(r, q, 3 * n);
    }
    return true;
  }
  StkWords tmp(ctx, 10 * static_cast<size_t>(n));
  if (!tmp) return false;
  FieldCalc fc(c->field, ctx);
  uint32_t* z1z1 = tmp.get();
  uint32_t* u1 = z1z1 + n;
  uint32_t* u2 = u1 + n;
  uint32_t* s1 = u2 + n;
  uint32_t* s2 = s1 + n;
  uint32_t* h = s2 + n;
  uint32_t* rr = h + n;
  uint32_t* hh = rr + n;
  uint32_t* hhh = hh + n;
  uint32_t* v = hhh + n;
  const uint32_t *x1 = p, *y1 = p + n, *z1 = p + 2 * n;
  const uint32_t *x2 = q, *y2 = q + n, *z2 = q + 2 * n;
  // S2 = Y2 Z1, then times Z1^2, gives Y2 Z1^3.
  bool ok = fc.sqr(z1z1, z1) && fc.mul(u2, x2, z1z1) && fc.mul(s2, y2, z1) &&
            fc.mul(s2, s2, z1z1);
  if (!ok) return false;
  // An affine q has Z2 = 1, so U1 = X1 and S1 = Y1 with no multiplications.
  if (q_affine) {
    fc.copy(u1, x1);
    fc.copy(s1, y1);
  } else {
    uint32_t* z2z2 = hh;  // free until H is known
    ok = fc.sqr(z2z2, z2) && fc.mul(u1, x1, z2z2) && fc.mul(s1, y1, z2) && fc.mul(s1, s1, z2z2);
    if (!ok) return false;
  }
  if (!fc.sub(h, u2, u1) || !fc.sub(rr, s2, s1)) return false;
  // H = 0 means equal affine x: with R = 0 too the points are equal and the sum is a doubling,
  // otherwise they are opposite and the sum is neutral.
  if (fc.zero(h)) {
    if (fc.zero(rr)) {
      if (q_affine) {
        ec_affine_to_proj(c, r, q);
        // Equal points go through ec_proj_double, since these formulas would give H = 0 and so Z3
        // = 0.
        return ec_proj_double(c, r, r, ctx);
      }
      return ec_proj_double(c, r, p, ctx);
    }
    proj_set_infinity(c, r);
    return true;
  }
  // Z3 first: it reads z1 and z2, which r may alias.
  uint32_t* z3 = u2;  // u2 is no longer needed
  // V = U1 H^2; u1 is read here, so Y3 may take its slot only afterwards.
  ok = fc.mul(z3, z1, h) && (q_affine || fc.mul(z3, z3, z2)) && fc.sqr(hh, h) &&
       fc.mul(hhh, hh, h) && fc.mul(v, u1, hh);
  if (!ok) return false;
  uint32_t* x3 = z1z1;  // free now
  uint32_t* y3 = u1;    // read as V above, free now
  // X3 = R^2 - H^3 - 2V and Y3 = R (V - X3) - S1 H^3, with S1 H^3 formed in s1.
  ok = fc.sqr(x3, rr) && fc.sub(x3, x3, hhh) && fc.sub(x3, x3, v) && fc.sub(x3, x3, v) &&
       fc.sub(y3, v, x3) && fc.mul(y3, y3, rr) && fc.mul(s1, s1, hhh) && fc.sub(y3, y3, s1);
  if (!ok) return false;
  // r is written only after every read of p and q, so r may be either of them.
  fc.copy(r, x3);
  fc.copy(r + n, y3);
  fc.copy(r + 2 * n, z3);
  return true;
}

// Signed base-2^w digits of k (kn words) into `digits` (`count` slots); true when they add up
// to k exactly.
bool signed_digits(const uint32_t* k, int kn, int w, int32_t* digits, int count,
                   StkContext* ctx) {
  // Each w-bit chunk plus the carry from below gives d in 0..2^w; above half it becomes d - 2^w
  // with a carry of 1 into the next chunk, so digits lie in [1 - half, half]. For k = 31 and w =
  // 4: chunk 15 gives -1 and carry 1, chunk 1 gives 2, and 2 * 16 - 1 = 31.
  const int half = 1 << (w - 1);
  int carry = 0;
  for (int i = 0; i < count; ++i) {
    int chunk = 0;
    for (int b = 0; b < w; ++b) chunk |= (bn_test_bit(k, kn, i * w + b) ? 1 : 0) << b;
    int d = chunk + carry;
    carry = 0;
    if (d > half) {
      d -= 1 << w;
      carry = 1;
    }
    digits[i] = d;
  }
  // Recompose: positive digits minus negative digits must give k back.
  const int wn = kn + 2;
  // Two spare words give room for the positive sum, which may exceed k before the negative sum is
  // taken off.
  StkWords pos(ctx, wn), neg(ctx, wn), term(ctx, wn);
  if (!pos || !neg || !term) return false;
  bn_set_word(pos.get(), wn, 0);
  bn_set_word(neg.get(), wn, 0);
  for (int i = 0; i < count; ++i) {
    if (digits[i] == 0) continue;
    // A digit whose shift would fall outside wn words fails the check rather than being dropped.
    if (i * w >= 32 * wn) return false;
    bn_set_word(term.get(), wn, static_cast<uint32_t>(digits[i] > 0 ? digits[i] : -digits[i]));
    bn_shift(term.get(), term.get(), wn, i * w);
    uint32_t* acc = digits[i] > 0 ? pos.get() : neg.get();
    if (bn_add(acc, acc, term.get(), wn) != 0) return false;
  }
  if (bn_sub(pos.get(), pos.get(), neg.get(), wn) != 0) return false;
  // A carry left over after the last slot, or too few slots for k, shows up here as a mismatch;
  // ec_scalar_mul relies on this to reject scalars its table cannot cover.
  return bn_compare_mixed(pos.get(), wn, k, kn) == 0;
}

}  // namespace

// Accepts only a prime field and a nonsingular curve; a and b are field elements in the field's
// internal form. The curve keeps pointers to its own copies in arena, not to the caller's a and b.
bool ec_curve_create(Curve* c, const Field* f, const uint32_t* a, const uint32_t* b,
                     StkContext* arena, StkContext* ctx) {
  if (f == nullptr || f->kind != kFieldPrime) return false;
  const int n = f->length;
  FieldCalc fc(f, ctx);
  {
    // 4a^3 + 27b^2 must not vanish.
    StkWords t(ctx, 3 * static_cast<size_t>(n));
    if (!t) return false;
    uint32_t* a3 = t.get();
    uint32_t* b2 = a3 + n;
    uint32_t* k = b2 + n;
    // set_small turns the integers 4 and 27 into two field elements, stored side by side in
    // consts.
    const int32_t four_27[2] = {4, 27};
    StkWords consts(ctx, 2 * static_cast<size_t>(n));
    if (!consts || !f->ops->set_small(f, 2, consts.get(), four_27, ctx)) return false;
    bool ok = fc.sqr(a3, a) && fc.mul(a3, a3, a) && fc.mul(a3, a3, consts.get()) &&
              fc.sqr(b2, b) && fc.mul(b2, b2, consts.get() + n) && fc.add(k, a3, b2);
    if (!ok || fc.zero(k)) return false;
  }
  // Allocated from arena, not ctx, so the copies last as long as the curve does.
  uint32_t* ca = stk_alloc_words(arena, n);
  uint32_t* cb = stk_alloc_words(arena, n);
  if (!ca || !cb) return false;
  bn_copy(ca, a, n);
  bn_copy(cb, b, n);
  c->field = f;
  c->a = ca;
  c->b = cb;
  // Recorded once because the affine neutral encoding depends on whether b is zero.
  c->b_is_zero = bn_is_zero(cb, n);
  return true;
}

// Affine neutral is (0, 0) when b != 0, where (0, 0) is no curve point since y^2 = b there; when b
// = 0, (0, 0) is a real point, so the neutral becomes (0, 1) with 1 in field form.
bool ec_is_infinity(const Curve* c, const uint32_t* p) {
  const int n = c->field->length;
  if (!bn_is_zero(p, n)) return false;
  return c->b_is_zero ? bn_compare(p + n, c->field->one, n) == 0 : bn_is_zero(p + n, n);
}

void ec_set_infinity(const Curve* c, uint32_t* p) {
  const int n = c->field->length;
  bn_set_word(p, n, 0);
  if (c->b_is_zero) {
    bn_copy(p + n, c->field->one, n);
  } else {
    bn_set_word(p + n, n, 0);
  }
}

bool ec_negate(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx) {
  return ec_copy_signed(c, r, p, -1, ctx);
}

// With sign >= 0, or for the neutral point, a plain copy; otherwise x is copied and y negated,
// since -P = (x, -y).
bool ec_copy_signed(const Curve* c, uint32_t* r, const uint32_t* p, int sign, StkContext* ctx) {
  const int n = c->field->length;
  if (sign >= 0 || ec_is_infinity(c, p)) {
    bn_copy_words(r, p, 2 * n);
    return true;
  }
  bn_copy_words(r, p, n);
  return FieldCalc(c->field, ctx).neg(r + n, p + n);
}

// The neutral encoding counts as on the curve. Coordinates at or above the modulus fail before any
// arithmetic; otherwise y^2 is compared with x^3 + a x + b.
bool ec_on_curve(const Curve* c, const uint32_t* p, StkContext* ctx) {
  if (ec_is_infinity(c, p)) return true;
  const int n = c->field->length;
  const uint32_t* pm = c->field->modulus->words;
  if (bn_compare(p, pm, n) >= 0 || bn_compare(p + n, pm, n) >= 0) return false;
  StkWords t(ctx, 3 * static_cast<size_t>(n));
  if (!t) return false;
  FieldCalc fc(c->field, ctx);
  uint32_t* rhs = t.get();
  uint32_t* lhs = rhs + n;
  // t holds rhs, lhs, and one scratch element for curve_rhs.
  return curve_rhs(c, fc, rhs, p, lhs + n) && fc.sqr(lhs, p + n) && fc.eq(lhs, rhs);
}

// Affine P + sign Q with one field inversion: lambda is the chord slope, or the tangent slope for
// equal points, then x3 = lambda^2 - x1 - x2 and y3 = lambda (x1 - x3) - y1.
bool ec_add_sub(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q, int sign,
                StkContext* ctx) {
  const int n = c->field->length;
  StkWords tmp(ctx, 6 * static_cast<size_t>(n));
  if (!tmp) return false;
  uint32_t* qq = tmp.get();  // the signed q, 2 elements
  uint32_t* lambda = qq + 2 * n;
  uint32_t* t = lambda + n;
  uint32_t* x3 = t + n;
  uint32_t* y3 = x3 + n;
  // Working on a signed copy of q lets r alias q and turns subtraction into addition of -q.
  if (!ec_copy_signed(c, qq, q, sign, ctx)) return false;
  if (ec_is_infinity(c, p)) {
    bn_copy(r, qq, 2 * n);
    return true;
  }
  if (ec_is_infinity(c, qq)) {
    bn_copy_words(r, p, 2 * n);
    return true;
  }
  FieldCalc fc(c->field, ctx);
  const uint32_t *x1 = p, *y1 = p + n, *x2 = qq, *y2 = qq + n;
  // Equal x: the points are either equal or opposite.
  if (fc.eq(x1, x2)) {
    if (!fc.eq(y1, y2) || fc.zero(y1)) {
      ec_set_infinity(c, r);  // opposite points, or a point of order two doubled
      return true;
    }
    // lambda = (3 x^2 + a) / (2 y)
    bool ok = fc.sqr(t, x1) && fc.triple(lambda, t) && fc.add(lambda, lambda, c->a) &&
              fc.dbl(t, y1) && fc.inv(t, t) && fc.mul(lambda, lambda, t);
    if (!ok) return false;
  } else {
    bool ok = fc.sub(lambda, y2, y1) && fc.sub(t, x2, x1) && fc.inv(t, t) &&
              fc.mul(lambda, lambda, t);
    if (!ok) return false;
  }
  bool ok = fc.sqr(x3, lambda) && fc.sub(x3, x3, x1) && fc.sub(x3, x3, x2) &&
            fc.sub(y3, x1, x3) && fc.mul(y3, y3, lambda) && fc.sub(y3, y3, y1);
  if (!ok) return false;
  // The result is copied from scratch last, so r may be p or q.
  bn_copy(r, x3, n);
  bn_copy(r + n, y3, n);
  return true;
}

// Jacobian doubling for a general a. A neutral point, or y = 0 (a point of order two), doubles to
// the neutral point.
bool ec_proj_double(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx) {
  const int n = c->field->length;
  FieldCalc fc(c->field, ctx);
  if (proj_is_infinity(c, p) || fc.zero(p + n)) {
    proj_set_infinity(c, r);
    return true;
  }
  // The steps let r be p: z is read only by the first square and by Y Z, whose result lands in r's
  // Z slot after z^4 is formed; X3 waits in t until the end.
  StkWords tmp(ctx, 6 * static_cast<size_t>(n));
  if (!tmp) return false;
  uint32_t* xx = tmp.get();
  uint32_t* yy = xx + n;
  uint32_t* zz = yy + n;
  uint32_t* s = zz + n;
  uint32_t* m = s + n;
  uint32_t* t = m + n;
  const uint32_t *x = p, *y = p + n, *z = p + 2 * n;
  // S = 4 x y^2, M = 3 x^2 + a z^4, X3 = M^2 - 2S, Y3 = M (S - X3) - 8 y^4, Z3 = 2 y z.
  bool ok = fc.sqr(xx, x) && fc.sqr(yy, y) && fc.sqr(zz, z) && fc.mul(s, x, yy) &&
            fc.dbl(s, s) && fc.dbl(s, s) && fc.sqr(zz, zz) && fc.mul(zz, zz, c->a) &&
            fc.triple(m, xx) && fc.add(m, m, zz) && fc.mul(r + 2 * n, y, z) &&
            fc.dbl(r + 2 * n, r + 2 * n) && fc.sqr(yy, yy) && fc.sqr(t, m) && fc.sub(t, t, s) &&
            fc.sub(t, t, s) && fc.sub(s, s, t) && fc.mul(s, s, m) && fc.dbl(yy, yy) &&
            fc.dbl(yy, yy) && fc.dbl(yy, yy) && fc.sub(r + n, s, yy);
  if (!ok) return false;
  fc.copy(r, t);
  return true;
}

bool ec_proj_add(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q,
                 StkContext* ctx) {
  return proj_add(c, r, p, q, false, ctx);
}

bool ec_proj_add_affine(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q,
                        StkContext* ctx) {
  return proj_add(c, r, p, q, true, ctx);
}

// Affine to Jacobian with Z = 1; the affine neutral encoding maps to (1, 1, 0), as its coordinates
// would not give Z = 0.
void ec_affine_to_proj(const Curve* c, uint32_t* r, const uint32_t* p) {
  const int n = c->field->length;
  if (ec_is_infinity(c, p)) {
    proj_set_infinity(c, r);
    return;
  }
  bn_copy_words(r, p, 2 * n);
  bn_copy(r + 2 * n, c->field->one, n);
}

// x = X / Z^2 and y = Y / Z^3 from one inversion; the Jacobian neutral maps back to the affine
// encoding.
bool ec_proj_to_affine(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx) {
  const int n = c->field->length;
  if (proj_is_infinity(c, p)) {
    ec_set_infinity(c, r);
    return true;
  }
  StkWords tmp(ctx, 2 * static_cast<size_t>(n));
  if (!tmp) return false;
  FieldCalc fc(c->field, ctx);
  uint32_t* zi = tmp.get();
  uint32_t* zi2 = zi + n;
  // zi is reused: Z^-1 times Z^-2 leaves Z^-3 for y.
  return fc.inv(zi, p + 2 * n) && fc.sqr(zi2, zi) && fc.mul(r, p, zi2) && fc.mul(zi, zi, zi2) &&
         fc.mul(r + n, p + n, zi);
}

// Inverts m elements with one field inversion: prefix products c_i = a_0 ... a_i, the inverse of
// the last, then a walk back. For m = 3: inv = 1/(a0 a1 a2); i = 2 gives r2 = inv c1 = 1/a2 and
// inv = 1/(a0 a1); i = 1 gives r1 = 1/a1 and inv = 1/a0, which becomes r0. Every a_i must be
// nonzero: one zero makes the whole product zero.
bool ec_simultaneous_inverse(const Field* f, int m, uint32_t* r, const uint32_t* a,
                             StkContext* ctx) {
  // m = 0 succeeds with nothing to do; a negative m fails.
  if (m <= 0) return m == 0;
  const int n = f->length;
  StkWords prefix(ctx, static_cast<size_t>(m) * n), tmp(ctx, 2 * static_cast<size_t>(n));
  if (!prefix || !tmp) return false;
  FieldCalc fc(f, ctx);
  uint32_t* c = prefix.get();
  uint32_t* inv = tmp.get();
  uint32_t* t = inv + n;
  fc.copy(c, a);
  for (int i = 1; i < m; ++i) {
    if (!fc.mul(c + i * n, c + (i - 1) * n, a + i * n)) return false;
  }
  if (!fc.inv(inv, c + (m - 1) * n)) return false;
  // a_i is read before r_i is written, and prefix holds its own products, so r may alias a, as it
  // does in the table construction.
  for (int i = m - 1; i > 0; --i) {
    if (!fc.mul(t, inv, c + (i - 1) * n) || !fc.mul(inv, inv, a + i * n)) return false;
    fc.copy(r + i * n, t);
  }
  fc.copy(r, inv);
  return true;
}

// Fills table with h + 1 affine points, entry j being 2^(w j) P, e.g. P, 16 P, 256 P for w = 4.
// Points are built in Jacobian form by w doublings each, then converted together with one
// inversion.
bool ecaffine_table_construction(const Curve* c, const uint32_t* p, int w, int h,
                                 uint32_t* table, StkContext* ctx) {
  if (w < 1 || h < 0 || !ec_on_curve(c, p, ctx)) return false;
  const int n = c->field->length;
  const int count = h + 1;
  StkWords proj(ctx, static_cast<size_t>(count) * 3 * n), zs(ctx, static_cast<size_t>(count) * n),
      tmp(ctx, 2 * static_cast<size_t>(n));
  if (!proj || !zs || !tmp) return false;
  uint32_t* pj = proj.get();
  ec_affine_to_proj(c, pj, p);
  // Each entry starts as a copy of the one before and is doubled w times.
  for (int j = 1; j < count; ++j) {
    uint32_t* cur = pj + j * 3 * n;
    bn_copy(cur, cur - 3 * n, 3 * n);
    for (int d = 0; d < w; ++d) {
      if (!ec_proj_double(c, cur, cur, ctx)) return false;
    }
  }
  // One inversion for all z; a neutral entry takes 1 in its place and is stored as neutral.
  uint32_t* z = zs.get();
  for (int j = 0; j < count; ++j) {
    const uint32_t* pz = pj + j * 3 * n + 2 * n;
    bn_copy(z + j * n, bn_is_zero(pz, n) ? c->field->one : pz, n);
  }
  // z is inverted in place.
  if (!ec_simultaneous_inverse(c->field, count, z, z, ctx)) return false;
  FieldCalc fc(c->field, ctx);
  uint32_t* zi2 = tmp.get();
  uint32_t* zi3 = zi2 + n;
  for (int j = 0; j < count; ++j) {
    const uint32_t* src = pj + j * 3 * n;
    uint32_t* dst = table + j * 2 * n;
    if (proj_is_infinity(c, src)) {
      ec_set_infinity(c, dst);
      continue;
    }
    // Affine x = X Z^-2 and y = Y Z^-3 from each inverted Z.
    bool ok = fc.sqr(zi2, z + j * n) && fc.mul(zi3, zi2, z + j * n) && fc.mul(dst, src, zi2) &&
              fc.mul(dst + n, src + n, zi3);
    if (!ok) return false;
  }
  return true;
}

// Computes k times base, affine in and out. With height > 0, base is a table from
// ecaffine_table_construction with the same w, and at most height + 1 digits are used; with height
// 0, base is one point doubled w times between digits. Fails for w outside 1..8, kn <= 0, or a
// scalar the digits cannot express.
bool ec_scalar_mul(const Curve* c, uint32_t* r, const uint32_t* base, int w, int height,
                   const uint32_t* k, int kn, StkContext* ctx) {
  if (w < 1 || w > kMaxWindow || height < 0 || kn <= 0) return false;
  const int n = c->field->length;
  const int bits = bn_bit_length(k, kn);
  // One slot per w bits plus one for the last carry: a 160-bit k with w = 4 takes 41 positions.
  int positions = (bits + w - 1) / w + 1;
  // Capping to the table size never drops part of k silently, since signed_digits then fails its
  // recomposition.
  if (height > 0 && positions > height + 1) positions = height + 1;  // the check below decides
  const int buckets = 1 << (w - 1);
  StkWords digit_words(ctx, static_cast<size_t>(positions));
  if (!digit_words) return false;
  // One word per digit, read as int32_t.
  auto* digits = reinterpret_cast<int32_t*>(digit_words.get());
  if (!signed_digits(k, kn, w, digits, positions, ctx)) return false;

  StkWords bucket_words(ctx, static_cast<size_t>(buckets) * 3 * n),
      tmp(ctx, 2 * 3 * static_cast<size_t>(n));
  if (!bucket_words || !tmp) return false;
  uint32_t* bk = bucket_words.get();
  // Bucket j gathers the points whose digit has magnitude j + 1.
  for (int j = 0; j < buckets; ++j) proj_set_infinity(c, bk + j * 3 * n);
  uint32_t* point = tmp.get();        // projective base point (no table) or signed entry
  uint32_t* sum = point + 3 * n;      // running sum, then reused

  // Each nonzero digit d at position i adds table entry i, that is 2^(w i) base, with the sign of
  // d into bucket |d|.
  if (height > 0) {
    for (int i = 0; i < positions; ++i) {
      const int d = digits[i];
      if (d == 0) continue;
      const uint32_t* entry = base + i * 2 * n;
      // A neutral table entry adds nothing.
      if (ec_is_infinity(c, entry)) continue;
      if (!ec_copy_signed(c, point, entry, d, ctx)) return false;
      uint32_t* b = bk + ((d > 0 ? d : -d) - 1) * 3 * n;
      if (!ec_proj_add_affine(c, b, b, point, ctx)) return false;
    }
  } else {
    // At position i, point holds 2^(w i) base in Jacobian form; it is doubled w times before the
    // next position.
    if (!ec_on_curve(c, base, ctx)) return false;
    FieldCalc fc(c->field, ctx);
    ec_affine_to_proj(c, point, base);
    for (int i = 0; i < positions; ++i) {
      const int d = digits[i];
      if (d != 0) {
        uint32_t* b = bk + ((d > 0 ? d : -d) - 1) * 3 * n;
        // Negating y in place gives the negative point for a negative digit; the second negation
        // restores it before the doublings, even when the addition failed.
        if (d < 0 && !fc.neg(point + n, point + n)) return false;
        const bool ok = ec_proj_add(c, b, b, point, ctx);
        if (d < 0 && !fc.neg(point + n, point + n)) return false;
        if (!ok) return false;
      }
      if (i + 1 < positions) {
        for (int s = 0; s < w; ++s) {
          if (!ec_proj_double(c, point, point, ctx)) return false;
        }
      }
    }
  }
  // sum_j j B_j = B_top + (B_top + B_top-1) + ...: a running sum added into the total.
  uint32_t* total = point;
  proj_set_infinity(c, sum);
  proj_set_infinity(c, total);
  // With 2 buckets: j = 1 gives sum = B1 and total = B1, j = 0 gives sum = B1 + B0 and total = 2
  // B1 + B0, matching digit values 2 and 1.
  for (int j = buckets - 1; j >= 0; --j) {
    if (!ec_proj_add(c, sum, sum, bk + j * 3 * n, ctx)) return false;
    if (!ec_proj_add(c, total, total, sum, ctx)) return false;
  }
  // The only field inversion of the whole call happens in this conversion.
  return ec_proj_to_affine(c, r, total, ctx);
}

}  // namespace dorovor
