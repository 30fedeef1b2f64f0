/*
 * Runs the snap tree's small dialogs and builds the search query text. CSnapDlg answers each
 * dialog's layout questions from the name and layout given at construction. It also gives the
 * shared helpers: Find for controls, Refuse to show a tip while the dialog stays open, and
 * CloseConfirmed to set the result and close with IDOK. Each dialog's constructor registers the
 * base handlers, then its own. Its OK handler checks the controls and copies their values into
 * public fields before closing. CSearchWnd gathers every criterion's controls into SearchFields
 * and leaves the checking and formatting to BuildSearchQuery.
 */
#include "views/snap_dialogs.h"

#include <charconv>
#include <climits>
#include <cstdio>

#include "netenginer/wipe_secret.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/form_controls.h"
#include "views/file_filter.h"
#include "views/shell_places.h"

using namespace DuiLib;

namespace {

// The query, "recursive=(1)" included, must stay shorter than this; it also sizes the word buffer.
constexpr size_t kQueryBytes = 260;
// Each step of the gallery size combo adds this many to count.
constexpr int kGalleryStep = 50;
const char* const kTypes[] = {"*.jpg", "*.gif", "*.png", "*.bmp", "*.tif"};

// A refusal carries the control to point at and the general-text key of its tip, with an empty
// query.
SearchQuery Refusal(const char* control, const char* key) { return {false, "", control, key}; }

// The words of a keyword field joined by commas, or a refusal.
SearchQuery Words(const char* item, const std::string& text, const char* control) {
  if (text.empty()) return Refusal(control, "NullInput");
  // Parentheses would end the option's value early and start another option.
  if (text.find_first_of("()") != std::string::npos) return Refusal(control, "IllegalInput");
  char words[kQueryBytes];
  // BlanksToCommas writes into the fixed buffer; a false result is shown as illegal input.
  if (!BlanksToCommas(words, sizeof words, text.c_str())) return Refusal(control, "IllegalInput");
  return {true, std::string(item) + "=(" + words + ")", nullptr, nullptr};
}

bool KilobytesToBytes(const std::string& text, int* bytes) {
  long long kb = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kb);
  // Only a whole decimal number passes. Trailing text, a negative value or one above INT_MAX >> 10
  // (2097151) fails, so the shift below stays within int: 2097151 gives 2147482624.
  if (ec != std::errc() || end != text.data() + text.size() || kb < 0 || kb > (INT_MAX >> 10)) return false;
  *bytes = int(kb << 10);
  return true;
}

}  // namespace

SearchQuery BuildSearchQuery(int mode, const SearchFields& f) {
  SearchQuery q{true, "", nullptr, nullptr};
  switch (mode) {
    case 1:
      // Items 0 to 4 pick one pattern. Any other item, such as -1 for no selection, asks for all
      // five: "tag=(*.jpg,*.gif,*.png,*.bmp,*.tif)".
      if (f.type_item >= 0 && f.type_item < 5) {
        q.query = std::string("tag=(") + kTypes[f.type_item] + ")";
      } else {
        q.query = "tag=(";
        for (int i = 0; i < 5; ++i) q.query += std::string(i ? "," : "") + kTypes[i];
        q.query += ")";
      }
      break;
    case 2: q = Words("tag", f.name, "fuzzyname"); break;
    case 3: q = Words("dir", f.folder, "foldname"); break;
    case 4: {
      // Both bounds must be present before either is parsed, so an empty maximum is reported
      // before a malformed minimum.
      if (f.size_min.empty()) return Refusal("fsize2", "NullInput");
      if (f.size_max.empty()) return Refusal("fsize3", "NullInput");
      int low = 0, high = 0;
      if (!KilobytesToBytes(f.size_min, &low)) return Refusal("fsize2", "IllegalInput");
      if (!KilobytesToBytes(f.size_max, &high)) return Refusal("fsize3", "IllegalInput");
      // Bounds are sent in bytes: "1" and "2" give "size=(1024,2048)".
      q.query = "size=(" + std::to_string(low) + "," + std::to_string(high) + ")";
      break;
    }
    case 5: {
      char text[64];
      // Dates print zero-padded as year-month-day: 2021, 3, 9 gives "2021-03-09".
      std::snprintf(text, sizeof text, "time=(%04d-%02d-%02d,%04d-%02d-%02d)", f.date1[0], f.date1[1], f.date1[2],
                    f.date2[0], f.date2[1], f.date2[2]);
      q.query = text;
      break;
    }
    // Duplicates need no criteria: the result is an accepted empty query without the recursive
    // suffix.
    case 6: return q;
    default: return Refusal(nullptr, "IllegalInput");
  }
  // A refusal from Words passes through unchanged.
  if (!q.ok) return q;
  // Appended straight after the closing parenthesis, as in "size=(0,1024)recursive=(1)".
  q.query += "recursive=(1)";
  if (q.query.size() >= kQueryBytes) return Refusal(mode == 2 ? "fuzzyname" : "foldname", "IllegalInput");
  return q;
}

