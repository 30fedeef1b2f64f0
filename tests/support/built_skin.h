#pragma once
// The skin package the build makes (skin_package), read from beside the running test program
// as the program reads its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/os/app_folders.h"
#include "platform/toolkit/skin_package.h"

namespace tess_test {

inline std::filesystem::path BuiltSkinPath() { return std::filesystem::path(RunningProgramFolder()) / "default.res"; }

// The deciphered package, or null when the build has not made it.
inline std::unique_ptr<uint8_t[]> ReadBuiltSkin(size_t* size) { return LoadSkinPackageFrom(BuiltSkinPath().string(), size); }

}  // namespace tess_test
