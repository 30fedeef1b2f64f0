/*
 * Builds the rename rule text from a chosen mode and its typed texts, and runs the dialog that
 * gathers them. kModes ties each mode (1 to 6) to its option control and the edits whose texts
 * feed BuildRenameRule. The notify handlers keep mode_ on the mode last selected or typed into.
 * ConfirmRule reads that mode's edits and lets BuildRenameRule check them. It then either shows a
 * tip at the refused edit, or keeps the rule in rule_ and closes with IDOK.
 */
#include "views/rename_wnd.h"

#include <cstdlib>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/form_controls.h"

using namespace DuiLib;

namespace {

// One mode's option control and its edits, listed in the order BuildRenameRule takes their texts.
struct ModeControls {
  const char* option;
  std::vector<const char*> edits;
};

// Index 0 is mode 1.
const ModeControls kModes[] = {
    {"optionnumber", {"edtNumber"}},
    {"optiontype", {"ftype2", "ftype3"}},
    {"optionreplace", {"freplace2", "freplace3"}},
    {"optiondelete", {"fdelete2"}},
    {"optioninsertbefore", {"finsertbefore2"}},
    {"optioninsertafter", {"finsertafter2"}},
};
// Must equal the number of kModes entries: mode numbers are checked against it before kModes[mode
// - 1] is read.
constexpr int kModeCount = 6;
// Nine digits stay below INT_MAX, so the std::atoi of mode 1 cannot overflow.
constexpr size_t kMaxDigits = 9;

bool Legal(const std::string& text) {
  if (text == "." || text == "..") return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ',' || c == '(' || c == ')') return false;
  return true;
}

// kRuleOk has no tip and yields nullptr, which ConfirmRule shows as an empty text.
const char* RuleTip(RenameCheck check) {
  switch (check) {
    case RenameCheck::kRuleEmpty: return CPacketUI::GetString("Rename\\EmptyInput");
    case RenameCheck::kRuleIllegal: return CPacketUI::GetString("Rename\\IllegalInput");
    case RenameCheck::kRuleTooLong: return CPacketUI::GetString("Rename\\TooLong");
    case RenameCheck::kRuleOk: break;
  }
  return nullptr;
}

}  // namespace

RenameCheck BuildRenameRule(int mode, const std::vector<std::string>& texts, std::string* rule,
                            size_t* bad_text) {
  // Modes 2 and 3 take a pair of texts, the rest one. A shorter vector or an out-of-range mode
  // counts as empty input and leaves bad_text untouched.
  size_t need = mode == 2 || mode == 3 ? 2 : 1;
  if (mode < 1 || mode > kModeCount || texts.size() < need) return RenameCheck::kRuleEmpty;
  for (size_t i = 0; i < need; ++i) {
    // Set before each test so that a refusal points at the text that failed. After the loop it
    // falls back to 0, so the digit and length refusals point at the first edit.
    if (bad_text) *bad_text = i;
    if (texts[i].empty()) return RenameCheck::kRuleEmpty;
    if (!Legal(texts[i])) return RenameCheck::kRuleIllegal;
  }
  if (bad_text) *bad_text = 0;
  const std::string& a = texts[0];
  std::string text;
  switch (mode) {
    case 1:
      if (a.find_first_not_of("0123456789") != std::string::npos) return RenameCheck::kRuleIllegal;
      if (a.size() > kMaxDigits) return RenameCheck::kRuleTooLong;
      // Leading zeros survive as the width: "007" gives "number=(7,3)".
      text = "number=(" + std::to_string(std::atoi(a.c_str())) + "," + std::to_string(a.size()) + ")";
      break;
    case 2: text = "type=(" + a + "," + texts[1] + ")"; break;
    case 3: text = "replace=(" + a + "," + texts[1] + ")"; break;
    case 4: text = "delete=(" + a + ")"; break;
    case 5: text = "insert=(0," + a + ")"; break;
    case 6: text = "insert=(9999," + a + ")"; break;
  }
  // kRuleBytes counts the terminator, so the text may hold at most 259 characters; on any refusal
  // *rule is left as it was.
  if (text.size() >= CRenameWnd::kRuleBytes) return RenameCheck::kRuleTooLong;
  *rule = std::move(text);
  return RenameCheck::kRuleOk;
}

CRenameWnd::CRenameWnd(HWND parent, const RECT& rc) : CPopDlg(parent, rc) { RegisterNotify(); }

const char* CRenameWnd::GetDlgResource(const char* what) {
  if (SameNameNoCase(what, "WindowName") || SameNameNoCase(what, "ClassName")) return "RenameDlg";
  if (SameNameNoCase(what, "SkinFile")) return "layout\\dlgbody.xml";
  if (SameNameNoCase(what, "Caption")) return "layout\\dlgcaption.xml";
  if (SameNameNoCase(what, "MainDlg")) return "layout\\rename.xml";
  return nullptr;
}

void CRenameWnd::RegisterNotify() {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    if (auto* number = dynamic_cast<CEditUI*>(m_PaintManager.FindControl("edtNumber")))
      number->SetNumberOnly(true);
    // Window start resets the mode to 1, the same value mode_ starts with.
    mode_ = 1;
  });
  OnNotify("OK", "click", [this](TNotifyUI&) { ConfirmRule(); });
  OnNotify("Cancel", "click", [this](TNotifyUI&) { Close(IDCANCEL); });
  for (int m = 1; m <= kModeCount; ++m) {
    const ModeControls& mode = kModes[m - 1];
    // Typing into an edit of another mode picks that mode.
    for (const char* edit : mode.edits) {
      // The handler holds a reference to a kModes entry, which has static storage and so outlives
      // it. When the mode is already m, it returns before activating the option again.
      OnNotify(edit, "newwindow", [this, m, &mode](TNotifyUI&) {
        if (mode_ == m) return;
        if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(mode.option)))
          option->Activate();
        mode_ = m;
      });
    }
    // An option reports both gaining and losing the selection; only the gain picks a mode.
    OnNotify(mode.option, "selectchanged", [this, m](TNotifyUI& msg) {
      auto* option = dynamic_cast<COptionUI*>(msg.pSender);
      if (option && option->IsSelected()) mode_ = m;
    });
  }
}

void CRenameWnd::ConfirmRule() {
  // mode_ stays within 1 to kModeCount: it starts at 1, and the handlers set only the loop values
  // m.
  const ModeControls& mode = kModes[mode_ - 1];
  std::vector<std::string> texts;
  for (const char* edit : mode.edits) {
    CControlUI* control = m_PaintManager.FindControl(edit);
    // A missing edit counts as empty text, which BuildRenameRule refuses.
    texts.push_back(control ? control->GetText() : std::string());
  }
  size_t bad = 0;
  std::string rule;
  RenameCheck check = BuildRenameRule(mode_, texts, &rule, &bad);
  if (check != RenameCheck::kRuleOk) {
    const char* tip = RuleTip(check);
    // bad is below the mode's needed text count, which never exceeds mode.edits.size(), so the tip
    // lands on the refused edit.
    m_PaintManager.PopTrackTooltip(m_PaintManager.FindControl(mode.edits[bad]), GetGplText("hint"),
                                   tip ? tip : "");
    return;
  }
  // The rule is stored before closing, so GetRule holds it once the dialog has returned IDOK.
  rule_ = std::move(rule);
  SetResult(IDOK);
  Close(IDOK);
}
