#pragma once
#include <cstddef>

// Zeroes a field that held a secret (a password, a key) in a way the compiler keeps.
void WipeSecret(void* bytes, size_t length);