const char* CSnapDlg::GetDlgResource(const char* what) {
  if (SameNameNoCase(what, "WindowName") || SameNameNoCase(what, "ClassName")) return name_;
  if (SameNameNoCase(what, "SkinFile")) return "layout\\dlgbody.xml";
  if (SameNameNoCase(what, "Caption")) return "layout\\dlgcaption.xml";
  if (SameNameNoCase(what, "MainDlg")) return layout_;
  return nullptr;
}

bool CSnapDlg::Refuse(const char* control, const char* key) {
  // Shows the tooltip at the named control, with the "hint" text as title and the key's general
  // text as body, and returns false to the caller.
  m_PaintManager.PopTrackTooltip(Find(control), GetGplText("hint"), GetGplText(key));
  return false;
}

// The result flag is set before the close, so the caller sees it once the dialog has ended.
void CSnapDlg::CloseConfirmed() {
  SetResult(IDOK);
  Close(IDOK);
}

CQInputDlg::CQInputDlg(HWND parent, const RECT& rc) : CSnapDlg(parent, rc, "InputDlg", "layout\\dlginput.xml") {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    // Presets the edit with the text the caller put in `text`.
    if (CControlUI* e = Find("editSearch")) e->SetText(text);
  });
  OnNotify("OK", "click", [this](TNotifyUI&) {
    CControlUI* e = Find("editSearch");
    std::string typed = e ? e->GetText() : std::string();
    if (typed.empty()) {
      Refuse("editSearch", "NullInput");
      return;
    }
    // `text` changes only on a confirmed, non-empty entry; a refusal keeps the preset.
    text = typed;
    CloseConfirmed();
  });
}

CDirectWnd::CDirectWnd(HWND parent, const RECT& rc, std::string source)
    : CSnapDlg(parent, rc, "DirectDlg", "layout\\redirect.xml"), source_(std::move(source)) {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    auto* disks = dynamic_cast<CComboUI*>(Find("SelectDisk"));
    std::string on;  // the mount point the source lies on: the longest that holds it
    for (const ShellDrive& d : ReadShellPlaces().drives) {
      if (disks) disks->AddItem(d.path.c_str());
      // A slash is added unless present, so "/home" matches "/home/u" but not "/homework", and "/"
      // matches every absolute path.
      std::string prefix = d.path.ends_with('/') ? d.path : d.path + "/";
      // The longest matching point wins: with "/" and "/home" mounted, "/home/u/pics" lies on
      // "/home".
      if ((source_ == d.path || source_.starts_with(prefix)) && d.path.size() > on.size()) on = d.path;
    }
    // Item 0 is "/" whenever root is mounted, since ParseMountTable sorts it first.
    if (disks) disks->SelectItem(0);
    // A blank is shown when no mount point holds the source.
    if (CControlUI* label = Find("origdisk")) label->SetText(on.empty() ? " " : on.c_str());
  });
  OnNotify("OK", "click", [this](TNotifyUI&) {
    auto* disks = dynamic_cast<CComboUI*>(Find("SelectDisk"));
    if (!disks || disks->GetCurSel() < 0) {
      Refuse("SelectDisk", "NullInput");
      return;
    }
    mount_point = disks->GetItemText(disks->GetCurSel());
    CloseConfirmed();
  });
}

CGalleryWnd::CGalleryWnd(HWND parent, const RECT& rc) : CSnapDlg(parent, rc, "GalleryDlg", "layout\\makegallery.xml") {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    if (auto* c = dynamic_cast<CComboUI*>(Find("EditFiles"))) c->SelectItem(0);
  });
  OnNotify("Saveto", "click", [this](TNotifyUI&) {
    // The snap centre never replaces an existing file, so the dialog does not offer it.
    UseSavePath(SaveFileDialog(GetHWND(), SkinFileFilter("SnapTree\\ImportGalleryFile"), "gallery.db", false));
  });
  OnNotify("OK", "click", [this](TNotifyUI&) {
    auto* c = dynamic_cast<CComboUI*>(Find("EditFiles"));
    // Combo item n gives n × 50, so item 3 asks for 150; item 0 or no selection gives 0.
    count = kGalleryStep * (c && c->GetCurSel() > 0 ? c->GetCurSel() : 0);
    // Without a path the dialog ends unconfirmed: no gallery comes of it.
    if (path.empty()) {
      Close(IDCANCEL);
      return;
    }
    CloseConfirmed();
  });
}

