// Modular arithmetic over one modulus: the modulus object with its multiplication routine,
// conversion to and from the internal (Montgomery) form, and the modular operations that the
// prime field is built from. A modulus is read-only once created and may be shared by threads;
// each call takes the caller's work context for its temporaries.
#pragma once

#include <cstdint>

#include "dorovor/ec_stkalloc.h"

namespace dorovor {

inline constexpr int kModPlain = 0;       // multiplication from the left: product, then remainder
inline constexpr int kModMontgomery = 1;  // multiplication from the right
inline constexpr int kMaxModulusWords = 32;

struct Modulus;
using ModMulFn = bool (*)(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* b,
                          StkContext* ctx);

struct Modulus {
  int length = 0;                     // words
  const uint32_t* words = nullptr;    // the modulus p
  int kind = kModPlain;
  int shift_bits = 0;                 // R: 32 x length for Montgomery, 0 for plain
  uint32_t low_inverse = 0;           // p[0]^-1 mod 2^32 (Montgomery)
  const uint32_t* one = nullptr;      // internal form of 1
  const uint32_t* r_squared = nullptr;  // internal form of 2^R (2^(2R) mod p): to_field factor
  const uint32_t* inverse_fix = nullptr;  // 2^(3R) mod p: turns (x 2^R)^-1 into x^-1 2^R
  int scratch_words = 0;
  ModMulFn mul = nullptr;
  const char* mul_name = nullptr;
};

// Creates the modulus for `length` words (top word non-zero; odd for Montgomery). Its long-lived
// numbers are taken from `arena`; `ctx` serves the temporaries of the set-up.
bool modulus_create(Modulus* m, const uint32_t* words, int length, int kind, StkContext* arena,
                    StkContext* ctx);

// Montgomery product a b 2^(-32 n) mod p; operands below p.
bool modmul_from_right_default(const Modulus* m, uint32_t* r, const uint32_t* a,
                               const uint32_t* b, StkContext* ctx);
// Plain product a b mod p.
bool modmul_from_left_default(const Modulus* m, uint32_t* r, const uint32_t* a,
                              const uint32_t* b, StkContext* ctx);

// x (xn words, at most kMaxModulusWords) -> x 2^R mod p, after reducing x modulo p.
bool bn_to_field(const Modulus* m, uint32_t* r, const uint32_t* x, int xn, StkContext* ctx);
// Internal form (below p) -> plain number.
bool bn_from_field(const Modulus* m, uint32_t* r, const uint32_t* x, StkContext* ctx);

// Operands below p; results below p; r may alias an operand.
bool bn_mod_add(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* b);
bool bn_mod_sub(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* b);
bool bn_mod_neg(const Modulus* m, uint32_t* r, const uint32_t* a);
// r = a 2^k mod p for any signed k (right shifts need an odd p).
bool bn_mod_mul_2k(const Modulus* m, uint32_t* r, const uint32_t* a, int k, StkContext* ctx);
// r = a^e in internal form (e a plain number of en words), by a sliding window.
bool bn_mod_exp(const Modulus* m, uint32_t* r, const uint32_t* a, const uint32_t* e, int en,
                StkContext* ctx);
// r = a square root of c (internal forms); *is_square tells whether r^2 = c.
bool bn_mod_sqrt(const Modulus* m, uint32_t* r, const uint32_t* c, bool* is_square,
                 StkContext* ctx);
// r = a^-1 in internal form; fails for 0.
bool bn_mod_inverse(const Modulus* m, uint32_t* r, const uint32_t* a, StkContext* ctx);

// Window width of the exponentiation for an exponent of `bits` bits.
int bn_exp_window_width(int bits);

}  // namespace dorovor
