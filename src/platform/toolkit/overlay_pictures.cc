#include "platform/toolkit/overlay_pictures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/toolkit/packet_ui.h"

namespace {

struct Registry {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> pictures;
  std::map<std::string, uint32_t> skin;  // skin entry name -> id of its bytes
};

Registry& Pictures() {
  static Registry r;
  return r;
}

uint32_t AddLocked(Registry& r, std::vector<uint8_t> bytes) {
  uint32_t id = r.next++;
  if (r.next == 0) r.next = 1;
  r.pictures[id] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return id;
}

}  // namespace

uint32_t RegisterOverlayPicture(std::vector<uint8_t> bytes) {
  Registry& r = Pictures();
  std::lock_guard<std::mutex> hold(r.lock);
  return AddLocked(r, std::move(bytes));
}

void UnregisterOverlayPicture(uint32_t id) {
  Registry& r = Pictures();
  std::lock_guard<std::mutex> hold(r.lock);
  r.pictures.erase(id);
}

std::shared_ptr<const std::vector<uint8_t>> FindOverlayPicture(uint32_t id) {
  Registry& r = Pictures();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.pictures.find(id);
  return it == r.pictures.end() ? nullptr : it->second;
}

SkinPicture RegisterSkinPicture(const char* name) {
  const std::string* data = CPacketUI::GetData(name);
  if (!data || data->empty() || data->size() > UINT32_MAX) return {};
  Registry& r = Pictures();
  std::lock_guard<std::mutex> hold(r.lock);
  uint32_t& id = r.skin[name];
  auto it = r.pictures.find(id);
  // Compared as bytes: a char above 0x7F is negative and never equals its uint8_t, which made
  // every look-up a new id and left the ids in earlier covers' names pointing at nothing.
  if (it == r.pictures.end() || it->second->size() != data->size() ||
      std::memcmp(it->second->data(), data->data(), data->size()) != 0) {
    if (it != r.pictures.end()) r.pictures.erase(it);
    id = AddLocked(r, std::vector<uint8_t>(data->begin(), data->end()));
  }
  return {id, static_cast<uint32_t>(data->size())};
}
