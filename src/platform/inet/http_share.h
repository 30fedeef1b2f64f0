#pragma once
// What every HTTP transfer of the process shares: libcurl's global set-up, one in-memory
// cookie store (the cookies of a login reach every later request; nothing is written to
// disk), the DNS and TLS-session caches, and the certificate bundle that TLS peers are
// verified against (the system's unless a test or a setting names another).
//
// Threads: any; libcurl serialises the shared data through the lock callbacks installed here.
#include <string>

typedef void CURLSH;

// The share handle, created on first use and kept until the process ends.
CURLSH* HttpShare();

// The bundle of trusted certificates (PEM); empty: the system's bundle. Verification itself
// is never switched off.
void HttpSetCaBundle(const std::string& path);
std::string HttpCaBundle();

// Forgets every cookie of the process.
void HttpClearCookies();
