#pragma once
// The skin package once deciphered: a zip archive in memory whose entries the toolkit reads by
// name (layouts, menus, images, the text table). Entry names are looked up with '\' or '/'
// between folders, since the skin's callers name them the Windows way.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class ResourceZip {
 public:
  // Reads every entry of the zip in `data`. False (and empty) when it is not a readable zip or an
  // entry is encrypted or damaged.
  bool Open(const void* data, size_t size);
  void Clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

  // The bytes of one entry, or nullptr when there is none of that name.
  const std::string* Find(std::string_view name) const;

  // The package the paint manager was given (`CPaintManagerUI::SetResourceZip`). Set on the
  // user-interface thread before any window exists; read-only afterwards.
  static ResourceZip& Global();

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Normalises an entry name: '\' becomes '/', a leading "./" or "/" goes.
std::string ResourceEntryName(std::string_view name);
