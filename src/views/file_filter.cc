#include "views/file_filter.h"

#include <cstring>

#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"

std::string SkinFileFilter(const char* key) {
  const char* text = CPacketUI::GetString(key);
  if (!text || !*text) return {};
  const char* list = UnescapeZeroList(text);
  // The list ends at its first empty item.
  size_t length = 0;
  while (list[length] != '\0') length += std::strlen(list + length) + 1;
  return std::string(list, length + 1);
}
