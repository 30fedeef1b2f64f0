// Multiprecision integers of 32-bit words, least significant word first, with the length in
// words passed beside each array; leading zero words are allowed. Plain functions, no state:
// callable from any thread on the caller's own numbers and work context.
#pragma once

#include <cstdint>

#include "dorovor/ec_stkalloc.h"

namespace dorovor {

// Word arithmetic.
inline uint32_t word_lo(uint64_t v) { return static_cast<uint32_t>(v); }
inline uint32_t word_hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
inline uint64_t word_pair(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }
int word_bit_length(uint32_t w);
// Inverse of an odd word modulo 2^32 (Newton iteration).
uint32_t word_inverse(uint32_t a);
// (hi:lo) / d for hi < d: quotient word, remainder in *rem.
uint32_t word_div_2by1(uint32_t hi, uint32_t lo, uint32_t d, uint32_t* rem);

// Copies and small values.
void bn_copy(uint32_t* r, const uint32_t* a, int n);
void bn_copy_words(uint32_t* r, const uint32_t* a, int n);  // skips r == a
void bn_copy_extend(uint32_t* r, int rn, const uint32_t* a, int an);  // an <= rn, zero-filled
void bn_set_word(uint32_t* r, int n, uint32_t w);

// Sizes and bits.
int bn_word_length(const uint32_t* a, int n);
int bn_bit_length(const uint32_t* a, int n);
bool bn_test_bit(const uint32_t* a, int n, int bit);
bool bn_is_zero(const uint32_t* a, int n);

// Comparisons: 1 when a > b, -1 when a < b, 0 when equal.
// Inline: the modular routines call it on every operand.
inline int bn_compare(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}
int bn_compare_mixed(const uint32_t* a, int an, const uint32_t* b, int bn);
int bn_compare_word(const uint32_t* a, int n, uint32_t w);
bool bn_is_less(const uint32_t* a, const uint32_t* b, int n);
// Sign of a + b - c, without forming it.
int bn_compare_sum(const uint32_t* a, const uint32_t* b, const uint32_t* c, int n);

// n-word arithmetic; r may alias an operand. Results are the carry or borrow out.
uint32_t bn_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
uint32_t bn_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
uint32_t bn_add_word(uint32_t* r, const uint32_t* a, int n, uint32_t w);
uint32_t bn_sub_word(uint32_t* r, const uint32_t* a, int n, uint32_t w);
// r = a + b - c; the result is the signed word that overflows the n words (-1, 0 or 1).
int bn_add_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* c, int n);
// Different lengths, an >= bn; r has an words.
uint32_t bn_add_mixed(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn);
// Fails on a negative result unless accept_borrow is set (then r holds it modulo 2^(32 an)).
bool bn_sub_mixed(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn,
                  bool accept_borrow);

// Shifts: positive counts shift left, negative right. The short form takes |s| <= 32 and
// returns the bits shifted out; the long form takes any count and keeps n words.
uint32_t bn_shift_small(uint32_t* r, const uint32_t* a, int n, int s);
void bn_shift(uint32_t* r, const uint32_t* a, int n, int bits);

// One word times n words: r = a w (carry out), r += a w (carry out), r -= a w (borrow out).
uint32_t bn_mul_word(uint32_t* r, const uint32_t* a, int n, uint32_t w);
uint32_t bn_mul_acc(uint32_t* r, const uint32_t* a, int n, uint32_t w);
uint32_t bn_mul_sub(uint32_t* r, const uint32_t* a, int n, uint32_t w);
// Schoolbook product into r (an + bn words), which must not overlap a or b.
void bn_mul(uint32_t* r, const uint32_t* a, int an, const uint32_t* b, int bn);

// q = a / w (n words, q may alias a); returns the remainder. w must not be 0.
uint32_t bn_div_word(uint32_t* q, const uint32_t* a, int n, uint32_t w);
// Long division: q (an - bn + 1 words, or null) and rem (bn words, or null) of a / b.
// Fails for a zero divisor, a quotient longer than its room, or when the work context runs out.
bool bn_divide(uint32_t* q, uint32_t* rem, const uint32_t* a, int an, const uint32_t* b, int bn,
               StkContext* ctx);

// Euclid steps decided by the leading 64 bits of a and b (a >= b, same shift): the matrix
// (A B; C D) maps (a, b) to (A a + B b, C a + D b). Entries are magnitudes; A and B have opposite
// signs, as do C and D. `exact` says the bits are the whole numbers.
struct LehmerMatrix {
  uint64_t a = 1, b = 0, c = 0, d = 1;
  bool b_negative = false;
  bool d_negative = false;
  int steps = 0;
};
// False when the leading bits decide no step.
bool bn_lehmer_step(uint64_t ahat, uint64_t bhat, bool exact, LehmerMatrix* mat);
// (ra, rb) = the matrix applied to the numbers (a, b) with its signs; fails on a negative or
// longer result. Outputs may alias inputs.
bool bn_apply_matrix_signed(uint32_t* ra, uint32_t* rb, const uint32_t* a, const uint32_t* b,
                            int n, const LehmerMatrix& mat, StkContext* ctx);
// (ra, rb) = the matrix applied to cofactor magnitudes: sums of the products.
bool bn_apply_matrix(uint32_t* ra, uint32_t* rb, const uint32_t* a, const uint32_t* b, int n,
                     const LehmerMatrix& mat, StkContext* ctx);

// Extended Euclid with Lehmer steps: g = gcd(x, m) and u in [0, m) with x u = g (mod m); n words each.
bool bn_ext_gcd(uint32_t* g, uint32_t* u, const uint32_t* x, const uint32_t* m, int n,
                StkContext* ctx);
// r = x^-1 mod m for 0 < x < m with gcd(x, m) = 1.
bool Kprime_inverter1(uint32_t* r, const uint32_t* x, const uint32_t* m, int n, StkContext* ctx);

}  // namespace dorovor
