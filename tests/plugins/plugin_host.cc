/*
 * Opens the parser plug-in with dlopen and fetches its operations table through its entry symbol.
 * It then runs the picker the way the engine does: check the page address, build the selector
 * list, then pick, typed or not. It also lists a folder against a record's suffix filter.
 * ParserOps holds the only library handle that the helpers use.
 */
#include "plugins/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tess_test {

LoadedPlugin::LoadedPlugin(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

LoadedPlugin::~LoadedPlugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedPlugin::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

const TessParserOps* ParserOps() {
  // Static, so the plug-in is opened once and stays loaded until exit, which keeps the returned
  // table valid for every later call.
  static LoadedPlugin parser(TESS_TEST_PARSER);
  auto entry = reinterpret_cast<TessParserEntry>(parser.Symbol(TESS_PARSER_ENTRY));
  return entry != nullptr ? entry(TESS_PLUGIN_ABI) : nullptr;
}

void HostPicker(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
  HostPickerTyped(a, b, c, d, e, nullptr);
}

void HostPickerTyped(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                     const char* content_type) {
  const TessParserOps* ops = ParserOps();
  // A missing plug-in, or a negative check of `c`, picks nothing, so the caller's list stays
  // empty.
  if (ops == nullptr || ops->check(c) < 0) return;
  TestStrList selectors;
  ops->get_list(b, &selectors.view);
  if (content_type != nullptr)
    ops->pick_typed(a, c, &selectors.view, d, e, content_type);
  else
    ops->pick(a, c, &selectors.view, d, e);
}

void HostListFolder(const char* folder, TessStrList* record, TessStrList* files,
                    TessStrList* folders) {
  namespace fs = std::filesystem;
  // An empty record gives an empty filter, so only sub-folders are listed.
  std::string filter = record->count(record->impl) ? record->at(record->impl, 0) : "";
  std::vector<std::string> file_paths, folder_paths;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.is_directory()) {
      folder_paths.push_back(e.path().string());
      continue;
    }
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // A lowercased extension keeps its dot: "Photo.JPG" gives ".jpg", which matches "*.jpg:" in
    // the filter.
    if (!ext.empty() && filter.find("*" + ext + ":") != std::string::npos)
      file_paths.push_back(e.path().string());
  }
  std::sort(file_paths.begin(), file_paths.end());
  std::sort(folder_paths.begin(), folder_paths.end());
  for (const std::string& p : file_paths) files->append(files->impl, p.c_str());
  for (const std::string& p : folder_paths) folders->append(folders->impl, p.c_str());
}

}  // namespace tess_test
