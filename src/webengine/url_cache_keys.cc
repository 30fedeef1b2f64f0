#include "webengine/url_cache_keys.h"

#include <array>
#include <cstddef>

namespace {

// The table is fixed by the format: it comes from a fixed seed through splitmix64, so it is the
// same in every build without spelling out 4096 bytes.
constexpr std::array<uint8_t, kUrlCacheKeys * kUrlCacheKeyBytes> MakeKeys() {
  std::array<uint8_t, kUrlCacheKeys * kUrlCacheKeyBytes> keys{};
  uint64_t state = 0x7E55A2F1C0DEB0A7ull;
  for (size_t i = 0; i < keys.size(); i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t b = 0; b < 8; ++b) keys[i + b] = static_cast<uint8_t>(z >> (8 * b));
  }
  return keys;
}

constexpr auto kKeys = MakeKeys();

}  // namespace

const uint8_t* UrlCacheKey(unsigned index) {
  return kKeys.data() + (index % kUrlCacheKeys) * kUrlCacheKeyBytes;
}
