/*
 * Runs the program's modal message box. The constructor keeps the kind within the icon table and
 * copies the text. On windowinit the kind's icon control becomes visible and the text is set, and
 * OK closes the box with IDOK. ShowMessageBox builds the box on the stack and blocks in ShowModal
 * until it closes.
 */
#include "views/msg_box.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/os/app_folders.h"

using namespace DuiLib;

namespace {
constexpr int kBoxWidth = 369;
constexpr int kBoxHeight = 115;
// Indexed by kind_, so its order must follow kMsgHint, kMsgQuestion and kMsgError.
constexpr const char* kIconOfKind[] = {"hint", "question", "error"};
}  // namespace

// The kind is clamped here because the windowinit handler indexes kIconOfKind with it; a null text
// becomes empty.
CQMsgBox::CQMsgBox(HWND parent, int kind, const char* text, const RECT& rc)
    : CPopDlg(parent, rc), kind_(kind >= kMsgHint && kind <= kMsgError ? kind : kMsgError),
      text_(text ? text : "") {
  RegisterNotify();
}

const char* CQMsgBox::GetDlgResource(const char* what) {
  if (SameNameNoCase(what, "WindowName") || SameNameNoCase(what, "ClassName")) return "MsgDlg";
  if (SameNameNoCase(what, "SkinFile")) return "layout\\dlgbody.xml";
  if (SameNameNoCase(what, "Caption")) return "layout\\dlgcaption.xml";
  if (SameNameNoCase(what, "MainDlg")) return "layout\\dlgmsg.xml";
  return nullptr;
}

void CQMsgBox::RegisterNotify() {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    if (CControlUI* icon = m_PaintManager.FindControl(kIconOfKind[kind_])) icon->SetVisible(true);
    if (CControlUI* text = m_PaintManager.FindControl("editSearch")) text->SetText(text_);
  });
  OnNotify("OK", "click", [this](TNotifyUI&) {
    SetResult(IDOK);
    Close(IDOK);
  });
}

int ShowMessageBox(int kind, HWND parent, const char* text) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application, or off its thread, no box is built and 0 is returned.
  if (!app || QThread::currentThread() != app->thread()) return 0;
  if (!parent) parent = MainFrameHwnd.load();
  CQMsgBox box(parent, kind, text, GetCenterWindowRect(parent, kBoxWidth, kBoxHeight));
  return box.ShowModal();
}
