/*
 * Converts the catalogue's typed records to and from option strings made of "name=(value,...)"
 * items. Each reader fetches the values of its keys through GetOption, copies them into owned
 * strings and turns them into numbers, date ranges or pattern lists; an absent key keeps the
 * record's default. Each writer builds the text with Writer and hands it back only when parsing it
 * again gives a record equal to the input, so a record the text cannot carry is refused rather
 * than changed.
 */
#include "catalogue/catalogue_options.h"

#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue_date.h"
#include "catalogue/catalogue_tree.h"
#include "netenginer/option_string.h"

namespace {

// Values of one option, copied out of GetOption's per-thread result; empty when absent.
std::optional<std::vector<std::string>> Values(const char* text, const char* name, int max) {
  std::vector<const char*> slots(static_cast<size_t>(max));
  // count goes in as the capacity of slots and comes back as the number of values GetOption
  // filled, so at most max values are copied.
  int count = max;
  if (!GetOption(text, name, slots.data(), &count)) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(slots[static_cast<size_t>(i)]);
  return out;
}

// The report keys in the order the views write them, with their flag bits.
constexpr std::pair<const char*, uint32_t> kReportKeys[] = {
    {"dir", REPORT_DIR},   {"line", REPORT_LINE}, {"file", REPORT_FILE},         {"size", REPORT_SIZE},
    {"time", REPORT_TIME}, {"dirpath", REPORT_DIRPATH}, {"filepath", REPORT_FILEPATH}};

// Base-10 parse of the leading digits; text with no number reads as 0, and trailing characters are
// ignored.
int64_t Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// One value gives a single-point range: "size=(100)" reads as (100, 100). A key with no values
// reads as absent.
std::optional<std::pair<int64_t, int64_t>> SizeRange(const char* text) {
  auto v = Values(text, "size", 2);
  if (!v || v->empty()) return std::nullopt;
  int64_t min = Number((*v)[0]);
  return std::make_pair(min, v->size() > 1 ? Number((*v)[1]) : min);
}

std::optional<std::pair<uint32_t, uint32_t>> TimeRange(const char* text) {
  auto v = Values(text, "time", 2);
  if (!v || v->empty()) return std::nullopt;
  // With one date, the range runs from that day's start to its last second, because the end falls
  // back to from before LastSecondOfDay is applied.
  uint32_t from = ParseDate((*v)[0].c_str(), nullptr);
  // The end date takes in its whole day.
  return std::make_pair(from, LastSecondOfDay(v->size() > 1 ? ParseDate((*v)[1].c_str(), nullptr) : from));
}

std::vector<std::string> Patterns(const char* text, const char* name) {
  // Reads at most kSpecMaxPatterns values; an absent key gives an empty list, the same as writing
  // none.
  auto v = Values(text, name, static_cast<int>(kSpecMaxPatterns));
  return v ? *v : std::vector<std::string>{};
}

std::optional<std::string> Text(const char* text, const char* name) {
  // Called with no slot array, GetOption gives back a single text for the key, or null when the
  // key is absent.
  const char* v = GetOption(text, name, nullptr, nullptr);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Builds option strings; any value holding a character of the item syntax fails the whole
// string.
class Writer {
 public:
  // Items are appended with nothing between them, e.g. "tag=(a,b)dir=(x)". A value holding '(',
  // ')' or ',' is still appended, but it clears ok_ and makes Finish fail.
  void Add(const char* name, const std::vector<std::string>& values) {
    out_ += name;
    out_ += "=(";
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].find_first_of("(),") != std::string::npos) ok_ = false;
      if (i) out_ += ',';
      out_ += values[i];
    }
    out_ += ')';
  }
  void Add(const char* name, const std::string& value) { Add(name, std::vector<std::string>{value}); }
  void Add(const char* name, int64_t value) { Add(name, std::to_string(value)); }
  template <typename T>
  void AddRange(const char* name, const std::optional<std::pair<T, T>>& range) {
    // An absent range writes nothing, which parses back as absent.
    if (range) Add(name, {std::to_string(range->first), std::to_string(range->second)});
  }
  void AddDates(const std::optional<std::pair<uint32_t, uint32_t>>& range) {
    // Only the first ten characters of each formatted time are written. The reader turns the end
    // back into its day's last second, so a range whose end is not already a last second cannot
    // pass Finish.
    if (range) Add("time", {Date(range->first), Date(range->second)});
  }
  // True when the text was built and reads back as `spec`.
  template <typename Spec, typename Parse>
  bool Finish(const Spec& spec, Parse parse, std::string* out) {
    // On failure *out is left as it was.
    if (!ok_ || !(parse(out_.c_str()) == spec)) return false;
    *out = out_;
    return true;
  }

 private:
  static std::string Date(uint32_t t) { return std::string(FormatUnixTime(t), 10); }
  std::string out_;
  bool ok_ = true;
};

}  // namespace

