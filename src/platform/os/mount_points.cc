/*
 * Finds a path's mount point by scanning the kernel's mount table.
 */
#include "platform/os/mount_points.h"

#include <fstream>

std::string MountPointOf(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest, best = "/";
  while (mounts >> device >> point) {
    std::getline(mounts, rest);
    // A match must end at a component boundary: "/mnt/a" holds "/mnt/a/x", not "/mnt/ab".
    if (point.size() > best.size() && path.rfind(point, 0) == 0 &&
        (path.size() == point.size() || path[point.size()] == '/')) {
      best = point;
    }
  }
  return best;
}
