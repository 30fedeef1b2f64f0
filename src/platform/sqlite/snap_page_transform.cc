#include "platform/sqlite/snap_page_transform.h"

#include <bit>

namespace platform_sqlite {
namespace {

inline uint32_t LoadLe(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void SnapPageEncode(const uint8_t* plain, uint8_t* stored, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) StoreLe(stored + i, ~std::rotl(LoadLe(plain + i), 4));
}

void SnapPageDecode(uint8_t* data, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) StoreLe(data + i, std::rotr(~LoadLe(data + i), 4));
}

}  // namespace platform_sqlite