SearchSpec SearchSpec_Parse(const char* text) {
  SearchSpec spec;
  if (!text) return spec;
  // Any nonzero number turns recursive on; an empty value list leaves it false.
  if (auto r = Values(text, "recursive", 1); r && !r->empty()) spec.recursive = Number((*r)[0]) != 0;
  spec.size = SizeRange(text);
  spec.time = TimeRange(text);
  spec.tags = Patterns(text, "tag");
  spec.dirs = Patterns(text, "dir");
  return spec;
}

SortSpec SortSpec_Parse(const char* text) {
  SortSpec spec;
  if (!text) return spec;
  const char* names[] = {"name", "size", "type", "date"};
  for (int i = 0; i < 4; ++i) {
    if (const char* v = GetOption(text, names[i], nullptr, nullptr)) {
      // Each key present sets key to its value times its position in names, and a later key
      // overrides an earlier one: "date=(-1)" gives -4 and "size=(1)" gives 2.
      spec.key = static_cast<int32_t>(std::strtol(v, nullptr, 10) * (i + 1));
    }
  }
  return spec;
}

RenameRule RenameRule_Parse(const char* text) {
  RenameRule rule;
  if (!text) return rule;
  // Each key found starts the rule again from defaults, so when several are present the last one
  // checked wins, with insert over delete over replace over type over number. Values not given
  // default to 0 or "".
  if (auto v = Values(text, "number", 2)) {
    rule = RenameRule{};
    rule.kind = RenameKind::kNumber;
    rule.start = v->size() > 0 ? Number((*v)[0]) : 0;
    rule.width = v->size() > 1 ? static_cast<int32_t>(Number((*v)[1])) : 0;
  }
  if (auto v = Values(text, "type", 2)) {
    rule = RenameRule{};
    rule.kind = RenameKind::kType;
    rule.first = v->size() > 0 ? (*v)[0] : "";
    rule.second = v->size() > 1 ? (*v)[1] : "";
  }
  if (auto v = Values(text, "replace", 2)) {
    rule = RenameRule{};
    rule.kind = RenameKind::kReplace;
    rule.first = v->size() > 0 ? (*v)[0] : "";
    rule.second = v->size() > 1 ? (*v)[1] : "";
  }
  if (auto v = Values(text, "delete", 1)) {
    rule = RenameRule{};
    rule.kind = RenameKind::kDelete;
    rule.first = v->empty() ? "" : (*v)[0];
  }
  if (auto v = Values(text, "insert", 2)) {
    rule = RenameRule{};
    rule.kind = RenameKind::kInsert;
    rule.position = v->size() > 0 ? Number((*v)[0]) : 0;
    rule.first = v->size() > 1 ? (*v)[1] : "";
  }
  return rule;
}

ExportSpec ExportSpec_Parse(const char* text) {
  ExportSpec spec;
  if (!text) return spec;
  spec.size = SizeRange(text);
  spec.time = TimeRange(text);
  spec.tags = Patterns(text, "tag");
  // Non-numeric archive text reads as 0, meaning no grouping.
  if (auto v = Text(text, "archive")) spec.archive = static_cast<int32_t>(Number(*v));
  spec.user = Text(text, "usr");
  // A password is read only when a user is present.
  if (spec.user) spec.password = Text(text, "pwd");
  spec.dir = Text(text, "dir");
  spec.title = Text(text, "title");
  return spec;
}

