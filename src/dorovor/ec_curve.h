// Elliptic-curve point arithmetic over a prime field: y^2 = x^3 + a x + b. Affine points are
// x then y (2 elements); projective points (x, y, z) are Jacobian, x/z^2 and y/z^3, with z = 0
// for the neutral point. The affine neutral point is (0, 0) when b is not zero, else (0, 1).
// All coordinates are in the field's internal form. A curve is read-only once created; every
// call takes the caller's work context for its temporaries.
#pragma once

#include <cstdint>

#include "dorovor/ec_field.h"
#include "dorovor/ec_stkalloc.h"

namespace dorovor {

struct Curve {
  const Field* field = nullptr;
  const uint32_t* a = nullptr;
  const uint32_t* b = nullptr;
  bool b_is_zero = false;
};

// Requires 4a^3 + 27b^2 != 0. a and b (internal form) are copied into `arena`.
bool ec_curve_create(Curve* c, const Field* f, const uint32_t* a, const uint32_t* b,
                     StkContext* arena, StkContext* ctx);

bool ec_is_infinity(const Curve* c, const uint32_t* p);
void ec_set_infinity(const Curve* c, uint32_t* p);
bool ec_negate(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx);
// r = p for sign >= 0, -p otherwise.
bool ec_copy_signed(const Curve* c, uint32_t* r, const uint32_t* p, int sign, StkContext* ctx);
// True for points of the curve with reduced coordinates; the neutral point passes.
bool ec_on_curve(const Curve* c, const uint32_t* p, StkContext* ctx);
// Affine r = p + q (sign +1) or p - q (sign -1); r may alias p or q.
bool ec_add_sub(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q, int sign,
                StkContext* ctx);

// Projective helpers; outputs may alias inputs.
bool ec_proj_double(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx);
bool ec_proj_add(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q,
                 StkContext* ctx);
bool ec_proj_add_affine(const Curve* c, uint32_t* r, const uint32_t* p, const uint32_t* q,
                        StkContext* ctx);
void ec_affine_to_proj(const Curve* c, uint32_t* r, const uint32_t* p);
bool ec_proj_to_affine(const Curve* c, uint32_t* r, const uint32_t* p, StkContext* ctx);

// r[i] = a[i]^-1 for m non-zero elements with one field inversion and 3(m - 1) products.
bool ec_simultaneous_inverse(const Field* f, int m, uint32_t* r, const uint32_t* a,
                             StkContext* ctx);

// The h + 1 affine points p 2^(w j), j = 0 .. h, into `table` ((h + 1) x 2 elements).
bool ecaffine_table_construction(const Curve* c, const uint32_t* p, int w, int h,
                                 uint32_t* table, StkContext* ctx);

// r = k p (affine). With height > 0, `base` is a table of height + 1 points from
// ecaffine_table_construction with the same w; with height 0 it is the point itself.
// k (kn words) is read in signed base-2^w digits summed through 2^(w-1) buckets.
bool ec_scalar_mul(const Curve* c, uint32_t* r, const uint32_t* base, int w, int height,
                   const uint32_t* k, int kn, StkContext* ctx);

}  // namespace dorovor
