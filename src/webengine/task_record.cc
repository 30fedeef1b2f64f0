/*
 * Lays out forum payloads and wipes a work order's login fields.
 */
#include "webengine/task_record.h"

#include "netenginer/wipe_secret.h"
#include "webengine/work_order.h"

bool FillForumPayload(TaskPayload* payload, std::string_view url, std::string_view html) {
  constexpr size_t room = kPayloadBytes - kPayloadTextOffset;
  // For example, a 20-byte URL and a 300-byte HTML text need 324 of the 412 bytes. Both NULs come
  // from the memset.
  if (!payload || url.size() + 1 + 2 + html.size() + 1 > room) return false;
  std::memset(payload->bytes, 0, kPayloadBytes);
  payload->words[0] = kForumPayloadMark;
  payload->rule.magic_length = -1;
  char* text = reinterpret_cast<char*>(payload->bytes + kPayloadTextOffset);
  std::memcpy(text, url.data(), url.size());
  text += url.size() + 1;
  std::memcpy(text, "<>", 2);
  std::memcpy(text + 2, html.data(), html.size());
  return true;
}

void WorkOrder_WipeLogin(WorkOrder* order) {
  if (!order) return;
  WipeSecret(order->user, sizeof order->user);
  WipeSecret(order->password, sizeof order->password);
}
