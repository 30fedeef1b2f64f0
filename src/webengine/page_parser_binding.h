#pragma once
// The page parser plug-in as the engine sees it: loaded once per process from the program
// folder, its eleven operations bound by slot, every call into it made under one lock, because
// job threads, the loop thread and the site modules all call it.
//
// Threads: create, load and unload on the user-interface thread while no search runs; the
// picker and the matcher from any thread.
#include <cstdint>
#include <memory>
#include <mutex>

#include "tessaryn_plugin.h"

#include "platform/os/plugin_library.h"

// The file name of the parser plug-in in the program folder.
inline constexpr char kParserLibrary[] = "Parser.so";

class qorParser {
 public:
  // The process-wide binding, made and loaded with kParserLibrary on the first call.
  static qorParser* create();
  // The binding once made, else null.
  static qorParser* instance();

  virtual ~qorParser();
  // Loads the library under the program folder and binds it; true when it is (or already was)
  // loaded. A library that lacks any operation is unloaded again and counts as missing.
  virtual bool load(const char* name);
  virtual void unload();

  bool loaded() const { return ops_ != nullptr; }
  // The bound operations, null while nothing is loaded. Call them under ParserLock().
  const TessParserOps* ops() const { return ops_; }

 private:
  std::unique_ptr<PluginLibrary> library_;
  const TessParserOps* ops_ = nullptr;
};

// The lock that serialises every call into the parser. It exists whether or not a library is
// loaded, so the services that take it never depend on a load having happened.
std::mutex& ParserLock();

// While it lives, the picker reads the page text `page` (when a site module hands that text back)
// with the charset its response's Content-Type header value `content_type` names. The search
// loop parses one page at a time; a scope made while another lives replaces it.
class ParserPageScope {
 public:
  ParserPageScope(const char* page, const char* content_type);
  ~ParserPageScope();
  ParserPageScope(const ParserPageScope&) = delete;
  ParserPageScope& operator=(const ParserPageScope&) = delete;
};

// The picker a site module receives first: under the lock, when the parser accepts c, fills a
// list from b and picks with it (a, c, list, d, e), with the Content-Type of a page in scope.
// Does nothing without a parser.
void Parser_Picker(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);

// The parser's URL match under the lock: the index of the first matching pattern, negative when
// none matches or no parser is loaded.
int Parser_MatchLocked(const TessPatternSet* set, const char* url);
