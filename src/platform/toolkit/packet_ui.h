#pragma once
// The skin's texts, numbers and data by key. Opened once on the user-interface thread from the
// package the paint manager holds; read-only afterwards, so the workers may look texts up too.
#include <string>

class ResourceZip;

class CPacketUI {
 public:
  // Opens the text table at `table_path` inside `zip` (by default the paint manager's package).
  // False when the entry is missing or malformed; lookups then give no text.
  static bool instance(const char* table_path);
  static bool instance(const char* table_path, const ResourceZip& zip);
  static void destroy();

  // The text of a full key ("SnapTree\WorkIdle"), or nullptr when the table lacks it.
  static const char* GetString(const char* key);
  // The number of a key ("ImageThumb\FrameColor"); 0 when missing or not a number.
  static long long GetDigital(const char* key);
  // The raw bytes of a package entry (images, layouts), or nullptr.
  static const std::string* GetData(const char* name);
  static const std::string* GetImgData(const char* name) { return GetData(name); }
};
