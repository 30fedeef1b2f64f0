#pragma once
// The skin package the build makes (skin_package), read from beside the running test program
// as the program reads its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/toolkit/skin_package.h"

namespace tess_test {

inline std::filesystem::path BuiltSkinPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "default.res";
}

// The deciphered package, or null when the build has not made it.
inline std::unique_ptr<uint8_t[]> ReadBuiltSkin(size_t* size) { return LoadSkinPackageFrom(BuiltSkinPath().string(), size); }

}  // namespace tess_test
