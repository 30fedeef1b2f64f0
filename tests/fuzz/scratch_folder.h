#pragma once
// A scratch folder for fuzz targets that must hand their input to a reader as a file: made once
// per process in memory-backed storage when there is some, removed with the named files at exit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz {

// The folder, made on first call under a name that starts with `prefix`; `files` are the names
// inside it that the exit handler removes.
inline const std::string& ScratchFolder(const char* prefix, std::initializer_list<const char*> files) {
  // Never destroyed: the exit handler still needs them.
  static const std::string& folder = *new std::string([prefix] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    pattern += prefix;
    pattern += "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }());
  static std::vector<std::string>& names = *new std::vector<std::string>(files.begin(), files.end());
  static const bool cleanup = [] {
    std::atexit([] {
      for (const std::string& name : names) std::remove((folder + "/" + name).c_str());
      rmdir(folder.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

// Writes the input to `path` or aborts.
inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

}  // namespace fuzz
