/*
 * Implements the prime-field operation table by looping each operation over `count` elements
 * spaced n = f->length words apart and handing every element to the matching modulus routine. A
 * field therefore adds no state beyond pointers into its Modulus. field_create_prime copies the
 * modulus's length, scratch size, internal one and inverse constant into the Field and installs
 * kPrimeFieldOps, and the curve code then reaches arithmetic only through f->ops. The looping
 * routines stop at the first element whose modulus call fails, so on failure the earlier elements
 * of r may already be written.
 */
#include "dorovor/ec_field.h"

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_random.h"

namespace dorovor {

namespace {

bool below_p(const Field* f, const uint32_t* a) {
  return bn_compare(a, f->modulus->words, f->length) < 0;
}

bool op_add(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
            StkContext*) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    if (!bn_mod_add(f->modulus, r + i * n, a + i * n, b + i * n)) return false;
  }
  return true;
}

bool op_equal(const Field* f, int count, const uint32_t* a, const uint32_t* b, StkContext*) {
  // Compares all count elements as one run of count * length words, so it is true only when every
  // word matches; word equality matches field equality only for reduced inputs.
  return bn_compare(a, b, count * f->length) == 0;
}

bool op_exp(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* e, int en,
            StkContext* ctx) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    // The base is checked here because bn_mod_exp returns one for a zero exponent without reading
    // the base, which would otherwise let an unreduced base pass.
    if (!below_p(f, a + i * n)) return false;
    if (!bn_mod_exp(f->modulus, r + i * n, a + i * n, e, en, ctx)) return false;
  }
  return true;
}

bool op_release(Field* f, StkContext*) {
  // The field's numbers belong to its modulus and the arena that holds it.
  *f = Field{};
  return true;
}

bool op_set_small(const Field* f, int count, uint32_t* r, const int32_t* values,
                  StkContext* ctx) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    // Widening to 64 bits keeps -v representable for INT32_MIN, whose magnitude 2^31 still fits
    // the uint32_t. Example: -3 becomes magnitude 3, is moved into internal form, then negated to
    // the internal form of p - 3.
    const int64_t v = values[i];
    const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
    if (!bn_to_field(f->modulus, r + i * n, &mag, 1, ctx)) return false;
    if (v < 0 && !bn_mod_neg(f->modulus, r + i * n, r + i * n)) return false;
  }
  return true;
}

bool op_inverse(const Field* f, int count, uint32_t* r, const uint32_t* a, StkContext* ctx) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    if (!bn_mod_inverse(f->modulus, r + i * n, a + i * n, ctx)) return false;
  }
  return true;
}

bool op_is_zero(const Field* f, int count, const uint32_t* a, StkContext*) {
  return bn_is_zero(a, count * f->length);
}

bool op_mul_2k(const Field* f, int count, uint32_t* r, const uint32_t* a, int k,
               StkContext* ctx) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    if (!bn_mod_mul_2k(f->modulus, r + i * n, a + i * n, k, ctx)) return false;
  }
  return true;
}

bool op_mul(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
            StkContext* ctx) {
  const int n = f->length;
  const Modulus* m = f->modulus;
  for (int i = 0; i < count; ++i) {
    // Goes through the modulus's own product, Montgomery or plain, so both operands must already
    // be reduced and in internal form.
    if (!m->mul(m, r + i * n, a + i * n, b + i * n, ctx)) return false;
  }
  return true;
}

bool op_negate(const Field* f, int count, uint32_t* r, const uint32_t* a, StkContext*) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    if (!bn_mod_neg(f->modulus, r + i * n, a + i * n)) return false;
  }
  return true;
}

bool op_unused(const Field*, StkContext*) { return false; }

bool op_random(const Field* f, int count, uint32_t* r, StkContext*) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    // Each element is drawn below p straight into the internal-form slot, with no conversion
    // through bn_to_field.
    if (!bn_random_under(r + i * n, f->modulus->words, n)) return false;
  }
  return true;
}

// Writes the plain modulus p, not an internal-form value; r must hold length words.
bool op_characteristic(const Field* f, uint32_t* r, StkContext*) {
  bn_copy(r, f->modulus->words, f->length);
  return true;
}

bool op_sqrt(const Field* f, int count, uint32_t* r, const uint32_t* a, bool* all_squares,
             StkContext* ctx) {
  const int n = f->length;
  bool all = true;
  for (int i = 0; i < count; ++i) {
    bool square = false;
    if (!bn_mod_sqrt(f->modulus, r + i * n, a + i * n, &square, ctx)) return false;
    // all_squares ends false if any element has no root; each element of r still holds whatever
    // bn_mod_sqrt wrote for it.
    all = all && square;
  }
  *all_squares = all;
  return true;
}

bool op_sub(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
            StkContext*) {
  const int n = f->length;
  for (int i = 0; i < count; ++i) {
    if (!bn_mod_sub(f->modulus, r + i * n, a + i * n, b + i * n)) return false;
  }
  return true;
}

bool op_clear(const Field* f, int count, uint32_t* r, StkContext*) {
  bn_set_word(r, count * f->length, 0);
  return true;
}

// Positional aggregate initialisation: the entries must stay in the exact member order of
// FieldOps, or calls land on the wrong routine.
constexpr FieldOps kPrimeFieldOps = {
    op_add,    op_equal,  op_exp,    op_release,        op_set_small, op_inverse,
    op_is_zero, op_mul_2k, op_mul,   op_negate,         op_unused,    op_random,
    op_characteristic, op_sqrt, op_sub, op_clear,
};

}  // namespace

bool field_create_prime(Field* f, const Modulus* m) {
  if (m == nullptr || m->length <= 0 || m->one == nullptr) return false;
  // Only pointers are copied: f shares p, one and the inverse constant with m, so m and the arena
  // behind it must outlive f.
  f->ops = &kPrimeFieldOps;
  f->kind = kFieldPrime;
  f->length = m->length;
  f->scratch_words = m->scratch_words;
  f->one = m->one;
  f->inverse_constant = m->inverse_fix;
  f->modulus = m;
  return true;
}

}  // namespace dorovor