ReportSpec ReportSpec_Parse(const char* text) {
  ReportSpec spec;
  if (!text) return spec;
  for (const auto& [name, bit] : kReportKeys) {
    const char* v = GetOption(text, name, nullptr, nullptr);
    // A bit is set only when its value is exactly 1; any other number leaves it clear.
    if (v && std::strtol(v, nullptr, 10) == 1) spec.flags |= bit;
  }
  return spec;
}

bool SearchSpec_Format(const SearchSpec& spec, std::string* out) {
  Writer w;
  if (!spec.tags.empty()) w.Add("tag", spec.tags);
  if (!spec.dirs.empty()) w.Add("dir", spec.dirs);
  w.AddRange("size", spec.size);
  w.AddDates(spec.time);
  // recursive is written even when false, so every formatted search string holds at least this
  // item.
  w.Add("recursive", spec.recursive ? 1 : 0);
  // Every field of SearchSpec is covered by a key, so the check fails only on forbidden
  // characters, more patterns than the reader takes, or a time range that does not read back the
  // same.
  return w.Finish(spec, SearchSpec_Parse, out);
}

bool SortSpec_Format(const SortSpec& spec, std::string* out) {
  const char* names[] = {"name", "size", "type", "date"};
  int32_t index = spec.key < 0 ? -spec.key : spec.key;
  // Key 0 and anything beyond ±4 cannot be written; every key of ±1 to ±4 round-trips, e.g. -3
  // becomes "type=(-1)".
  if (index < 1 || index > 4) return false;
  Writer w;
  w.Add(names[index - 1], spec.key < 0 ? "-1" : "+1");
  return w.Finish(spec, SortSpec_Parse, out);
}

bool RenameRule_Format(const RenameRule& rule, std::string* out) {
  Writer w;
  switch (rule.kind) {
    // A rule of kind kNone has no key to write, so it is refused at once.
    case RenameKind::kNone: return false;
    case RenameKind::kNumber: w.Add("number", {std::to_string(rule.start), std::to_string(rule.width)}); break;
    case RenameKind::kType: w.Add("type", {rule.first, rule.second}); break;
    case RenameKind::kReplace: w.Add("replace", {rule.first, rule.second}); break;
    case RenameKind::kDelete: w.Add("delete", rule.first); break;
    case RenameKind::kInsert: w.Add("insert", {std::to_string(rule.position), rule.first}); break;
  }
  // A rule whose unused fields hold values, such as a width on a replace rule, fails the check,
  // since the reader leaves them at their defaults.
  return w.Finish(rule, RenameRule_Parse, out);
}

bool ExportSpec_Format(const ExportSpec& spec, std::string* out) {
  Writer w;
  w.AddRange("size", spec.size);
  w.AddDates(spec.time);
  if (!spec.tags.empty()) w.Add("tag", spec.tags);
  if (spec.archive) w.Add("archive", static_cast<int64_t>(spec.archive));
  if (spec.user) w.Add("usr", *spec.user);
  // A password without a user is written but not read back, so such a spec fails the check; so
  // does one with filled set, since no key carries that flag.
  if (spec.password) w.Add("pwd", *spec.password);
  if (spec.dir) w.Add("dir", *spec.dir);
  if (spec.title) w.Add("title", *spec.title);
  return w.Finish(spec, ExportSpec_Parse, out);
}

bool ReportSpec_Format(const ReportSpec& spec, std::string* out) {
  Writer w;
  // Every key is written, as 1 when its bit is set and 0 otherwise; flags with bits outside
  // kReportKeys cannot read back equal.
  for (const auto& [name, bit] : kReportKeys) w.Add(name, (spec.flags & bit) ? 1 : 0);
  return w.Finish(spec, ReportSpec_Parse, out);
}
