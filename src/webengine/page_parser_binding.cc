/*
 * Binds the page parser plug-in once per process and routes every call into it through one
 * process-wide mutex. create makes the single qorParser held in a function-local static and loads
 * kParserLibrary, keeping the library only when its entry returns a table with all required slots
 * set. Parser_Picker and Parser_MatchLocked read that table under ParserLock, and unload clears it
 * under the same lock, so a call never runs against a table being torn down. ParserPageScope
 * publishes one page and its Content-Type in a shared static that the picker checks.
 */
#include "webengine/page_parser_binding.h"

#include <string>
#include <vector>

#include "netenginer/net_log.h"
#include "platform/os/plugin_library.h"
#include "webengine/engine_paths.h"
#include "webengine/plugin_lists.h"

namespace {

// True only when each required slot is non-null; pick_typed is not checked, so a library may lack
// it and the picker then falls back to pick.
bool AllBound(const TessParserOps& ops) {
  const void* const slots[] = {
      reinterpret_cast<const void*>(ops.init),    reinterpret_cast<const void*>(ops.exit),
      reinterpret_cast<const void*>(ops.check),   reinterpret_cast<const void*>(ops.info),
      reinterpret_cast<const void*>(ops.get_list), reinterpret_cast<const void*>(ops.pick),
      reinterpret_cast<const void*>(ops.op7),     reinterpret_cast<const void*>(ops.match),
      reinterpret_cast<const void*>(ops.op9),     reinterpret_cast<const void*>(ops.pick_a),
      reinterpret_cast<const void*>(ops.pick_b)};
  for (const void* slot : slots)
    if (slot == nullptr) return false;
  return true;
}

// The page whose Content-Type the picker passes on; guarded by the parser lock.
struct TypedPage {
  const char* text = nullptr;
  std::string content_type;
};

TypedPage& PageInScope() {
  static TypedPage page;
  return page;
}

std::unique_ptr<qorParser>& Binding() {
  static std::unique_ptr<qorParser> binding;
  return binding;
}

}  // namespace

std::mutex& ParserLock() {
  static std::mutex lock;
  return lock;
}

qorParser* qorParser::create() {
  std::unique_ptr<qorParser>& binding = Binding();
  if (!binding) {
    binding.reset(new qorParser);
    binding->load(kParserLibrary);
  }
  return binding.get();
}

qorParser* qorParser::instance() { return Binding().get(); }

qorParser::~qorParser() {
  unload();
  NETLOG(3, "~qorParser");
}

bool qorParser::load(const char* name) {
  NETLOG(2, "qorParser load");
  if (loaded()) return true;
  std::string path;
  if (!ResolveEnginePath(name, &path)) return false;
  std::string error;
  std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(path, &error);
  if (!library) {
    NETLOG(1, "qorParser: " << error);
    return false;
  }
  auto entry = reinterpret_cast<TessParserEntry>(library->Symbol(TESS_PARSER_ENTRY));
  const TessParserOps* ops = entry ? entry(TESS_PLUGIN_ABI) : nullptr;
  if (ops == nullptr || !AllBound(*ops)) {
    NETLOG(1, "qorParser: " << path << " lacks an operation");
    return false;
  }
  char info[256] = {};
  ops->info(info);
  ops->init(128);
  // ops_ is set under the lock, after init has run and library_ is held, so loaded() and the
  // picker see the table only once it is ready.
  library_ = std::move(library);
  std::lock_guard lock(ParserLock());
  ops_ = ops;
  return true;
}

void qorParser::unload() {
  NETLOG(2, "qorParser unload");
  if (!loaded()) return;
  {
    std::lock_guard lock(ParserLock());
    // exit runs under the lock, so no picker or match call is in flight, and the library is
    // released only after ops_ is null.
    ops_->exit();
    ops_ = nullptr;
  }
  library_.reset();
}

ParserPageScope::ParserPageScope(const char* page, const char* content_type) {
  std::lock_guard lock(ParserLock());
  PageInScope() = TypedPage{page, content_type ? content_type : ""};
}

ParserPageScope::~ParserPageScope() {
  std::lock_guard lock(ParserLock());
  PageInScope() = TypedPage{};
}

void Parser_Picker(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
  qorParser* parser = qorParser::instance();
  std::lock_guard lock(ParserLock());
  const TessParserOps* ops = parser ? parser->ops() : nullptr;
  if (ops == nullptr) return;
  // A negative check of c logs and returns before any list is filled or any pick made.
  if (ops->check(c) < 0) {
    NETLOG(0, "Error occur in Parser_Picker");
    return;
  }
  // The list lives only for this call: get_list appends the strings for b and the pick reads them
  // through the same view.
  PluginStrList list;
  ops->get_list(b, list.view());
  const TypedPage& page = PageInScope();
  // pick_typed is used only when bound, a page is in scope, a is that very page pointer (compared
  // by address, not by text) and its Content-Type is non-empty; a scope made with a null
  // content_type stores an empty string and so takes plain pick.
  if (ops->pick_typed != nullptr && page.text != nullptr &&
      reinterpret_cast<const char*>(a) == page.text && !page.content_type.empty())
    ops->pick_typed(a, c, list.view(), d, e, page.content_type.c_str());
  else
    ops->pick(a, c, list.view(), d, e);
}

int Parser_MatchLocked(const TessPatternSet* set, const char* url) {
  qorParser* parser = qorParser::instance();
  std::lock_guard lock(ParserLock());
  const TessParserOps* ops = parser ? parser->ops() : nullptr;
  // -1 when no parser has been made or none is loaded.
  return ops ? ops->match(set, url) : -1;
}
