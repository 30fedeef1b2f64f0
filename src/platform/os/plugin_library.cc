/*
 * Wraps dlopen, dlsym and dlclose: Open checks the path and loads, Symbol looks names up in the
 * handle, and the destructor closes it.
 */
#include "platform/os/plugin_library.h"

#include <dlfcn.h>

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
  if (path.empty() || path.front() != '/') {
    if (error) *error = "not an absolute path: " + path;
    return nullptr;
  }
  // RTLD_NOW reports unresolved symbols here rather than at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving later loads.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : "cannot load " + path;
    }
    return nullptr;
  }
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, path));
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

void* PluginLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }
