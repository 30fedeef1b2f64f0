// Cipher blocks come from chat peers: deciphering any bytes with any private key, and
// enciphering with any public key, must give a result code and stay inside the output room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dorovor/ec_cipher.h"

using namespace dorovor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: private key (20), public key (40), then cipher data; at most eight blocks.
  if (size < kEcPrivateKeyBytes + kEcPublicKeyBytes) return 0;
  const uint8_t* priv = data;
  const uint8_t* pub = data + kEcPrivateKeyBytes;
  const uint8_t* body = pub + kEcPublicKeyBytes;
  size_t len = size - kEcPrivateKeyBytes - kEcPublicKeyBytes;
  if (len > 8 * kEcCipherBlock) len = 8 * kEcCipherBlock;

  const size_t room = 16 * ((len + kEcCipherBlock - 1) / kEcCipherBlock);
  std::vector<uint8_t> plain(room + 1, 0xA5);
  size_t plain_len = room;
  const int rc = EC_DecryptBuffer(priv, body, len, plain.data(), &plain_len);
  if (rc != kEcOk && rc != kEcFailure) abort();
  if (plain_len > room || plain[room] != 0xA5) abort();
  if (rc == kEcOk && plain_len != room) abort();

  uint8_t block[kEcCipherBlock];
  uint8_t first[kEcPlainBlock] = {};
  std::memcpy(first, body, len < kEcPlainBlock ? len : kEcPlainBlock);
  const int erc = EC_EncryptBlock(pub, first, block);
  if (erc != kEcOk && erc != kEcFailure) abort();
  return 0;
}
