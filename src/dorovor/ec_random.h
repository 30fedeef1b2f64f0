// Random numbers of the elliptic-curve arithmetic. Words come from the operating system's
// generator (getrandom), so the cipher's k cannot be guessed from the time. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorovor {

// Fills `out` with random bytes; false when the generator gave none.
bool pk_random_bytes(void* out, size_t bytes);
// One 64-bit random value.
bool pk_random64(uint64_t* out);

// Uniform word in [0, max]: words are drawn and cut to the bits max needs until one fits.
bool bn_random_word_upto(uint32_t max, uint32_t* out);
// Draws an n-word number below `bound`, evenly spread: the low words are random, the top word is
// drawn no higher than the bound's, and a draw that still lands at or above the bound is thrown
// away (100 draws at most). A zero bound has no number below it: false.
bool bn_random_under(uint32_t* r, const uint32_t* bound, int n);
// Uniform number in [1, bound): the bound must exceed 1; zero draws are retried (at most 100).
bool bn_random_below(uint32_t* r, const uint32_t* bound, int n);

}  // namespace dorovor
