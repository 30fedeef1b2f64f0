/*
 * Reference arithmetic built only on GMP, which the library tests compare against. Numbers cross
 * into the library's format as little-endian arrays of 32-bit words or bytes, with index 0 least
 * significant. The random helpers consume the caller's mt19937_64, so a seeded generator repeats
 * its values. Point arithmetic takes its curve constants from Params and reduces through mod and
 * inverse. make_key_pair chains random_below, mul on the generator and to_bytes.
 */
#pragma once
// GMP reference arithmetic for the elliptic-curve tests: word arrays to and from mpz_class,
// brainpoolP160r1 written out independently of the library's table, affine point arithmetic,
// and a maker of key pairs.
#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace ec_oracle {

inline mpz_class from_words(const uint32_t* w, int n) {
  mpz_class r = 0;
  // Starts from the top word, so {5, 1} gives 2^32 + 5.
  for (int i = n - 1; i >= 0; --i) r = (r << 32) + w[i];
  return r;
}

// Keeps the low 32·n bits of v and zero-pads the higher words; v is taken by value because it is
// shifted down.
inline std::vector<uint32_t> to_words(mpz_class v, int n) {
  std::vector<uint32_t> w(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    mpz_class low = v & 0xFFFFFFFFu;
    w[static_cast<size_t>(i)] = static_cast<uint32_t>(low.get_ui());
    v >>= 32;
  }
  return w;
}

// Writes the low `bytes` bytes of v, least significant first.
inline void to_bytes(const mpz_class& v, uint8_t* out, int bytes) {
  mpz_class t = v;
  for (int i = 0; i < bytes; ++i) {
    mpz_class low = t & 0xFF;
    out[i] = static_cast<uint8_t>(low.get_ui());
    t >>= 8;
  }
}

inline mpz_class from_bytes(const uint8_t* in, int bytes) {
  mpz_class r = 0;
  for (int i = bytes - 1; i >= 0; --i) r = (r << 8) + in[i];
  return r;
}

// Random number below 2^bits.
inline mpz_class random_bits(std::mt19937_64& rng, int bits) {
  mpz_class r = 0;
  // One draw per started group of 32 bits, keeping the low half of each 64-bit output, then masked
  // to exactly `bits` bits: bits = 5 takes one draw, and bits = 0 takes none and gives 0.
  for (int i = 0; i < bits; i += 32) r = (r << 32) + static_cast<uint32_t>(rng());
  return r & ((mpz_class(1) << bits) - 1);
}

inline mpz_class random_below(std::mt19937_64& rng, const mpz_class& bound) {
  // The 64 extra bits drawn before reducing keep the skew from the modulo small; bound must be
  // positive.
  return random_bits(rng, static_cast<int>(mpz_sizeinbase(bound.get_mpz_t(), 2)) + 64) % bound;
}

// a enters the doubling slope in add, b is not used by the functions here, and n bounds the
// private scalar in make_key_pair.
struct Params {
  mpz_class p{"E95E4A5F737059DC60DFC7AD95B3D8139515620F", 16};
  mpz_class a{"340E7BE2A280EB74E2BE61BADA745D97E8F7C300", 16};
  mpz_class b{"1E589A8595423412134FAA2DBDEC95C8D8675E58", 16};
  mpz_class gx{"BED5AF16EA3F6A4F62938C4631EB5AF7BDBCDBC3", 16};
  mpz_class gy{"1667CB477A1A8EC338F94741669C976316DA6321", 16};
  mpz_class n{"E95E4A5F737059DC60DF5991D45029409E60FC09", 16};
};

inline mpz_class mod(const mpz_class& v, const mpz_class& m) {
  mpz_class r = v % m;
  // GMP's % gives the remainder the sign of v, so a negative remainder is moved up: −3 mod 7 gives
  // −3, then 4.
  if (r < 0) r += m;
  return r;
}

inline mpz_class inverse(const mpz_class& v, const mpz_class& m) {
  mpz_class r;
  // The status from mpz_invert is not checked, so v must be invertible modulo m.
  mpz_invert(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
  return r;
}

// Affine point; nullopt is the neutral point.
using Point = std::optional<std::pair<mpz_class, mpz_class>>;

inline Point add(const Params& c, const Point& P, const Point& Q) {
  if (!P) return Q;
  if (!Q) return P;
  const auto& [x1, y1] = *P;
  const auto& [x2, y2] = *Q;
  mpz_class lambda;
  // Equal x means either Q = −P, which gives the neutral point, or a doubling with slope (3x² + a)
  // / 2y.
  if (x1 == x2) {
    if (mod(y1 + y2, c.p) == 0) return std::nullopt;
    lambda = mod((3 * x1 * x1 + c.a) * inverse(2 * y1, c.p), c.p);
  } else {
    // Distinct x: the chord slope (y2 − y1) / (x2 − x1).
    lambda = mod((y2 - y1) * inverse(mod(x2 - x1, c.p), c.p), c.p);
  }
  mpz_class x3 = mod(lambda * lambda - x1 - x2, c.p);
  mpz_class y3 = mod(lambda * (x1 - x3) - y1, c.p);
  return std::make_pair(x3, y3);
}

inline Point negate(const Params& c, const Point& P) {
  if (!P) return P;
  return std::make_pair(P->first, mod(-P->second, c.p));
}

inline Point mul(const Params& c, mpz_class k, Point P) {
  Point r;
  // Right-to-left double and add: for k = 5 (binary 101) it adds P, doubles twice and adds 4P,
  // giving 5P; k = 0 returns the neutral point.
  while (k > 0) {
    if (mpz_odd_p(k.get_mpz_t())) r = add(c, r, P);
    P = add(c, P, P);
    k >>= 1;
  }
  return r;
}

inline Point generator(const Params& c) { return std::make_pair(c.gx, c.gy); }

struct KeyPair {
  // The private key is d in 20 little-endian bytes; the public key is x then y, 20 little-endian
  // bytes each.
  std::array<uint8_t, 20> private_key{};
  std::array<uint8_t, 40> public_key{};
  mpz_class d;
};

inline KeyPair make_key_pair(std::mt19937_64& rng) {
  Params c;
  KeyPair kp;
  // d lies in 1..n − 1; the code below dereferences P, relying on the product not being the
  // neutral point.
  kp.d = random_below(rng, c.n - 1) + 1;
  const Point P = mul(c, kp.d, generator(c));
  to_bytes(kp.d, kp.private_key.data(), 20);
  to_bytes(P->first, kp.public_key.data(), 20);
  to_bytes(P->second, kp.public_key.data() + 20, 20);
  return kp;
}

}  // namespace ec_oracle
