/*
 * Implements a dialog whose names, body layout and two inner layouts all come from the derived
 * class's GetDlgResource answers. When the body is built, its builder calls CreateControl for the
 * caption and main layouts, and the derived callback makes custom controls in the main layout
 * only. Create and ShowModal build the window only when it does not exist yet. Before the modal
 * run, the focus goes to the first usable input field, and Enter is routed to the focused push
 * button or else to the default button.
 */
#include "platform/ui/pop_dlg.h"

#include <strings.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

#include "platform/ui/control.h"
#include "platform/ui/virtual_keys.h"

namespace DuiLib {

bool SameNameNoCase(const char* a, const char* b) {
  // A null name on either side gives false, even when both are null.
  return a && b && strcasecmp(a, b) == 0;
}

CPopDlg::CPopDlg(HWND parent, const RECT& rc) : owner_(parent), rect_(rc) {}

void CPopDlg::RegisterNotify() {
  OnNotify("closebtn", "click", [this](TNotifyUI&) { Close(IDCANCEL); });
}

const char* CPopDlg::GetWindowClassName() const {
  // GetDlgResource is not const, so this const method casts const away to ask for the class name.
  const char* name = const_cast<CPopDlg*>(this)->GetDlgResource("ClassName");
  return name ? name : "PopDlg";
}

std::string CPopDlg::GetSkinFile() {
  const char* body = GetDlgResource("SkinFile");
  return body ? body : "";
}

std::unique_ptr<CControlUI> CPopDlg::CreateControl(const char* name) {
  bool caption = SameNameNoCase(name, "Caption");
  // Only these two names are built here; any other name returns null.
  if (!caption && !SameNameNoCase(name, "MainDlg")) return nullptr;
  const char* layout = GetDlgResource(caption ? "Caption" : "MainDlg");
  if (!layout) return nullptr;
  CDialogBuilder builder;
  // The caption is built with this dialog as its callback and no manager. The main layout gets the
  // derived callback when there is one, plus the paint manager, so its Window element can size the
  // window.
  IDialogBuilderCallback* callback = caption ? nullptr : GetMainCallback();
  // The dialog's own layout may give the window its size.
  return builder.Create((GetSkinFolder() + layout).c_str(), callback ? callback : this,
                        caption ? nullptr : &m_PaintManager);
}

bool CPopDlg::Create() {
  // An existing window is reused, so repeated ShowModal calls do not rebuild the layouts.
  if (GetHWND()) return true;
  const char* title = GetDlgResource("WindowName");
  if (WindowImplBase::Create(owner_, title, WindowStyle::kDialog, rect_)) return true;
  // A skin without the dialog's layouts is a broken installation: say so where it can be read.
  std::fprintf(stderr, "%s: %s\n", GetWindowClassName(), GetBuildError().c_str());
  return false;
}

int CPopDlg::ShowModal() {
  // Returns -1 before any focus change or modal run.
  if (!Create()) return -1;
  FocusFirstField();
  return WindowImplBase::ShowModal();
}

void CPopDlg::FocusFirstField() {
  QWidget* host = m_PaintManager.GetPaintDC();
  if (!host) return;
  // The focus chain follows the layouts' order; the caption comes first and holds only buttons.
  for (QWidget* w = host->nextInFocusChain(); w && w != host; w = w->nextInFocusChain()) {
    // Only line edits, combo boxes and spin boxes count as fields, and date edits are spin boxes;
    // hidden, disabled and unfocusable ones are skipped.
    bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
    if (!field || !w->isVisibleTo(host) || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
    // A preset text is taken whole, so typing replaces it.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
    w->setFocus(Qt::OtherFocusReason);
    return;
  }
  // With no field, the focus goes to the default button if it is named and found.
  const char* name = GetDefaultButtonName();
  if (CControlUI* button = name ? m_PaintManager.FindControl(name) : nullptr)
    if (QWidget* w = button->GetWidget()) w->setFocus(Qt::OtherFocusReason);
}

bool CPopDlg::ResponseDefaultKeyEvent(int key) {
  if (key != VK_RETURN) return WindowImplBase::ResponseDefaultKeyEvent(key);
  QWidget* host = m_PaintManager.GetPaintDC();
  // A focused push button outside this dialog's host is ignored, so Enter never clicks a button in
  // another window.
  auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
  if (focused && host && host->isAncestorOf(focused)) {
    focused->click();
    return true;
  }
  const char* name = GetDefaultButtonName();
  CControlUI* button = name ? m_PaintManager.FindControl(name) : nullptr;
  // Without a default button, or when Activate refuses, false reports the key as not handled.
  return button && button->Activate();
}

}  // namespace DuiLib
