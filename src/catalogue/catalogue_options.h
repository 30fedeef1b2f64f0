#pragma once
// The typed records that the views hand to the catalogue operations (search, sort, rename,
// export, report), with readers from the option strings "name=(value,...)" they are exchanged
// as and writers that refuse a record whose string would read back differently.
// Any thread; plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kSpecMaxPatterns = 64;

struct SearchSpec {
  bool recursive = false;
  std::optional<std::pair<int64_t, int64_t>> size;    // inclusive
  std::optional<std::pair<uint32_t, uint32_t>> time;  // first day's midnight to last day's last second
  // "*.ext" matches a file whose extension contains "ext"; any other pattern a name that
  // contains it.
  std::vector<std::string> tags;
  std::vector<std::string> dirs;  // folder and snap name patterns
  bool operator==(const SearchSpec&) const = default;
};

// Sort key: 1 name, 2 size, 3 type, 4 date; negative for the reversed order; 0 for none.
struct SortSpec {
  int32_t key = 0;
  bool operator==(const SortSpec&) const = default;
};

enum class RenameKind : uint8_t { kNone, kNumber, kType, kReplace, kDelete, kInsert };

struct RenameRule {
  RenameKind kind = RenameKind::kNone;
  int64_t start = 0;     // number: first counter value
  int32_t width = 0;     // number: digits
  int64_t position = 0;  // insert: byte position in the whole name
  std::string first;     // type: old extension; replace: old text; delete, insert: the text
  std::string second;    // type: new extension; replace: new text
  bool operator==(const RenameRule&) const = default;
};

struct ExportSpec {
  std::optional<std::pair<int64_t, int64_t>> size;
  std::optional<std::pair<uint32_t, uint32_t>> time;
  std::vector<std::string> tags;
  int32_t archive = 0;  // > 0: files grouped, this many to a numbered folder
  std::optional<std::string> user;
  std::optional<std::string> password;  // with user: the new catalogue is encrypted (state 2)
  std::optional<std::string> dir;       // root path template, "%s" = the node's full path
  std::optional<std::string> title;     // root name template, "%s" = the node's name
  // Set by callers that already hold the new root's path and name: dir and title are used as
  // they stand, so a "%s" inside a path or name is never filled again.
  bool filled = false;
  bool operator==(const ExportSpec&) const = default;
};

// Flag bits of a report.
constexpr uint32_t REPORT_DIR = 1u << 28;
constexpr uint32_t REPORT_LINE = 1u << 24;
constexpr uint32_t REPORT_FILE = 1u << 20;
constexpr uint32_t REPORT_SIZE = 1u << 16;
constexpr uint32_t REPORT_TIME = 1u << 12;
constexpr uint32_t REPORT_DIRPATH = 1u << 8;
constexpr uint32_t REPORT_FILEPATH = 1u << 4;

struct ReportSpec {
  uint32_t flags = 0;
  bool operator==(const ReportSpec&) const = default;
};

SearchSpec SearchSpec_Parse(const char* text);
SortSpec SortSpec_Parse(const char* text);
// Operands keep their case: the rules match names without regard to case and write the new
// text as typed.
RenameRule RenameRule_Parse(const char* text);
ExportSpec ExportSpec_Parse(const char* text);
ReportSpec ReportSpec_Parse(const char* text);

bool SearchSpec_Format(const SearchSpec& spec, std::string* out);
bool SortSpec_Format(const SortSpec& spec, std::string* out);
bool RenameRule_Format(const RenameRule& rule, std::string* out);
bool ExportSpec_Format(const ExportSpec& spec, std::string* out);
bool ReportSpec_Format(const ReportSpec& spec, std::string* out);
