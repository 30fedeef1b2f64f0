#pragma once
// The mount points of the file systems in /proc/self/mounts: the Linux form of a drive. Any
// thread.
#include <string>

// The longest mount point that holds `path` ("/" at least).
std::string MountPointOf(const std::string& path);
