/*
 * Keeps one process-wide state holding the parsed text table and a pointer to the package it came
 * from. instance replaces that state, and destroy drops it. While no state exists, every lookup
 * answers null or 0. The zip is referenced and not copied, so it must outlive the state.
 */
#include "platform/toolkit/packet_ui.h"

#include <memory>

#include "platform/toolkit/resource_zip.h"
#include "platform/toolkit/text_table.h"

namespace {

struct PacketState {
  TextTable table;
  const ResourceZip* zip = nullptr;
};

std::unique_ptr<PacketState>& State() {
  static std::unique_ptr<PacketState> state;
  return state;
}

}  // namespace

bool CPacketUI::instance(const char* table_path) {
  return instance(table_path, ResourceZip::Global());
}

bool CPacketUI::instance(const char* table_path, const ResourceZip& zip) {
  auto state = std::make_unique<PacketState>();
  state->zip = &zip;
  const std::string* xml = zip.Find(table_path);
  bool ok = xml && state->table.Parse(*xml);
  // The new state is installed even when the table fails to parse, so GetData still reaches the
  // package.
  State() = std::move(state);
  return ok;
}

void CPacketUI::destroy() { State().reset(); }

const char* CPacketUI::GetString(const char* key) {
  const auto& state = State();
  return state && key ? state->table.Find(key) : nullptr;
}

long long CPacketUI::GetDigital(const char* key) {
  const auto& state = State();
  if (!state || !key) return 0;
  return state->table.FindNumber(key).value_or(0);
}

const std::string* CPacketUI::GetData(const char* name) {
  const auto& state = State();
  return state && state->zip && name ? state->zip->Find(name) : nullptr;
}
