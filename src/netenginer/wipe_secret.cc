/*
 * Zeroes each byte through a volatile pointer; null or zero length does nothing.
 */
#include "netenginer/wipe_secret.h"

#include <cstdint>

void WipeSecret(void* bytes, size_t length) {
  if (!bytes || !length) return;
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}
