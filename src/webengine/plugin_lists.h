#pragma once
// The string lists the engine hands to its plug-ins: the engine owns them, a plug-in appends.
//
// Threads: one thread at a time, like any container.
#include <string>
#include <vector>

#include "tessaryn_plugin.h"

class PluginStrList {
 public:
  PluginStrList() : view_{this, Append, Count, At} {}
  PluginStrList(const PluginStrList&) = delete;
  PluginStrList& operator=(const PluginStrList&) = delete;

  TessStrList* view() { return &view_; }
  const std::vector<std::string>& items() const { return items_; }
  void push_back(std::string text) { items_.push_back(std::move(text)); }

 private:
  static void Append(void* impl, const char* text) {
    if (text != nullptr) static_cast<PluginStrList*>(impl)->items_.emplace_back(text);
  }
  static size_t Count(void* impl) { return static_cast<PluginStrList*>(impl)->items_.size(); }
  static const char* At(void* impl, size_t i) {
    const auto& items = static_cast<PluginStrList*>(impl)->items_;
    return i < items.size() ? items[i].c_str() : nullptr;
  }

  std::vector<std::string> items_;
  TessStrList view_;
};
