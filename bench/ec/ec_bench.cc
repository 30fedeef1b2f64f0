// Scalar multiplications and cipher blocks per second on brainpoolP160r1, ours beside OpenSSL's
// EC_POINT_mul on the same curve. compare.sh runs it and prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_cipher.h"
#include "dorovor/ec_curve.h"
#include "dorovor/ec_field.h"
#include "dorovor/ec_modulus.h"

namespace {

using namespace dorovor;
// Words in one field element or scalar; a point takes 2*kN words, x then y.
constexpr int kN = kEcWords;

// ctx is scratch space for each call, arena holds what the modulus and curve keep, and g is the
// generator in field form.
struct Ours {
  std::vector<uint8_t> area = std::vector<uint8_t>(kPkWorkAreaBytes);
  std::vector<uint8_t> arena_area = std::vector<uint8_t>(1024);
  StkContext ctx, arena;
  Modulus mod;
  Field field;
  Curve curve;
  uint32_t g[2 * kN];
  // Room for 61 affine points of 2*kN words each, filled from g in the constructor.
  std::vector<uint32_t> table = std::vector<uint32_t>(61 * 2 * kN);

  Ours() {
    stk_init(&ctx, area.data(), kPkWorkAreaBytes);
    stk_init(&arena, arena_area.data(), 1024);
    // The order matters: first the modulus, then the field over it, then a and b in field
    // (Montgomery) form, then the curve built from them.
    modulus_create(&mod, kEcCurveTable[kEcP], kN, kModMontgomery, &arena, &ctx);
    field_create_prime(&field, &mod);
    uint32_t ab[2 * kN];
    bn_to_field(&mod, ab, kEcCurveTable[kEcA], kN, &ctx);
    bn_to_field(&mod, ab + kN, kEcCurveTable[kEcB], kN, &ctx);
    ec_curve_create(&curve, &field, ab, ab + kN, &arena, &ctx);
    bn_to_field(&mod, g, kEcCurveTable[kEcGx], kN, &ctx);
    bn_to_field(&mod, g + kN, kEcCurveTable[kEcGy], kN, &ctx);
    // Builds the generator table with arguments 4 and 60, the same pair ec_scalar_mul receives
    // when it multiplies through the table.
    ecaffine_table_construction(&curve, g, 4, 60, table.data(), &ctx);
  }
};

// A scalar of kN words with the lowest word first. Clearing the top bit of the highest word keeps
// it below 2^(32*kN-1).
std::array<uint32_t, kN> random_scalar(std::mt19937_64& rng) {
  std::array<uint32_t, kN> k{};
  for (auto& w : k) w = static_cast<uint32_t>(rng());
  k[kN - 1] &= 0x7FFFFFFF;
  return k;
}

// Copies word i to bytes 4i..4i+3; on a little-endian host this is the byte order BN_lebin2bn
// reads. The returned BIGNUM is new, and the caller frees it.
BIGNUM* to_bn(const std::array<uint32_t, kN>& k) {
  uint8_t le[4 * kN];
  for (int i = 0; i < kN; ++i) std::memcpy(le + 4 * i, &k[static_cast<size_t>(i)], 4);
  return BN_lebin2bn(le, sizeof le, nullptr);
}

// A key pair from OpenSSL, in the cipher's byte form.
struct Keys {
  std::array<uint8_t, 20> priv{};
  std::array<uint8_t, 40> pub{};
  // d is drawn from [0, order) and the public point is dG. Each number is written little-endian
  // and zero-padded to 20 bytes, with public x before y.
  Keys() {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_brainpoolP160r1);
    BIGNUM* d = BN_new();
    BN_rand_range(d, EC_GROUP_get0_order(group));
    EC_POINT* p = EC_POINT_new(group);
    EC_POINT_mul(group, p, d, nullptr, nullptr, nullptr);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(group, p, x, y, nullptr);
    BN_bn2lebinpad(d, priv.data(), 20);
    BN_bn2lebinpad(x, pub.data(), 20);
    BN_bn2lebinpad(y, pub.data() + 20, 20);
    BN_free(x);
    BN_free(y);
    BN_free(d);
    EC_POINT_free(p);
    EC_GROUP_free(group);
  }
};

