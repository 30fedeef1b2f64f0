#include "platform/ui/desktop_services.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QShowEvent>
#include <QUrl>

#include "platform/os/app_folders.h"
#include "platform/ui/modal_run.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window.h"

namespace DuiLib {
namespace {

DesktopLauncher& Launcher() {
  static DesktopLauncher launcher;
  return launcher;
}

bool ShowItemsOverDBus(const std::string& file_uri) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", bus);
  if (!manager.isValid()) return false;
  QDBusMessage reply = manager.call("ShowItems", QStringList{QString::fromStdString(file_uri)}, QString());
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

QWidget* HostOf(HWND owner) {
  WindowImplBase* window = FindWindowByHandle(owner);
  return window ? window->m_PaintManager.GetPaintDC() : nullptr;
}

// The folder the last accepted file dialog chose in; empty until one did.
QString& LastDialogFolder() {
  static QString folder;
  return folder;
}

// Where a file dialog opens: the folder last chosen in while it still exists, else the user's
// documents folder when it exists, else the home folder; never the program's working folder.
QString StartFolder() {
  const QString last = LastDialogFolder();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString documents = QString::fromStdString(UserDocumentsFolder());
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QString::fromStdString(HomeFolder());
}

void RememberFolderOf(const QString& chosen) { LastDialogFolder() = QFileInfo(chosen).absolutePath(); }

QString FilterText(const char* filter) {
  QStringList parts;
  for (const std::string& f : FileDialogFilters(filter)) parts << QString::fromStdString(f);
  return parts.join(";;");
}

}  // namespace

std::vector<std::string> FileDialogFilters(const char* filter) {
  // Pairs of (name, patterns); the name usually carries the patterns already, but a dialog
  // filter needs them in parentheses, so they are added when the name lacks them.
  std::vector<std::string> items;
  for (const char* at = filter; at && *at; at += items.back().size() + 1) items.emplace_back(at);
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    std::string patterns = items[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    std::string name = items[i];
    if (name.find('(') == std::string::npos) name += " (" + patterns + ")";
    else name = name.substr(0, name.find('(')) + "(" + patterns + ")";
    out.push_back(name);
  }
  return out;
}

void ForgetFileDialogFolder() { LastDialogFolder().clear(); }

std::string JoinChosenFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string folder = QFileInfo(QString::fromStdString(paths.front())).absolutePath().toStdString();
  std::string out = folder;
  out.push_back('\0');
  for (const std::string& p : paths) {
    out += QFileInfo(QString::fromStdString(p)).fileName().toStdString();
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

namespace {

// Qt places a dialog by the frame of another decorated window of the program and guesses a
// large frame when none has one (ours are drawn without), so it lands up and to the left of
// its owner. This one is centred on its owner once it has its size.
class OwnerCentredFileDialog : public QFileDialog {
 public:
  explicit OwnerCentredFileDialog(HWND owner) : QFileDialog(HostOf(owner)), owner_(owner) {}

  // Runs the dialog modally; false when it was cancelled, or when the program's end ended it
  // or refused to run it.
  bool Run() {
    bool accepted = false;
    ModalRun::Begin(0, nullptr, [this] { reject(); }, [&] { accepted = exec() == QDialog::Accepted; });
    return accepted;
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    if (event->spontaneous()) return;
    const RECT rc = GetCenterWindowRect(owner_, width(), height());
    move(rc.left, rc.top);
  }

 private:
  HWND owner_;
};

}  // namespace

std::string OpenFileDialog(HWND owner, const char* filter, const char* initial_name, bool multiple) {
  OwnerCentredFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setNameFilter(FilterText(filter));
  dialog.setDirectory(StartFolder());
  if (initial_name && *initial_name) dialog.selectFile(QString::fromUtf8(initial_name));
  if (!dialog.Run()) return {};
  std::vector<std::string> chosen;
  for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
  if (chosen.empty()) return {};
  RememberFolderOf(dialog.selectedFiles().front());
  return multiple ? JoinChosenFiles(chosen) : chosen.front();
}

std::string SaveFileDialog(HWND owner, const char* filter, const char* initial_name, bool ask_to_replace) {
  OwnerCentredFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !ask_to_replace);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(FilterText(filter));
  dialog.setDirectory(StartFolder());
  if (initial_name && *initial_name) dialog.selectFile(QString::fromUtf8(initial_name));
  if (!dialog.Run() || dialog.selectedFiles().isEmpty()) return {};
  RememberFolderOf(dialog.selectedFiles().front());
  return dialog.selectedFiles().front().toStdString();
}

int OpenFolderAndSelectItems(const char* path) {
  if (!path || !*path) return 0;
  QFileInfo info(QString::fromUtf8(path));
  if (!info.exists()) return 0;
  std::string uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString();
  const DesktopLauncher& l = Launcher();
  if ((l.show_items ? l.show_items : ShowItemsOverDBus)(uri)) return 1;
  std::string folder = info.isDir() ? info.absoluteFilePath().toStdString() : info.absolutePath().toStdString();
  return (l.run ? l.run : StartDetached)({"xdg-open", folder}) ? 1 : 0;
}

int OpenDocument(const char* path) {
  if (!path || !*path) return 0;
  QFileInfo info(QString::fromUtf8(path));
  if (!info.isFile()) return 0;
  const DesktopLauncher& l = Launcher();
  // An absolute path begins with '/', so xdg-open never reads it as an option.
  return (l.run ? l.run : StartDetached)({"xdg-open", info.absoluteFilePath().toStdString()}) ? 1 : 0;
}

void SetDesktopLauncher(const DesktopLauncher& launcher) { Launcher() = launcher; }

POINT GetCursorPos() {
  QPoint at = QCursor::pos();
  return {at.x(), at.y()};
}

void StartTaskTwinkling(HWND hwnd) {
  if (QWidget* host = HostOf(hwnd)) QApplication::alert(host, 0);
}

void StopTaskTwinkling(HWND hwnd) {
  // The desktop ends an alert when the window is activated; Qt offers no other way to end it.
  (void)hwnd;
}

}  // namespace DuiLib
