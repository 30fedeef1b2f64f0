#include "webengine/entry_file.h"

#include <cstdio>
#include <cstring>

#include "netenginer/byte_stream.h"
#include "netenginer/time_names.h"
#include "platform/os/app_folders.h"
#include "platform/os/shell_utils.h"
#include "platform/os/text_file.h"

namespace {

constexpr std::string_view kListPrefix = "file://";
// The bytes from the forum text's offset to the payload's end. strnlen never looks past them, so
// HTML without a terminator is cut at the payload's end.
constexpr size_t kForumRoom = kPayloadBytes - kPayloadTextOffset;

// The array arrives as an untyped pointer, so it goes through a local copy. Each word is written
// with the extra argument 1, which the block's other words do not get, and ReadWords reads them
// back the same way.
void WriteWords(ByteStream* s, const void* words) {
  uint32_t v[kRuleRanges];
  std::memcpy(v, words, sizeof v);
  for (uint32_t w : v) ByteStream_WriteU32(s, w, 1);
}

void ReadWords(ByteStream* s, void* words) {
  uint32_t v[kRuleRanges];
  for (uint32_t& w : v) w = ByteStream_ReadU32(s, 1);
  std::memcpy(words, v, sizeof v);
}

// A list-file path written as "*" and a name names a file of the history folder.
void ExpandHistoryListPath(UrlRule* rule) {
  const char* path = rule->pattern + kListPrefix.size();
  if (*path != '*') return;
  std::string name(path + 1);
  for (char& c : name)
    if (c == '\\') c = '/';
  size_t skip = name.find_first_not_of('/');
  std::string full = std::string(kListPrefix) + PathJoin(HistoryFolder().c_str(), skip == std::string::npos ? "" : name.c_str() + skip);
  // A result that does not fit with its terminator leaves the pattern as it was.
  if (full.size() < sizeof rule->pattern) std::memcpy(rule->pattern, full.c_str(), full.size() + 1);
}

}  // namespace

const char* EntryFileName(int kind, const char* text, char* buffer) {
  const char letter = TaskKindLetter(kind);
  // The buffer must hold kEntryNameBytes. A kind without a letter gets no name either.
  if (!buffer || !letter || kind == TASKKIND_LOGIN) return nullptr;
  buffer[0] = letter;
  buffer[1] = '-';
  char* end = UniqueTimeHashName(text ? text : "", buffer + 2);
  // Five bytes: the suffix and its terminator.
  std::memcpy(end, ".cmm", 5);
  return buffer;
}

std::string EncodeUrlRuleBlock(const UrlRule& rule) {
  // Sized for the larger, pattern-mode block. A list-mode block writes only the magic words, the
  // mode and the pattern, and the returned string holds just the bytes written.
  uint8_t block[kRuleBlockBytesPattern] = {};
  ByteStream s;
  ByteStream_Init(&s, block, sizeof block);
  ByteStream_WriteU32(&s, kRuleFileMagic1);
  ByteStream_WriteU32(&s, kRuleFileMagic2);
  ByteStream_WriteU32(&s, rule.mode);
  if (rule.mode == kRuleModePattern) {
    ByteStream_WriteU32(&s, rule.count);
    ByteStream_WriteU32(&s, static_cast<uint32_t>(rule.magic_length));
    WriteWords(&s, rule.width);
    WriteWords(&s, rule.start);
    WriteWords(&s, rule.end);
    WriteWords(&s, rule.flags);
  }
  char pattern[kRulePatternBytes] = {};
  // At most one byte short of the field, so the stored pattern always ends in a zero byte, even
  // when rule.pattern has none.
  std::memcpy(pattern, rule.pattern, strnlen(rule.pattern, sizeof pattern - 1));
  ByteStream_WriteBytes(&s, pattern, sizeof pattern);
  return std::string(reinterpret_cast<const char*>(block), static_cast<size_t>(s.cur - s.start));
}

bool DecodeUrlRuleBlock(std::string_view block, UrlRule* rule) {
  if (!rule) return false;
  std::memset(rule, 0, sizeof *rule);
  rule->mode = kRuleModePattern;
  rule->magic_length = -1;
  ByteStream s;
  // The stream is only read from here, so dropping const does not change the view's bytes.
  ByteStream_Init(&s, const_cast<char*>(block.data()), block.size());
  try {
    if (ByteStream_ReadU32(&s) != kRuleFileMagic1 || ByteStream_ReadU32(&s) != kRuleFileMagic2)
      return false;
    const uint32_t mode = ByteStream_ReadU32(&s);
    if (mode == kRuleModePattern) {
      rule->count = ByteStream_ReadU32(&s);
      rule->magic_length = static_cast<int32_t>(ByteStream_ReadU32(&s));
      ReadWords(&s, rule->width);
      ReadWords(&s, rule->start);
      ReadWords(&s, rule->end);
      ReadWords(&s, rule->flags);
    }
    // The mode is stored only after its fields were read; until then the rule keeps the
    // pattern-mode default. Any mode other than pattern mode skips the range fields and is kept as
    // read.
    rule->mode = mode;
    ByteStream_ReadBytes(&s, rule->pattern, sizeof rule->pattern);
  } catch (const ByteStreamError&) {
    rule->pattern[0] = '\0';
    return false;
  }
  // Terminates a stored pattern that filled the whole field.
  rule->pattern[sizeof rule->pattern - 1] = '\0';
  return true;
}

bool EntryFileContents(int kind, const char* text, const TaskPayload* block, std::string* out) {
  if (!out || !TaskKindLetter(kind) || kind == TASKKIND_LOGIN) return false;
  const std::string entry = text ? text : "";
  switch (kind) {
    case TASKKIND_FORUM: {
      if (!block) return false;
      const char* html = reinterpret_cast<const char*>(block->bytes + kPayloadTextOffset);
      *out = entry + "<>" + std::string(html, strnlen(html, kForumRoom));
      return true;
    }
    case TASKKIND_RULE:
      if (!block) return false;
      *out = EncodeUrlRuleBlock(block->rule);
      return true;
    default:
      *out = entry;
      return true;
  }
}

bool ReadUrlRuleFile(const std::string& path, UrlRule* rule) {
  std::string block;
  if (!rule || !ReadTextModeFile(path, kRuleFileReadBytes, &block) || block.empty()) return false;
  if (!DecodeUrlRuleBlock(block, rule)) return false;
  // Modes other than list mode succeed here without any check of their pattern.
  if (rule->mode != kRuleModeList) return true;
  if (std::strncmp(rule->pattern, kListPrefix.data(), kListPrefix.size()) != 0) return false;
  ExpandHistoryListPath(rule);
  return true;
}
