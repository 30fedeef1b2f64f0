/*
 * Helpers that build 64-bit values from halves, turn file times into Unix seconds, and swap
 * nibbles.
 */
#include "netenginer/conversions.h"

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

}  // namespace

int64_t MakeInt64(int32_t high, uint32_t low) {
  // high goes through uint32_t so it is not sign-extended: high -1 with low 0 gives -2^32.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

int64_t FileTimeToUnix(const FILETIME* t) {
  uint64_t ticks = (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
  // Wrapping subtraction, then the signed division.
  auto since_epoch = static_cast<int64_t>(ticks - static_cast<uint64_t>(kUnixEpochAsFileTime));
  return since_epoch / kFileTimeUnitsPerSecond;
}

void NibbleSwap(uint8_t* bytes, int len) {
  // The cast keeps 8 bits, so 0xAB becomes 0xBA.
  for (int k = 0; k < len; ++k)
    bytes[k] = static_cast<uint8_t>((bytes[k] >> 4) | (bytes[k] << 4));
}
