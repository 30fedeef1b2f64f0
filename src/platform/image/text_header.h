#pragma once
// Reading the text headers of PNM and PGX files: unsigned decimal numbers separated by
// white space, with '#' comments to the end of the line where the format allows them.
#include <cstdint>

#include "platform/image/codecs.h"

namespace tess::codec {

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

inline void SkipSpace(ByteReader& r, bool comments) {
  while (r.remaining()) {
    const uint8_t c = *r.here();
    if (IsSpace(c)) {
      r.Skip(1);
    } else if (comments && c == '#') {
      while (r.remaining() && *r.here() != '\n') r.Skip(1);
    } else {
      break;
    }
  }
}

// An unsigned number of at most `max`; false for no digits or a larger value.
inline bool ReadNumber(ByteReader& r, uint32_t max, uint32_t* value, bool comments) {
  SkipSpace(r, comments);
  uint64_t v = 0;
  int digits = 0;
  while (r.remaining() && *r.here() >= '0' && *r.here() <= '9') {
    v = v * 10 + (*r.here() - '0');
    if (v > max) return false;
    r.Skip(1);
    ++digits;
  }
  *value = static_cast<uint32_t>(v);
  return digits > 0;
}

}  // namespace tess::codec
