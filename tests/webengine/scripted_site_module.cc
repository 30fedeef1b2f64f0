// A site module whose every answer a test can foresee. Its certificate names the login page in
// <Login URL="..."/>; a login is asked for whenever the task has a user. A page's downloads are
// its lines that begin with "d ", each followed by an address. A channel's start tells the engine
// the length of the site's page for a file that is gone (kGoneLength). A job whose options begin
// with the letter 'C' makes the module drop the engine's queued search jobs when it ends.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tessaryn_plugin.h"

namespace {

constexpr int32_t kGoneLength = 4321;
constexpr size_t kMagicOffset = 84;

std::string login_url;

// The certificate is UTF-16; its login address is plain ASCII, so its zero bytes are dropped.
void Init(const char* certificate_path) {
  std::ifstream in(certificate_path, std::ios::binary);
  std::string text;
  for (char c : std::string(std::istreambuf_iterator<char>(in), {}))
    if (c != '\0') text += c;
  const std::string key = "<Login URL=\"";
  const size_t at = text.find(key);
  const size_t end = at == std::string::npos ? at : text.find('"', at + key.size());
  login_url = end == std::string::npos ? "" : text.substr(at + key.size(), end - at - key.size());
}

void SetHost(TessPickerFn, TessParserCallFn, TessSwapStoresFn, TessSwapStoresFn,
             TessLinkCallbackFn, void*, const TessHostTable*) {}

void SetCaches(void*, void*, void*, void*, uint8_t) {}

void ParsePage(const char*, const char* text, uint32_t, int, TessStrList*, uint32_t*,
               TessStrList*, uint32_t*, TessStrList*, uint32_t*, TessStrList* downloads,
               uint32_t, TessSearchCounters*) {
  for (const char* line = text; line != nullptr && *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    if (length > 2 && line[0] == 'd' && line[1] == ' ')
      downloads->append(downloads->impl, std::string(line + 2, length - 2).c_str());
    line = end != nullptr ? end + 1 : nullptr;
  }
}

int LoginRequest(const char* user, const char*, TessStrList* out, uint32_t*) {
  if (user == nullptr || *user == '\0' || login_url.empty()) return 0;
  out->append(out->impl, login_url.c_str());
  out->append(out->impl, "user=scripted");
  return 1;
}

int NeedLogin(const char*, const char*) { return 1; }

void Reserved() {}

void StartUrl(void*, const char*, int, void* payload, uint32_t*) {
  std::memcpy(static_cast<char*>(payload) + kMagicOffset, &kGoneLength, sizeof kGoneLength);
}

int JobStatus(void*, int, const TessJobStatus* status) {
  const auto* options = static_cast<const char*>(status->options);
  return options != nullptr && options[0] == 'C' ? 0 : 1;
}

const TessSiteOps kOps = {Init,       SetHost,   SetCaches, ParsePage, LoginRequest,
                          NeedLogin,  Reserved,  Reserved,  StartUrl,  JobStatus};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessSiteOps* tess_site_ops(int abi) {
  return abi == TESS_PLUGIN_ABI ? &kOps : nullptr;
}
