#pragma once
// A local process's own connection to a Unix socket file, as any program of the user (or of
// another user) can open one.
#include <string>

namespace tess_test {

// The connected descriptor, or -1 when the socket cannot be reached.
int ConnectUnixSocket(const std::string& path);

}  // namespace tess_test
