#include "platform/sqlite/snap_page_transform.h"

#include <bit>
#include <cstring>

namespace platform_sqlite {
namespace {

// Words are little-endian on disk; on a little-endian host a plain copy loads them, which lets
// the compiler turn the loops below into vector code.
inline uint32_t LoadLe(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

inline void StoreLe(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
}

}  // namespace

void SnapPageEncode(const uint8_t* plain, uint8_t* stored, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) StoreLe(stored + i, ~std::rotl(LoadLe(plain + i), 4));
}

void SnapPageDecode(uint8_t* data, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) StoreLe(data + i, std::rotr(~LoadLe(data + i), 4));
}

}  // namespace platform_sqlite
