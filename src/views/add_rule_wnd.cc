/*
 * The rule dialog, built on CAddWebWnd. Up to kRuleRanges range rows are found by composed names
 * such as "selectype2", "edit21" and "check12". OnSelectType turns a row's two edits into number
 * or single-letter fields. OnVerify rebuilds rule_ from the pattern and the rows, asks for a
 * preview, and locks the controls. OnEntryLoaded runs the other way, writing rule_ back into the
 * rows after a saved rule or a list file is read. Accept and SaveEntry hand over rule_ as it was
 * last verified or loaded.
 */
#include "views/add_rule_wnd.h"

#include <charconv>
#include <cstring>
#include <string>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/rich_edit.h"
#include "views/file_filter.h"
#include "webengine/engine_codes.h"
#include "webengine/task_registry.h"

using namespace DuiLib;

namespace {

// Type selections 0..7 are numeric, 8 is lowercase letters and anything above is uppercase; no
// selection (-1) also falls on the numeric side.
constexpr int kLastNumberType = 7;
constexpr int kLowerLetterType = 8;
constexpr char kListPrefix[] = "file://";
constexpr char kLowerLetters[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Example: RangeName("edit", 2, 1) is "edit21" and RangeName("selectype", 3) is "selectype3".
std::string RangeName(const char* stem, int k, int i = -1) {
  std::string name = stem + std::to_string(k);
  if (i >= 0) name += std::to_string(i);
  return name;
}

std::string Placeholder(int k) { return "(" + std::to_string(k) + "*)"; }

// A decimal text as a 32-bit number; false for anything else, an overflow included.
bool ParseInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  // from_chars takes a leading '-' but no '+' or spaces. "12a" fails the end check, and
  // "99999999999" fails with an out-of-range error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

CAddRuleWnd::CAddRuleWnd(HWND parent, const RECT& rc)
    : CAddWebWnd(parent, rc, {TASKKIND_RULE, TASKKIND_RULE, "AddRuleDlg", "layout\\addbatch.xml", 10, "ShortWeb"}) {
  // -1 marks the rule as having no magic length; OnEntryLoaded unticks "checkmagic" for it.
  rule_.rule.magic_length = -1;
}

void CAddRuleWnd::InitControls() {
  OnNotify("verify", "click", [this](TNotifyUI&) { OnVerify(); });
  for (int k = 1; k <= kRuleRanges; ++k)
    OnNotify(RangeName("selectype", k), "itemselect", [this, k](TNotifyUI&) { OnSelectType(k); });
  OnNotify("loaduri", "click", [this](TNotifyUI&) { OnLoadUri(); });
  if (auto* magic = dynamic_cast<CEditUI*>(Find("magic"))) magic->SetNumberOnly(true);
}

const char* CAddRuleWnd::GetDefaultButtonName() const {
  CControlUI* ok = Find("OK");
  return ok && ok->IsEnabled() ? "OK" : "verify";
}

void CAddRuleWnd::OnSelectType(int k) {
  auto* combo = dynamic_cast<CComboUI*>(Find(RangeName("selectype", k).c_str()));
  if (!combo) return;
  int type = combo->GetCurSel();
  for (int i = 1; i <= 2; ++i) {
    auto* edit = dynamic_cast<CEditUI*>(Find(RangeName("edit", k, i).c_str()));
    if (!edit) continue;
    // Changing the type resets both edits to defaults: numbers get up to 12 characters starting at
    // "0".."1", letters get one character starting at "a".."b" or "A".."B".
    if (type <= kLastNumberType) {
      edit->SetLowerCase(false);
      edit->SetUpperCase(false);
      edit->SetCharFilter("");
      edit->SetNumberOnly(true);
      edit->SetMaxChar(12);
      edit->SetText(i == 1 ? "0" : "1");
    } else {
      bool lower = type == kLowerLetterType;
      edit->SetNumberOnly(false);
      if (lower) edit->SetLowerCase(true);
      else edit->SetUpperCase(true);
      edit->SetCharFilter(lower ? kLowerLetters : kUpperLetters);
      edit->SetMaxChar(1);
      edit->SetText(i == 1 ? (lower ? "a" : "A") : (lower ? "b" : "B"));
    }
  }
}

bool CAddRuleWnd::ReadRange(int k) {
  UrlRule& r = rule_.rule;
  auto* used = dynamic_cast<CCheckBoxUI*>(Find(RangeName("check", k, 1).c_str()));
  // The row's first check box must be ticked, or the range is refused.
  if (!used || !used->GetCheck()) return Refuse(RangeName("check", k, 1).c_str(), "ErrorWeb3");
  auto* combo = dynamic_cast<CComboUI*>(Find(RangeName("selectype", k).c_str()));
  if (!combo || combo->GetCurSel() < 0) return Refuse(RangeName("selectype", k).c_str(), "ErrorWeb4");
  int32_t values[2];
  for (int i = 1; i <= 2; ++i) {
    std::string name = RangeName("edit", k, i);
    auto* edit = dynamic_cast<CEditUI*>(Find(name.c_str()));
    std::string text = edit ? edit->GetText() : std::string();
    if (text.empty()) return Refuse(name.c_str(), "ErrorWeb5");
    // A max length of 1, set by OnSelectType for letter types, makes the value the letter's byte:
    // "a" is stored as 97.
    if (edit->GetMaxChar() == 1) values[i - 1] = static_cast<unsigned char>(text[0]);
    else if (!ParseInt32(text, &values[i - 1])) return Refuse(name.c_str(), "ErrorWeb5");
  }
  auto* option = dynamic_cast<CCheckBoxUI*>(Find(RangeName("check", k, 2).c_str()));
  // The rule is written only after both edits pass, so a refused row leaves its slot as zeroed by
  // OnVerify. Because rows are read in order, count ends equal to the last row read, which is the
  // number of stars.
  r.count = uint32_t(k);
  // The type selection itself is stored here; OnEntryLoaded selects it again from this field.
  r.width[k - 1] = uint32_t(combo->GetCurSel());
  r.start[k - 1] = values[0];
  r.end[k - 1] = values[1];
  r.flags[k - 1] = option && option->GetCheck() ? 1 : 0;
  return true;
}

bool CAddRuleWnd::OnVerify() {
  // Zeroing the whole payload drops the ranges of any earlier verify, so a refused verify leaves
  // no stale rows behind.
  std::memset(&rule_, 0, sizeof rule_);
  UrlRule& r = rule_.rule;
  r.mode = kRuleModePattern;
  r.magic_length = -1;
  // GetControlTextMin needs more than 10 bytes, so the entry must be at least 11.
  if (!GetControlTextMin("webentry", 10)) return Refuse("webentry", "ShortWeb");
  if (!TakeControlText("webentry", 10, r.pattern)) return Refuse("webentry", "LongWeb");
  std::string pattern = r.pattern;
  if (pattern.starts_with(kListPrefix)) {
    r.mode = kRuleModeList;
  } else {
    size_t stars = 0;
    for (char c : pattern) stars += c == '*';
    // Every '*' is counted, not only those in placeholders. Example: "a(1*)b*" counts 2 and then
    // needs "(2*)", so it is refused with ErrorWeb2 naming "(2*)".
    if (stars == 0 || stars > size_t(kRuleRanges)) return Refuse("webentry", "ErrorWeb1");
    size_t from = 0;
    for (int k = 1; k <= int(stars); ++k) {
      size_t at = pattern.find(Placeholder(k), from);
      if (at == std::string::npos) {
        const char* format = GetGplText("ErrorWeb2");
        return RefuseText("webentry", FormatText(format ? format : "", Placeholder(k)));
      }
      // Each placeholder is looked for from where the previous one was found, so "(1*)" must come
      // before "(2*)" in the pattern.
      from = at;
      if (!ReadRange(k)) return false;
    }
    auto* check = dynamic_cast<CCheckBoxUI*>(Find("checkmagic"));
    CControlUI* magic = Find("magic");
    // The magic length is read only when its box is ticked and has text; otherwise it stays -1.
    // List mode skips both the ranges and the magic length.
    if (check && check->GetCheck() && magic && !magic->GetText().empty() &&
        !ParseInt32(magic->GetText(), &r.magic_length))
      return Refuse("magic", "ErrorWeb5");
  }
  const char* preview = qorBinder::PreviewBatch(r);
  if (!preview) return Refuse("webentry", "ErrorWeb1");
  if (CControlUI* result = Find("result")) result->SetText(preview);
  // The rule is locked only once a preview exists. OK is enabled only here, which is what switches
  // the default button from Verify to OK.
  LockRuleControls();
  return true;
}

void CAddRuleWnd::LockRuleControls() {
  for (int k = 1; k <= kRuleRanges; ++k) {
    for (const std::string& name : {RangeName("selectype", k), RangeName("edit", k, 1), RangeName("edit", k, 2),
                                    RangeName("check", k, 1), RangeName("check", k, 2)})
      if (CControlUI* c = Find(name.c_str())) c->SetEnabled(false);
  }
  for (const char* name : {"magic", "checkmagic", "SelectWeb", "webentry", "loaduri"})
    if (CControlUI* c = Find(name)) c->SetEnabled(false);
  for (const char* name : {"OK", "saveconfig"})
    if (CControlUI* c = Find(name)) c->SetEnabled(true);
  // The verified rule's next step is OK: the keyboard goes there, off the controls now disabled.
  if (CControlUI* ok = Find("OK")) ok->SetFocus();
}

void CAddRuleWnd::OnLoadUri() {
  std::string path = OpenFileDialog(GetHWND(), SkinFileFilter("Cert\\ImportUrlFile"), nullptr, false);
  // An empty path means the file dialog chose nothing, and the rule is left unchanged.
  if (!path.empty()) UseListFile(path);
}

void CAddRuleWnd::UseListFile(const std::string& path) {
  SetTextOf("webentry", kListPrefix + path);
  std::memset(&rule_, 0, sizeof rule_);
  rule_.rule.mode = kRuleModeList;
  rule_.rule.magic_length = -1;
  SetTextField(rule_.rule.pattern, kListPrefix + path);
  // In list mode no row counts as used, so this clears every range row and the magic controls.
  OnEntryLoaded();
}

void CAddRuleWnd::OnEntryLoaded() {
  const UrlRule& r = rule_.rule;
  for (int k = 1; k <= kRuleRanges; ++k) {
    int i = k - 1;
    // A row is used only in pattern mode and only when its index is below count.
    bool used = i < int(r.count) && r.mode == kRuleModePattern;
    if (auto* c = dynamic_cast<CCheckBoxUI*>(Find(RangeName("check", k, 1).c_str()))) c->SetCheck(used);
    if (auto* c = dynamic_cast<CCheckBoxUI*>(Find(RangeName("check", k, 2).c_str()))) c->SetCheck(used && r.flags[i]);
    if (auto* combo = dynamic_cast<CComboUI*>(Find(RangeName("selectype", k).c_str()))) {
      // A stored type outside the combo's items selects nothing, which OnSelectType treats as
      // numeric.
      combo->SelectItem(used && int(r.width[i]) < combo->GetCount() ? int(r.width[i]) : -1);
      // OnSelectType fills the edits with defaults; the loop below overwrites them with the stored
      // values, so the two calls must stay in this order.
      OnSelectType(k);
    }
    int32_t values[2] = {r.start[i], r.end[i]};
    for (int e = 0; e < 2; ++e) {
      std::string text;
      // Letter types store a byte and show it as one character (97 becomes "a"); unused rows get
      // empty text.
      if (used) text = r.width[i] > uint32_t(kLastNumberType) ? std::string(1, char(values[e])) : std::to_string(values[e]);
      SetTextOf(RangeName("edit", k, e + 1).c_str(), text);
    }
  }
  if (auto* c = dynamic_cast<CCheckBoxUI*>(Find("checkmagic"))) c->SetCheck(r.magic_length != -1);
  SetTextOf("magic", r.magic_length == -1 ? "" : std::to_string(r.magic_length));
}

const char* CAddRuleWnd::ReadSavedEntry(const char* name) {
  if (!qorBinder::ReadSavedRule(name, &rule_.rule)) return nullptr;
  // The pattern is copied into read_buffer_ so the returned pointer stays valid until the next
  // read.
  read_buffer_ = rule_.rule.pattern;
  return read_buffer_.c_str();
}

const char* CAddRuleWnd::SaveEntry(const char* text) { return qorBinder::SaveEntry(TASKKIND_RULE, text, &rule_); }

bool CAddRuleWnd::Accept() {
  // TakeEntry runs no AddressRefusal check on the entry, unlike the web kind. The payload comes
  // from rule_ as the last verify or load left it; Accept does not verify again.
  if (!RequireSite() || !TakeEntry()) return false;
  template_->job_type = JOBTYPE_BATCH;
  qorBinder::FillTaskPayload(TASKKIND_RULE, template_, &rule_);
  CloseConfirmed();
  return true;
}
