/*
 * Finds the recording plug-in only if it is already loaded in this process. It copies out the
 * calls and init arguments the plug-in recorded, through the plug-in's extra entries.
 */
#pragma once
// Reads back what the recording plug-in in this program's folder received.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace printer_test {

// One recorded dbg call: its four integer arguments and its text.
struct Call {
  int args[4];
  std::string text;
};

inline void* Plugin() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // If readlink fails, n is -1 and the path starts empty.
  std::string path(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  path = path.substr(0, path.rfind('/')) + "/libqorPrinter.so";
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so null means the program
  // never loaded it. Each handle adds a reference that the callers release with dlclose.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

inline std::vector<Call> Calls() {
  std::vector<Call> out;
  void* h = Plugin();
  if (!h) return out;
  auto get = reinterpret_cast<bool (*)(int, int*, std::string*)>(dlsym(h, "recording_call"));
  Call c;
  // Copies calls from index 0 until the entry reports that there is no call at that index.
  for (int i = 0; get(i, c.args, &c.text); ++i) out.push_back(c);
  dlclose(h);
  return out;
}

inline void InitArgs(int* a, int* b) {
  void* h = Plugin();
  reinterpret_cast<void (*)(int*, int*)>(dlsym(h, "recording_init_args"))(a, b);
  dlclose(h);
}

}  // namespace printer_test