// k P for a fixed point P (table_height 0) or k G through the generator table (height 60).
void ours_scalar_mul(benchmark::State& state, int table_height) {
  Ours o;
  // Seed 1 as in openssl_scalar_mul, so both sides multiply by the same sequence of scalars: the
  // first makes the fixed point, the rest feed the iterations.
  std::mt19937_64 rng(1);
  uint32_t p[2 * kN], r[2 * kN];
  const auto k0 = random_scalar(rng);
  // The fixed point P is k0 G through the table; with height 0, base is passed as that single
  // point instead of a table.
  ec_scalar_mul(&o.curve, p, o.table.data(), 4, 60, k0.data(), kN, &o.ctx);
  const uint32_t* base = table_height > 0 ? o.table.data() : p;
  for (auto _ : state) {
    const auto k = random_scalar(rng);
    ec_scalar_mul(&o.curve, r, base, 4, table_height, k.data(), kN, &o.ctx);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Ours_ScalarMul_Point(benchmark::State& state) { ours_scalar_mul(state, 0); }
BENCHMARK(BM_Ours_ScalarMul_Point);

void BM_Ours_ScalarMul_Generator(benchmark::State& state) { ours_scalar_mul(state, 60); }
BENCHMARK(BM_Ours_ScalarMul_Generator);

// k P for a fixed point P, or k G. OpenSSL 3 keeps no generator table for this curve (its
// precomputation call is deprecated), so the generator row shows what our 61-point table buys.
void openssl_scalar_mul(benchmark::State& state, bool generator) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_brainpoolP160r1);
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937_64 rng(1);
  EC_POINT* p = EC_POINT_new(group);
  EC_POINT* r = EC_POINT_new(group);
  BIGNUM *x = BN_new(), *y = BN_new();
  BIGNUM* k0 = to_bn(random_scalar(rng));
  // With a scalar n and no point, EC_POINT_mul computes n G; with n null, point p and scalar k, it
  // computes k P.
  EC_POINT_mul(group, p, k0, nullptr, nullptr, ctx);
  for (auto _ : state) {
    // Converting and freeing the BIGNUM happen inside the timed loop, as the scalar draw does on
    // our side.
    BIGNUM* k = to_bn(random_scalar(rng));
    if (generator) {
      EC_POINT_mul(group, r, k, nullptr, nullptr, ctx);
    } else {
      EC_POINT_mul(group, r, nullptr, p, k, ctx);
    }
    EC_POINT_get_affine_coordinates(group, r, x, y, ctx);  // ours returns affine points too
    BN_free(k);
  }
  state.SetItemsProcessed(state.iterations());
  BN_free(x);
  BN_free(y);
  BN_free(k0);
  EC_POINT_free(p);
  EC_POINT_free(r);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
}

void BM_OpenSSL_ScalarMul_Point(benchmark::State& state) { openssl_scalar_mul(state, false); }
BENCHMARK(BM_OpenSSL_ScalarMul_Point);

void BM_OpenSSL_ScalarMul_Generator(benchmark::State& state) { openssl_scalar_mul(state, true); }
BENCHMARK(BM_OpenSSL_ScalarMul_Generator);

void BM_Ours_FieldInverse(benchmark::State& state) {
  Ours o;
  std::mt19937_64 rng(3);
  uint32_t x[kN], r[kN];
  for (auto _ : state) {
    const auto k = random_scalar(rng);
    // Conversion into field form is timed together with the inverse, which handles one element
    // (count 1) per call.
    bn_to_field(&o.mod, x, k.data(), kN, &o.ctx);
    o.field.ops->inverse(&o.field, 1, r, x, &o.ctx);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours_FieldInverse);

void BM_Ours_EncryptBlock(benchmark::State& state) {
  const Keys keys;
  std::array<uint8_t, 16> plain{1, 2, 3};
  std::array<uint8_t, 80> block{};
  for (auto _ : state) {
    if (EC_EncryptBlock(keys.pub.data(), plain.data(), block.data()) != kEcOk) {
      state.SkipWithError("encrypt failed");
      break;
    }
    // Changing the first plaintext byte gives each iteration a different input block.
    ++plain[0];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours_EncryptBlock);

void BM_Ours_DecryptBlock(benchmark::State& state) {
  const Keys keys;
  std::array<uint8_t, 16> plain{1, 2, 3}, out{};
  std::array<uint8_t, 80> block{};
  // One block is made before the loop; each iteration decrypts it and compares the result with the
  // plaintext, and the comparison is timed too.
  EC_EncryptBlock(keys.pub.data(), plain.data(), block.data());
  for (auto _ : state) {
    if (EC_DecryptBlock(keys.priv.data(), block.data(), out.data()) != kEcOk || out != plain) {
      state.SkipWithError("decrypt failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours_DecryptBlock);

}  // namespace

BENCHMARK_MAIN();
