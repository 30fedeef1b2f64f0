// Public-key block cipher of the chat texts: ElGamal on the curve brainpoolP160r1, one 16-byte
// plain block embedded into a curve point and enciphered into one 80-byte block
// (C1.x, C1.y, C2.x, C2.y, 20 little-endian bytes each). The keys come from the caller: a private
// key of 20 bytes, a public key of 40 bytes (x then y).
//
// Threads: the curve context is built once under a lock and read-only afterwards. pk_encrypt and
// pk_decrypt use the caller's work context (one thread at a time per context); the EC_* wrappers
// share one process-wide work context behind a mutex, so any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorovor/ec_stkalloc.h"

namespace dorovor {

inline constexpr int kEcOk = 0;
inline constexpr int kEcNoRoom = 1;
inline constexpr int kEcNullArgument = 2;
inline constexpr int kEcFailure = 0x10002;
// Results of EC_CheckKeyPair besides kEcOk.
inline constexpr int kEcPublicOffCurve = 3;
inline constexpr int kEcKeysUnpaired = 4;

inline constexpr size_t kEcPlainBlock = 16;
inline constexpr size_t kEcCipherBlock = 80;
inline constexpr size_t kEcNumberBytes = 20;
inline constexpr size_t kEcPrivateKeyBytes = kEcNumberBytes;
inline constexpr size_t kEcPublicKeyBytes = 2 * kEcNumberBytes;

inline constexpr int kEcWords = 5;
inline constexpr uint32_t kPkWorkAreaBytes = 225500;

// The domain parameters p, n, a, b, Gx, Gy, each five words, least significant first.
enum EcParam { kEcP = 0, kEcN, kEcA, kEcB, kEcGx, kEcGy };
extern const uint32_t kEcCurveTable[6][kEcWords];

struct PkWorkContext {
  StkContext stk;
  alignas(8) uint8_t area[kPkWorkAreaBytes];
};

// Builds the curve context once (0, or 65538 when the set-up fails; a failed set-up is retried
// by the next call) and gives `work` its area.
int pk_init_once(PkWorkContext* work);
// 0, 2 for a null argument, 65538 for any failure of the cipher.
int pk_encrypt(PkWorkContext* work, const uint8_t* public_key, const uint8_t* plain,
               uint8_t* out);
int pk_decrypt(PkWorkContext* work, const uint8_t* private_key, const uint8_t* block,
               uint8_t* out);

// The same with the process-wide work context.
int EC_EncryptBlock(const uint8_t* public_key, const uint8_t* plain, uint8_t* out);
int EC_DecryptBlock(const uint8_t* private_key, const uint8_t* block, uint8_t* out);

// kEcOk when the public key is a point of the curve other than the neutral one and equals the
// private key times the generator; kEcPublicOffCurve, kEcKeysUnpaired, or kEcFailure.
int pk_check_key_pair(PkWorkContext* work, const uint8_t* private_key, const uint8_t* public_key);
int EC_CheckKeyPair(const uint8_t* private_key, const uint8_t* public_key);

// Whole buffers: 16-byte blocks (the last one zero-padded) to 80-byte blocks and back.
// *out_len holds the room on entry and the bytes written on return. 1 when the room is too
// small (nothing written); otherwise 0 or the first block error, after the blocks before it.
int EC_EncryptBuffer(const uint8_t* public_key, const uint8_t* data, size_t len, uint8_t* out,
                     size_t* out_len);
int EC_DecryptBuffer(const uint8_t* private_key, const uint8_t* data, size_t len, uint8_t* out,
                     size_t* out_len);

}  // namespace dorovor
