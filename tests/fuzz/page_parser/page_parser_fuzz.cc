// Feeds arbitrary pages to the page parser's picker: the first line is the page's address,
// the rest its text. Every address picked must be non-empty, bounded, free of a fragment and
// of bytes that cannot stand raw in an address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessaryn_plugin.h"

extern "C" const TessParserOps* tess_parser_ops(int abi);

namespace {

struct Urls {
  std::vector<std::string> items;
  TessStrList view{this, Append, Count, At};
  static void Append(void* impl, const char* text) {
    if (text == nullptr) std::abort();
    static_cast<Urls*>(impl)->items.emplace_back(text);
  }
  static size_t Count(void* impl) { return static_cast<Urls*>(impl)->items.size(); }
  static const char* At(void* impl, size_t i) { return static_cast<Urls*>(impl)->items[i].c_str(); }
};

void Check(const std::string& url) {
  if (url.empty() || url.size() > 4096 || url.find('#') != std::string::npos) std::abort();
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TessParserOps* ops = [] {
    const TessParserOps* o = tess_parser_ops(TESS_PLUGIN_ABI);
    o->init(128);
    return o;
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t line = input.find('\n');
  std::string base = line == std::string::npos ? "http://h.test/a/b.html" : input.substr(0, line);
  std::string page = line == std::string::npos ? input : input.substr(line + 1);
  page = page.c_str();  // the engine hands over a zero-terminated text
  if (ops->check(reinterpret_cast<intptr_t>(base.c_str())) < 0) return 0;
  for (intptr_t set : {TESS_PICK_LINKS, TESS_PICK_PICTURES}) {
    Urls selectors, out;
    ops->get_list(set, &selectors.view);
    ops->pick(reinterpret_cast<intptr_t>(page.c_str()), 0, &selectors.view,
              reinterpret_cast<intptr_t>(&out.view), 0);
    ops->pick(reinterpret_cast<intptr_t>(page.c_str()), reinterpret_cast<intptr_t>(base.c_str()),
              &selectors.view, reinterpret_cast<intptr_t>(&out.view), 0);
    for (const std::string& url : out.items) Check(url);
  }
  return 0;
}
