/*
 * Draws randomness from the kernel's getrandom call and turns it into uniform words and multi-word
 * numbers below a bound by drawing, masking and throwing away draws that land too high.
 * bn_random_below builds on bn_random_under, which builds on bn_random_word_upto and
 * pk_random_bytes.
 */
#include "dorovor/ec_random.h"

#include <sys/random.h>

#include <cerrno>

#include "dorovor/ec_bignum.h"

namespace dorovor {

namespace {

constexpr int kMaxTries = 100;

bool random_word(uint32_t* out) { return pk_random_bytes(out, sizeof *out); }

}  // namespace

bool pk_random_bytes(void* out, size_t bytes) {
  auto* p = static_cast<uint8_t*>(out);
  // getrandom may return fewer bytes than asked for, so the loop advances by what came back; an
  // interruption by a signal (EINTR) retries, and any other error fails.
  while (bytes > 0) {
    const ssize_t got = getrandom(p, bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

bool pk_random64(uint64_t* out) { return pk_random_bytes(out, sizeof *out); }

bool bn_random_word_upto(uint32_t max, uint32_t* out) {
  const int bits = word_bit_length(max);
  // A shift by 32 is undefined, hence the special case. Example: max 5 needs 3 bits, so the mask
  // is 7 and draws of 6 and 7 are thrown away.
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
  // Each draw fits with probability above 1/2, so the loop ends quickly; the bound only guards
  // against a generator that keeps failing in some odd way.
  for (int i = 0; i < 64 * kMaxTries; ++i) {
    uint32_t w;
    if (!random_word(&w)) return false;
    w &= mask;
    if (w <= max) {
      *out = w;
      return true;
    }
  }
  return false;
}

bool bn_random_under(uint32_t* r, const uint32_t* bound, int n) {
  const int top = bn_word_length(bound, n);
  if (top == 0) return false;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (!pk_random_bytes(r, static_cast<size_t>(top - 1) * 4)) return false;
    if (!bn_random_word_upto(bound[top - 1], &r[top - 1])) return false;
    for (int i = top; i < n; ++i) r[i] = 0;
    // The words above `top` are zero, but a top word equal to the bound's can still leave the
    // whole number at or above the bound; this compare catches that case.
    if (bn_compare(r, bound, n) < 0) return true;
  }
  return false;
}

bool bn_random_below(uint32_t* r, const uint32_t* bound, int n) {
  if (bn_compare_word(bound, n, 1) <= 0) return false;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (!bn_random_under(r, bound, n)) return false;
    if (!bn_is_zero(r, n)) return true;
  }
  return false;
}

}  // namespace dorovor
