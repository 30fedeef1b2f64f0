// Feeds arbitrary bytes to the rule-file reader as a stored entry file. A block that reads must
// write back to the same rule, and a pattern rule must expand without harm.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../scratch_folder.h"
#include "platform/os/text_file.h"
#include "webengine/batch_generator.h"
#include "webengine/entry_file.h"

namespace {

const std::string& Folder() { return fuzz::ScratchFolder("entry-file-fuzz", {"r.cmm"}); }

int Accept(void* context, const char* address) {
  if (std::strlen(address) > 4 * kRulePatternBytes) std::abort();
  ++*static_cast<int*>(context);
  return 1;
}

bool SameStoredFields(const UrlRule& a, const UrlRule& b) {
  return a.mode == b.mode && a.count == b.count && a.magic_length == b.magic_length &&
         std::memcmp(a.width, b.width, sizeof a.width) == 0 && std::memcmp(a.start, b.start, sizeof a.start) == 0 &&
         std::memcmp(a.end, b.end, sizeof a.end) == 0 && std::memcmp(a.flags, b.flags, sizeof a.flags) == 0 &&
         std::strcmp(a.pattern, b.pattern) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/r.cmm";
  fuzz::WriteInput(path, data, size);
  UrlRule rule;
  if (!ReadUrlRuleFile(path, &rule)) return 0;

  UrlRule again;
  const std::string stored = TextModeEncode(EncodeUrlRuleBlock(rule));
  if (!DecodeUrlRuleBlock(TextModeDecode(stored), &again) || !SameStoredFields(rule, again)) std::abort();

  if (rule.mode == kRuleModePattern) {
    ResetBatchRule(&rule);
    int made = 0;
    for (int i = 0; i < 64 && ExpandBatch(&rule, &made, Accept) == 0; ++i) {
    }
  }
  return 0;
}
