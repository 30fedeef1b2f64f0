/*
 * Encodes bytes as standard base64 with '=' padding: the output room is checked first, then each
 * group of up to three bytes becomes four alphabet characters.
 */
#include "catalogue/base64.h"

int Base64_Encode(const uint8_t* bytes, size_t length, char* out, size_t* out_length, int flags) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if ((!bytes && length) || !out || !out_length || !(flags & BASE64_STANDARD)) return 2;
  // Four characters for every group begun: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the last
  // two of them '='.
  size_t need = (length + 2) / 3 * 4;
  if (*out_length < need) {
    *out_length = need;
    return 3;
  }
  char* o = out;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < length) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) v |= bytes[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  *out_length = need;
  return 0;
}