void CGalleryWnd::UseSavePath(const std::string& chosen) {
  if (chosen.empty()) return;
  // A name holding ".db" anywhere is kept as given; otherwise the extension is appended.
  path = chosen.find(".db") == std::string::npos ? chosen + ".db" : chosen;
  if (CControlUI* label = Find("Savepath")) label->SetText(path);
}

CEncryptWnd::CEncryptWnd(HWND parent, const RECT& rc) : CSnapDlg(parent, rc, "EncryptDlg", "layout\\encrypt.xml") {
  CPopDlg::RegisterNotify();
  OnNotify("OK", "click", [this](TNotifyUI&) {
    CControlUI* u = Find("usr");
    CControlUI* p = Find("pwd");
    std::string typed_user = u ? u->GetText() : std::string();
    std::string typed_password = p ? p->GetText() : std::string();
    // The user name is checked before the password, so only the first empty field gets a tip.
    if (typed_user.empty()) {
      Refuse("usr", "NullInput");
    } else if (typed_password.empty()) {
      Refuse("pwd", "NullInput");
    } else {
      user = typed_user;
      password = typed_password;
      // The edit is cleared once its text has been copied into `password`.
      if (p) p->SetText("");
      CloseConfirmed();
    }
    // Runs on every path, refusals included, so the local copy is wiped whether or not the dialog
    // closed.
    WipeSecret(typed_password.data(), typed_password.size());
  });
}

// The kept password is wiped when the caller deletes the dialog.
CEncryptWnd::~CEncryptWnd() { WipeSecret(password.data(), password.size()); }

CSearchWnd::CSearchWnd(HWND parent, const RECT& rc) : CSnapDlg(parent, rc, "SearchDlg", "layout\\search.xml") {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    if (auto* c = dynamic_cast<CComboUI*>(Find("EditFiles"))) c->SelectItem(0);
    for (const char* n : {"fsize2", "fsize3"})
      if (auto* e = dynamic_cast<CEditUI*>(Find(n))) e->SetNumberOnly(true);
    // Window start selects the first file type, limits the size edits to digits and sets mode 1.
    mode = 1;
  });
  const char* options[] = {"optiontype", "nameoption", "foldoption", "sizeoption", "optiondate", "optionduplicate"};
  for (int m = 1; m <= 6; ++m)
    OnNotify(options[m - 1], "selectchanged", [this, m](TNotifyUI& msg) {
      auto* o = dynamic_cast<COptionUI*>(msg.pSender);
      // Only the option that gains the selection sets the mode.
      if (o && o->IsSelected()) mode = m;
    });
  // Working a criterion's own control picks that criterion.
  const std::pair<const char*, int> own[] = {{"EditFiles", 1}, {"fuzzyname", 2}, {"foldname", 3}, {"fsize2", 4},
                                             {"fsize3", 4},    {"filedate", 5},  {"filedate2", 5}};
  for (auto [control, m] : own)
    OnNotify(control, "newwindow", [this, m, options](TNotifyUI&) {
      if (mode == m) return;
      if (auto* o = dynamic_cast<COptionUI*>(Find(options[m - 1]))) o->Selected(true);
      mode = m;
    });
  OnNotify("Cancel", "click", [this](TNotifyUI&) { Close(IDCANCEL); });
  OnNotify("OK", "click", [this](TNotifyUI&) {
    SearchFields f;
    auto text = [this](const char* n) {
      CControlUI* c = Find(n);
      return c ? c->GetText() : std::string();
    };
    // Every criterion's controls are read whatever the mode, and BuildSearchQuery uses only the
    // mode's own. A missing combo leaves type_item at 0.
    if (auto* c = dynamic_cast<CComboUI*>(Find("EditFiles"))) f.type_item = c->GetCurSel();
    f.name = text("fuzzyname");
    f.folder = text("foldname");
    f.size_min = text("fsize2");
    f.size_max = text("fsize3");
    // A missing date control leaves the 1970-01-01 default.
    if (auto* d = dynamic_cast<CDateTimeUI*>(Find("filedate"))) d->GetDate(&f.date1[0], &f.date1[1], &f.date1[2]);
    if (auto* d = dynamic_cast<CDateTimeUI*>(Find("filedate2"))) d->GetDate(&f.date2[0], &f.date2[1], &f.date2[2]);
    SearchQuery q = BuildSearchQuery(mode, f);
    if (!q.ok) {
      Refuse(q.control, q.key);
      return;
    }
    // The query is copied only after it has passed, for the caller to read together with mode.
    query = q.query;
    CloseConfirmed();
  });
}
