// The program's entry: one instance per user, the crash report, the application start-up,
// the skin, the main frame and its loop, then the shutdown in the reverse order.
#include <QApplication>
#include <QSessionManager>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "chat/im_agent.h"
#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/modal_run.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window_post.h"
#include "shell/app_lifecycle.h"
#include "shell/crash_handler.h"
#include "shell/display_check.h"
#include "shell/exit_signals.h"
#include "shell/quick_end.h"
#include "shell/single_instance.h"
#include "views/main_frame.h"
#include "views/msg_box.h"

namespace {

constexpr char kDataFolderProblemHint[] =
    ".\n\nTessaryn runs on, but what it would keep there is lost; the first-start work (the help "
    "among it) waits for a start that can write there.";

int Fail(const std::string& what) {
  std::fprintf(stderr, "tessaryn: %s\n", what.c_str());
  return 1;
}

// Hands the skin package of `program_folder` and its text table to the toolkit. Returns the
// package, which must outlive the windows, or null with `why` saying what is wrong.
std::unique_ptr<uint8_t[]> LoadSkin(const std::string& program_folder, std::string* why) {
  DuiLib::CPaintManagerUI::SetInstance(program_folder);
  const std::string package = PathJoin(program_folder.c_str(), "default.res");
  size_t size = 0;
  std::unique_ptr<uint8_t[]> skin = LoadSkinPackageFrom(package, &size);
  if (!skin || !DuiLib::CPaintManagerUI::SetResourceZip(skin.get(), size)) {
    *why = "the skin package " + package + " is missing or unreadable";
    return nullptr;
  }
  if (!CPacketUI::instance(kTextTableEntry)) {
    *why = "the skin package has no readable text table";
    return nullptr;
  }
  return skin;
}

// Shows `text` in the error box of the start; an exit signal closes the box. True when one did.
bool ShowStartBox(ExitSignals& exit_signals, const std::string& text) {
  bool signalled = false;
  exit_signals.Watch([&signalled] {
    signalled = true;
    DuiLib::EndModalRuns(0, {});
  });
  ShowMessageBox(kMsgError, 0, text.c_str());
  exit_signals.Watch({});
  return signalled;
}

// Says why the program cannot start: on the standard error stream and, when there is a display
// and a skin to build the box from, in the error box too. Returns the exit code, 1.
int Refuse(int argc, char** argv, ExitSignals& exit_signals, const std::string& why) {
  Fail(why);
  std::string unused;
  if (!DisplayAvailable(&unused)) return 1;
  QApplication app(argc, argv);
  if (const std::unique_ptr<uint8_t[]> skin = LoadSkin(RunningProgramFolder(), &unused))
    ShowStartBox(exit_signals, "Tessaryn cannot start: " + why + ".");
  CPacketUI::destroy();
  return 1;
}

// The windows' part: the skin, the frame and its loop. The frame is gone when it returns.
int RunWindows(int argc, char** argv, SingleInstance& instance, ExitSignals& exit_signals) {
  QApplication app(argc, argv);
  // A logout may end the display before any signal, or the session may only ask for a save.
  const QuickEnd quick_end;
  QObject::connect(&app, &QGuiApplication::commitDataRequest, [](QSessionManager&) { WriteChangedWork(); });
  std::string why;
  const std::unique_ptr<uint8_t[]> skin = LoadSkin(ProgramFolder(), &why);
  if (!skin) return Fail(why);
  // The user learns at once that nothing will be kept; the first-start work waits for a start
  // that can keep it. An exit signal while the box is open ends the program there.
  if (const std::string problem = DataFolderProblem(); !problem.empty()) {
    std::fprintf(stderr, "tessaryn: %s\n", problem.c_str());
    if (ShowStartBox(exit_signals, problem + kDataFolderProblemHint)) {
      CPacketUI::destroy();
      return 0;
    }
  }
  FirstStartWork();
  // The chat client tells the frame of its connection through the windows' mailboxes.
  SetChatWindowPoster([](std::uintptr_t hwnd, uint32_t message, MsgParam wParam, MsgParam lParam) {
    DuiLib::PostMessage(hwnd, message, wParam, lParam);
  });
  int result = 0;
  {
    CQORDemoFrame frame;
    if (!frame.Create(0, GetGplText("AppName"), DuiLib::WindowStyle::kFrame)) {
      result = Fail("the main window cannot be built: " + frame.GetBuildError());
    } else {
      instance.Listen([&frame] { frame.ShowFront(); });
      exit_signals.Watch([&frame] { frame.ExitApplication(); });
      frame.ShowModal();
      exit_signals.Watch({});
    }
  }
  // A chat window that never got its destruction in still stops its client here.
  ReleaseIMAgent();
  CPacketUI::destroy();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Texts follow the user's environment; numbers keep the "C" form, so that what the program
  // writes (reports, catalogues, settings) reads the same under every locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  IgnoreBrokenPipes();
  SingleInstance instance;
  const SingleInstance::Role role = instance.Claim();
  if (role == SingleInstance::Role::kSecond) return 0;
  // Reports go into the current folder until start-up has found the data folder.
  InstallCrashHandlers(".");
  // Watched before any box of the start is shown, so that an exit signal can close it.
  ExitSignals exit_signals;
  if (role == SingleInstance::Role::kFailed)
    return Refuse(argc, argv, exit_signals, "cannot tell whether Tessaryn already runs: " + instance.Error());
  std::string why;
  if (!DisplayAvailable(&why)) return Fail(why);
  if (!AppInit(&why)) return Refuse(argc, argv, exit_signals, why);
  DbgLog(0, "%s", "startup application");
  const int result = RunWindows(argc, argv, instance, exit_signals);
  AppShutdown();
  DbgLog(0, "%s", "finish application");
  return result;
}
