/*
 * Fetches the skin text for the key and unescapes it, passing an empty string when the skin lacks
 * that text.
 */
#include "views/file_filter.h"

#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"

const char* SkinFileFilter(const char* key) {
  const char* text = CPacketUI::GetString(key);
  return UnescapeZeroList(text ? text : "");
}
