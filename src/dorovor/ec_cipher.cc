/*
 * Encrypts and decrypts 16-byte blocks with ElGamal on one fixed curve, and checks key pairs, over
 * process-wide curve state built on first use. Each public entry point checks its pointers and
 * calls pk_init_once. That call resets the caller's work stack and builds g_curve under
 * double-checked locking. A block routine then converts 20-byte little-endian numbers to field
 * form, does the point arithmetic of ec_curve and converts back. The EC_* wrappers serialize on
 * g_work_lock around the shared g_work, and the buffer functions split data into blocks and call
 * those wrappers once per block.
 */
#include "dorovor/ec_cipher.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "dorovor/ec_bignum.h"
#include "dorovor/ec_curve.h"
#include "dorovor/ec_field.h"
#include "dorovor/ec_modulus.h"
#include "dorovor/ec_random.h"

namespace dorovor {

// brainpoolP160r1 (RFC 5639): p = 3 mod 4, n prime, cofactor 1.
const uint32_t kEcCurveTable[6][kEcWords] = {
    {0x9515620F, 0x95B3D813, 0x60DFC7AD, 0x737059DC, 0xE95E4A5F},  // p
    {0x9E60FC09, 0xD4502940, 0x60DF5991, 0x737059DC, 0xE95E4A5F},  // n
    {0xE8F7C300, 0xDA745D97, 0xE2BE61BA, 0xA280EB74, 0x340E7BE2},  // a
    {0xD8675E58, 0xBDEC95C8, 0x134FAA2D, 0x95423412, 0x1E589A85},  // b
    {0xBDBCDBC3, 0x31EB5AF7, 0x62938C46, 0xEA3F6A4F, 0xBED5AF16},  // Gx
    {0x16DA6321, 0x669C9763, 0x38F94741, 0x7A1A8EC3, 0x1667CB47},  // Gy
};

namespace {

constexpr int kN = kEcWords;
// Digit width of scalar recoding: with 4 bits, signed_digits yields digits from -7 to 8, so
// ec_scalar_mul keeps 8 buckets.
constexpr int kWindow = 4;
// The generator table holds 61 affine entries, entry j being 2^(4 j) G; ec_scalar_mul fails for a
// scalar whose recoding needs more than 61 digit positions.
constexpr int kTableHeight = 60;
// Message embedding gives up after this many counter values without a square right-hand side.
constexpr int kEmbedTries = 100;
// Room for the lasting data that modulus_create and ec_curve_create place in the context's own
// arena, apart from any work-stack frame.
constexpr uint32_t kArenaBytes = 250;

// Everything derived once from kEcCurveTable; written only by build_curve under g_setup_lock and
// read by the block routines after g_curve_ready is set.
struct CurveContext {
  uint32_t p[kN];
  uint32_t n[kN];
  Modulus modulus;
  Field field;
  Curve curve;
  uint32_t g[2 * kN];
  // kTableHeight + 1 affine points of 2 kN words each, filled by ecaffine_table_construction.
  uint32_t table[(kTableHeight + 1) * 2 * kN];
  int words;
  StkContext arena;
  alignas(8) uint8_t arena_area[kArenaBytes];
};

CurveContext g_curve;
// Stored with release order after a successful build; readers load it with acquire order before
// touching g_curve.
std::atomic<bool> g_curve_ready{false};
std::mutex g_setup_lock;

std::mutex g_work_lock;  // guards g_work
// Its area is kPkWorkAreaBytes long; only the EC_* wrappers use it, each while holding
// g_work_lock.
PkWorkContext g_work;

// Four bytes per word, least significant first: bytes 01 02 03 04 give the word 0x04030201; kN
// words read 20 bytes.
void load_number(uint32_t* w, const uint8_t* bytes) {
  for (int i = 0; i < kN; ++i) {
    w[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
           uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  }
}

void store_number(uint8_t* bytes, const uint32_t* w) {
  for (int i = 0; i < kN; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
  }
}

// Scratch comes from ctx, lasting data from cc->arena. The order is required: the modulus before
// the field, both before the curve, the curve before the generator checks and the table.
bool build_curve(CurveContext* cc, StkContext* ctx) {
  *cc = CurveContext{};
  // The context was just cleared, so a retry after a failed build starts from an empty arena.
  stk_init(&cc->arena, cc->arena_area, kArenaBytes);
  cc->words = kN;
  bn_copy(cc->p, kEcCurveTable[kEcP], kN);
  bn_copy(cc->n, kEcCurveTable[kEcN], kN);
  // Montgomery form: every parameter below is converted into the modulus's internal form before
  // use.
  if (!modulus_create(&cc->modulus, cc->p, kN, kModMontgomery, &cc->arena, ctx)) return false;
  if (!field_create_prime(&cc->field, &cc->modulus)) return false;
  // a and b in field form, needed only until ec_curve_create copies them into the arena.
  StkWords ab(ctx, 2 * kN);
  if (!ab) return false;
  if (!bn_to_field(&cc->modulus, ab.get(), kEcCurveTable[kEcA], kN, ctx) ||
      !bn_to_field(&cc->modulus, ab.get() + kN, kEcCurveTable[kEcB], kN, ctx)) {
    return false;
  }
  if (!ec_curve_create(&cc->curve, &cc->field, ab.get(), ab.get() + kN, &cc->arena, ctx)) {
    return false;
  }
  if (!bn_to_field(&cc->modulus, cc->g, kEcCurveTable[kEcGx], kN, ctx) ||
      !bn_to_field(&cc->modulus, cc->g + kN, kEcCurveTable[kEcGy], kN, ctx)) {
    return false;
  }
  // A generator that is the neutral encoding or off the curve is rejected before the table is
  // built from it.
  if (ec_is_infinity(&cc->curve, cc->g) || !ec_on_curve(&cc->curve, cc->g, ctx)) return false;
  return ecaffine_table_construction(&cc->curve, cc->g, kWindow, kTableHeight, cc->table, ctx);
}

// Reads a 40-byte point into internal form; false unless both coordinates are below p.
bool load_point(const uint8_t* bytes, uint32_t* point, StkContext* ctx) {
  uint32_t plain[2 * kN];
  load_number(plain, bytes);
  load_number(plain + kN, bytes + kEcNumberBytes);
  const Modulus* m = &g_curve.modulus;
  // Coordinates at or above p are rejected rather than reduced, so each accepted point has one
  // byte encoding.
  if (bn_compare(plain, m->words, kN) >= 0 || bn_compare(plain + kN, m->words, kN) >= 0) {
    return false;
  }
  return bn_to_field(m, point, plain, kN, ctx) && bn_to_field(m, point + kN, plain + kN, kN, ctx);
}

bool store_point(uint8_t* bytes, const uint32_t* point, StkContext* ctx) {
  uint32_t plain[2 * kN];
  const Modulus* m = &g_curve.modulus;
  if (!bn_from_field(m, plain, point, ctx) || !bn_from_field(m, plain + kN, point + kN, ctx)) {
    return false;
  }
  store_number(bytes, plain);
  store_number(bytes + kEcNumberBytes, plain + kN);
  return true;
}

// M = (x, y) with x = the four plain words + counter 2^128 for the first counter that makes
// x^3 + a x + b a square; y is its root c^((p+1)/4), the field's root for p = 3 mod 4.
bool pk_embed_message(const uint8_t* plain, uint32_t* point, StkContext* ctx) {
  const Curve* c = &g_curve.curve;
  const Field* f = &g_curve.field;
  // Three field elements of scratch: x, the right-hand side, and a temporary for x^2 + a.
  StkWords t(ctx, 3 * kN);
  if (!t) return false;
  uint32_t* x = t.get();
  uint32_t* rhs = x + kN;
  uint32_t* tmp = rhs + kN;
  // Twenty zeroed bytes take the 16 plain bytes; the fifth word loaded from them is zero until the
  // loop puts the counter there.
  uint8_t bytes[kEcNumberBytes] = {};
  std::memcpy(bytes, plain, kEcPlainBlock);
  uint32_t words[kN];
  load_number(words, bytes);  // the fifth word is the counter, set below
  // Counter c sets x = plain + c 2^128; the first c whose x^3 + a x + b has a square root wins.
  for (uint32_t counter = 0; counter < kEmbedTries; ++counter) {
    words[kN - 1] = counter;
    if (!bn_to_field(&g_curve.modulus, x, words, kN, ctx)) return false;
    bool ok = f->ops->mul(f, 1, tmp, x, x, ctx) && f->ops->add(f, 1, tmp, tmp, c->a, ctx) &&
              f->ops->mul(f, 1, rhs, tmp, x, ctx) && f->ops->add(f, 1, rhs, rhs, c->b, ctx);
    if (!ok) return false;
    bool square = false;
    // sqrt reports through square whether rhs is a square; either root serves as y, since
    // decryption reads only x.
    if (!f->ops->sqrt(f, 1, point + kN, rhs, &square, ctx)) return false;
    if (square) {
      bn_copy(point, x, kN);
      return true;
    }
  }
  return false;
}

// Rewinds the work stack to its empty area; everything allocated in it before is dropped.
void reset_work(PkWorkContext* work) { stk_init(&work->stk, work->area, kPkWorkAreaBytes); }

// C1 = k G from the generator table and C2 = k Q + M, with Q the public key and M the embedded
// block.
int encrypt_block(StkContext* ctx, const uint8_t* public_key, const uint8_t* plain,
                  uint8_t* out) {
  const Curve* c = &g_curve.curve;
  uint32_t pub[2 * kN], msg[2 * kN], c1[2 * kN], c2[2 * kN], k[kN];
  // A neutral public key would make C2 = M: the plain text in clear.
  if (!load_point(public_key, pub, ctx) || ec_is_infinity(c, pub) || !ec_on_curve(c, pub, ctx)) {
    return kEcFailure;
  }
  if (!pk_embed_message(plain, msg, ctx)) return kEcFailure;
  // Fresh scalar k for this block, drawn below p.
  if (!bn_random_below(k, g_curve.p, kN)) return kEcFailure;
  // Height 0 tells ec_scalar_mul to take pub itself as the base and double it, as no table exists
  // for a caller's key.
  if (!ec_scalar_mul(c, c1, g_curve.table, kWindow, kTableHeight, k, kN, ctx) ||
      !ec_scalar_mul(c, c2, pub, kWindow, 0, k, kN, ctx) ||
      !ec_add_sub(c, c2, c2, msg, 1, ctx)) {
    return kEcFailure;
  }
  // The block is assembled locally, so a failure in either conversion leaves out untouched.
  uint8_t block[kEcCipherBlock];
  if (!store_point(block, c1, ctx) || !store_point(block + kEcPublicKeyBytes, c2, ctx)) {
    return kEcFailure;
  }
  std::memcpy(out, block, sizeof block);
  return kEcOk;
}

// Recovers M = C2 - d C1 and returns the low 16 bytes of its x coordinate.
int decrypt_block(StkContext* ctx, const uint8_t* private_key, const uint8_t* block,
                  uint8_t* out) {
  const Curve* c = &g_curve.curve;
  const Modulus* m = &g_curve.modulus;
  uint32_t d[kN], c1[2 * kN], c2[2 * kN], shared[2 * kN], plain[kN];
  load_number(d, private_key);
  // C1 must be below p and lie on the curve before it is multiplied by d.
  if (!load_point(block, c1, ctx) || !ec_on_curve(c, c1, ctx)) return kEcFailure;
  uint32_t raw[2 * kN];
  load_number(raw, block + kEcPublicKeyBytes);
  load_number(raw + kN, block + kEcPublicKeyBytes + kEcNumberBytes);
  if (!bn_to_field(m, c2, raw, kN, ctx) || !bn_to_field(m, c2 + kN, raw + kN, kN, ctx)) {
    return kEcFailure;
  }
  // Sign -1 makes ec_add_sub compute C2 minus the shared point.
  if (!ec_scalar_mul(c, shared, c1, kWindow, 0, d, kN, ctx) ||
      !ec_add_sub(c, shared, c2, shared, -1, ctx) || !bn_from_field(m, plain, shared, ctx)) {
    return kEcFailure;
  }
  uint8_t bytes[kEcNumberBytes];
  store_number(bytes, plain);
  // Only the first four words go out; the fifth holds the embedding counter.
  std::memcpy(out, bytes, kEcPlainBlock);
  return kEcOk;
}

// Recomputes d G from the generator table and compares it with the public key.
int check_key_pair(StkContext* ctx, const uint8_t* private_key, const uint8_t* public_key) {
  const Curve* c = &g_curve.curve;
  uint32_t pub[2 * kN], d[kN], product[2 * kN];
  if (!load_point(public_key, pub, ctx) || ec_is_infinity(c, pub) || !ec_on_curve(c, pub, ctx)) {
    return kEcPublicOffCurve;
  }
  load_number(d, private_key);
  if (!ec_scalar_mul(c, product, g_curve.table, kWindow, kTableHeight, d, kN, ctx)) {
    return kEcFailure;
  }
  // Both points are affine in internal form and compared word for word; d = 0 yields the neutral
  // encoding, which never matches a key that passed the neutral check above.
  return bn_compare(product, pub, 2 * kN) == 0 ? kEcOk : kEcKeysUnpaired;
}

}  // namespace

// Resets work on every call, so each operation begins with an empty work stack. A failed set-up
// leaves g_curve_ready false, so the next call builds again.
int pk_init_once(PkWorkContext* work) {
  if (work == nullptr) return kEcNullArgument;
  reset_work(work);
  // Once the flag is set, the curve needs no lock.
  if (g_curve_ready.load(std::memory_order_acquire)) return kEcOk;
  std::lock_guard<std::mutex> lock(g_setup_lock);
  // Checked again under the lock, since another thread may have finished the build while this one
  // waited.
  if (g_curve_ready.load(std::memory_order_relaxed)) return kEcOk;
  const bool ok = build_curve(&g_curve, &work->stk);
  // The build took its scratch from work, so the stack is rewound again before use.
  reset_work(work);
  if (!ok) return kEcFailure;
  // Release order makes every write of build_curve visible to a thread that sees the flag through
  // the acquire load.
  g_curve_ready.store(true, std::memory_order_release);
  return kEcOk;
}

int pk_encrypt(PkWorkContext* work, const uint8_t* public_key, const uint8_t* plain,
               uint8_t* out) {
  if (work == nullptr || public_key == nullptr || plain == nullptr || out == nullptr) {
    return kEcNullArgument;
  }
  // The init call also rewinds whatever the previous operation left on the work stack.
  const int init = pk_init_once(work);
  if (init != kEcOk) return init;
  return encrypt_block(&work->stk, public_key, plain, out);
}

int pk_decrypt(PkWorkContext* work, const uint8_t* private_key, const uint8_t* block,
               uint8_t* out) {
  if (work == nullptr || private_key == nullptr || block == nullptr || out == nullptr) {
    return kEcNullArgument;
  }
  const int init = pk_init_once(work);
  if (init != kEcOk) return init;
  return decrypt_block(&work->stk, private_key, block, out);
}

int pk_check_key_pair(PkWorkContext* work, const uint8_t* private_key, const uint8_t* public_key) {
  if (work == nullptr || private_key == nullptr || public_key == nullptr) return kEcNullArgument;
  const int init = pk_init_once(work);
  if (init != kEcOk) return init;
  return check_key_pair(&work->stk, private_key, public_key);
}

// The EC_* block wrappers hold g_work_lock for the whole call, so operations on g_work run one at
// a time.
int EC_CheckKeyPair(const uint8_t* private_key, const uint8_t* public_key) {
  std::lock_guard<std::mutex> lock(g_work_lock);
  return pk_check_key_pair(&g_work, private_key, public_key);
}

int EC_EncryptBlock(const uint8_t* public_key, const uint8_t* plain, uint8_t* out) {
  std::lock_guard<std::mutex> lock(g_work_lock);
  return pk_encrypt(&g_work, public_key, plain, out);
}

int EC_DecryptBlock(const uint8_t* private_key, const uint8_t* block, uint8_t* out) {
  std::lock_guard<std::mutex> lock(g_work_lock);
  return pk_decrypt(&g_work, private_key, block, out);
}

namespace {

using BlockFn = int (*)(const uint8_t* key, const uint8_t* in, uint8_t* out);

// Applies `fn` to every in_block-sized piece of data (the last one zero-padded), appending
// out_block bytes per piece.
int apply_blocks(BlockFn fn, size_t in_block, size_t out_block, const uint8_t* key,
                 const uint8_t* data, size_t len, uint8_t* out, size_t* out_len) {
  // A null key or out_len always fails; data and out may be null only when len is 0, which gives
  // kEcOk with *out_len 0.
  if (key == nullptr || out_len == nullptr || (len > 0 && (data == nullptr || out == nullptr))) {
    return kEcNullArgument;
  }
  // Rounded up: len 33 with 16-byte input blocks gives 3 blocks, needing 240 bytes of output when
  // encrypting.
  const size_t blocks = len / in_block + (len % in_block != 0 ? 1 : 0);
  // The first test keeps blocks * out_block from overflowing size_t; on either failure *out_len
  // still holds the room passed in.
  if (blocks > SIZE_MAX / out_block || *out_len < blocks * out_block) return kEcNoRoom;
  *out_len = 0;
  for (size_t i = 0; i < blocks; ++i) {
    // Sized for the larger input block and zeroed each round, so a short last piece is
    // zero-padded.
    uint8_t piece[kEcCipherBlock] = {};
    // Full pieces take in_block bytes; the last takes what remains, e.g. 1 byte for len 33.
    const size_t take = len - i * in_block < in_block ? len - i * in_block : in_block;
    std::memcpy(piece, data + i * in_block, take);
    const int rc = fn(key, piece, out + i * out_block);
    // *out_len grows only after a block succeeds, so on an error it counts the bytes of the blocks
    // before the failing one.
    if (rc != kEcOk) return rc;
    *out_len += out_block;
  }
  return kEcOk;
}

}  // namespace

int EC_EncryptBuffer(const uint8_t* public_key, const uint8_t* data, size_t len, uint8_t* out,
                     size_t* out_len) {
  return apply_blocks(EC_EncryptBlock, kEcPlainBlock, kEcCipherBlock, public_key, data, len, out,
                      out_len);
}

int EC_DecryptBuffer(const uint8_t* private_key, const uint8_t* data, size_t len, uint8_t* out,
                     size_t* out_len) {
  return apply_blocks(EC_DecryptBlock, kEcCipherBlock, kEcPlainBlock, private_key, data, len,
                      out, out_len);
}

}  // namespace dorovor
