#include "platform/ui/pop_dlg.h"

#include <strings.h>

#include <cstdio>

#include "platform/ui/control.h"

namespace DuiLib {

bool SameNameNoCase(const char* a, const char* b) {
  return a && b && strcasecmp(a, b) == 0;
}

CPopDlg::CPopDlg(HWND parent, const RECT& rc) : owner_(parent), rect_(rc) {}

void CPopDlg::RegisterNotify() {
  OnNotify("closebtn", "click", [this](TNotifyUI&) { Close(IDCANCEL); });
}

const char* CPopDlg::GetWindowClassName() const {
  const char* name = const_cast<CPopDlg*>(this)->GetDlgResource("ClassName");
  return name ? name : "PopDlg";
}

std::string CPopDlg::GetSkinFile() {
  const char* body = GetDlgResource("SkinFile");
  return body ? body : "";
}

std::unique_ptr<CControlUI> CPopDlg::CreateControl(const char* name) {
  bool caption = SameNameNoCase(name, "Caption");
  if (!caption && !SameNameNoCase(name, "MainDlg")) return nullptr;
  const char* layout = GetDlgResource(caption ? "Caption" : "MainDlg");
  if (!layout) return nullptr;
  CDialogBuilder builder;
  IDialogBuilderCallback* callback = caption ? nullptr : GetMainCallback();
  // The dialog's own layout may give the window its size.
  return builder.Create((GetSkinFolder() + layout).c_str(), callback ? callback : this,
                        caption ? nullptr : &m_PaintManager);
}

bool CPopDlg::Create() {
  if (GetHWND()) return true;
  const char* title = GetDlgResource("WindowName");
  if (WindowImplBase::Create(owner_, title, WindowStyle::kDialog, rect_)) return true;
  // A skin without the dialog's layouts is a broken installation: say so where it can be read.
  std::fprintf(stderr, "%s: %s\n", GetWindowClassName(), GetBuildError().c_str());
  return false;
}

int CPopDlg::ShowModal() {
  if (!Create()) return -1;
  return WindowImplBase::ShowModal();
}

}  // namespace DuiLib
