// Loads the plug-ins by absolute path and gives them a minimal host, as the engine will.
#pragma once

#include <string>
#include <vector>

#include "tessaryn_plugin.h"

namespace tess_test {

// A TessStrList over a vector, the form the engine hands to plug-ins.
struct TestStrList {
  std::vector<std::string> items;
  TessStrList view{this, Append, Count, At};

  TestStrList() = default;
  TestStrList(const TestStrList&) = delete;
  TestStrList& operator=(const TestStrList&) = delete;

  static void Append(void* impl, const char* text) {
    static_cast<TestStrList*>(impl)->items.emplace_back(text);
  }
  static size_t Count(void* impl) { return static_cast<TestStrList*>(impl)->items.size(); }
  static const char* At(void* impl, size_t i) {
    return static_cast<TestStrList*>(impl)->items[i].c_str();
  }
};

// dlopen of one plug-in; the handle closes with the object.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& path);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  void* Symbol(const char* name) const;
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

const TessParserOps* ParserOps();

// The parser's picker as the engine runs it: check, selector list, pick.
void HostPicker(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
// The same for a page whose response came with the Content-Type `content_type`.
void HostPickerTyped(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                     const char* content_type);

// Plain files whose "*.ext:" pattern occurs in the record's filter, then sub-folders; sorted.
void HostListFolder(const char* folder, TessStrList* record, TessStrList* files,
                    TessStrList* folders);

}  // namespace tess_test
