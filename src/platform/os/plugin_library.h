#pragma once
// A plug-in library opened by absolute path. A bare name would be searched for along the
// loader's path, so anything else is refused. The library closes with the object.
//
// Threads: open and close on one thread; Symbol from any thread while the object lives.
#include <memory>
#include <string>

class PluginLibrary {
 public:
  // Null, with the reason in `error` when given, when the path is not absolute or the library
  // cannot be loaded.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};
