#pragma once
// Entry files: the user's saved task entries in the history folder, one file per entry, named
// "<letter>-<10 digits of the time>-<8 digits of a hash of the entry>.cmm". Kinds 0, 4 and 5
// hold the entry text, kind 1 the entry text, "<>" and the forum page's HTML entry, kind 2 the
// URL-rule block; a login-site entry (kind 3) is never saved, so no login reaches the disk.
// Every entry file is stored in the Windows text form (platform/os/text_file.h).
//
// The rule block is big-endian: two magic words, the mode, then in mode 0 the range count,
// the magic file length and the four range arrays (each five little-endian words), then the
// 312-byte pattern; 412 bytes in mode 0, 324 in mode 1.
//
// Threads: plain functions; the user-interface thread in practice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webengine/task_record.h"

constexpr size_t kEntryNameBytes = 64;
constexpr uint32_t kRuleFileMagic1 = 0x7F834ECA;
constexpr uint32_t kRuleFileMagic2 = 0x879AB489;
constexpr size_t kRuleBlockBytesPattern = 412;
constexpr size_t kRuleBlockBytesList = 324;
constexpr size_t kRuleFileReadBytes = 32768;  // the most of a rule file that is read

// Writes the entry-file name of an entry into `buffer` (kEntryNameBytes) and returns it; null
// for kind 3 and for a number that is no kind.
const char* EntryFileName(int kind, const char* text, char* buffer);

// The rule block of `rule` as stored before the text-form translation.
std::string EncodeUrlRuleBlock(const UrlRule& rule);

// Reads a rule block. The rule is first zeroed with mode 0 and magic file length -1; false
// when the magic words differ or the block ends before the fields its mode needs (the rule then
// keeps what was read). Ranges are taken as stored; the batch generator refuses bad ones.
bool DecodeUrlRuleBlock(std::string_view block, UrlRule* rule);

// The contents of an entry file, before the text-form translation: `block` is the rule (kind
// 2) or a forum block whose HTML entry starts at offset 92 (kind 1). False for kind 3, for a
// number that is no kind, and for kinds 1 and 2 without a block.
bool EntryFileContents(int kind, const char* text, const TaskPayload* block, std::string* out);

// Reads a rule file (the kind-2 entry file at `path`) into `rule`. False when the file cannot
// be read, is empty, its block does not decode, or a list-file rule's pattern does not begin
// with "file://". A list-file path written as "*" and a name lies in the history folder.
bool ReadUrlRuleFile(const std::string& path, UrlRule* rule);
