// The program's entry: one instance per user, the crash report, the application start-up,
// the skin, the main frame and its loop, then the shutdown in the reverse order.
#include <QApplication>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "chat/im_agent.h"
#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window_post.h"
#include "shell/app_lifecycle.h"
#include "shell/crash_handler.h"
#include "shell/display_check.h"
#include "shell/exit_signals.h"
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

// The windows' part: the skin, the frame and its loop. The frame is gone when it returns.
int RunWindows(int argc, char** argv, SingleInstance& instance, ExitSignals& exit_signals) {
  QApplication app(argc, argv);
  DuiLib::CPaintManagerUI::SetInstance(ProgramFolder());
  size_t size = 0;
  std::unique_ptr<uint8_t[]> skin = LoadSkinPackage(&size);
  if (!skin || !DuiLib::CPaintManagerUI::SetResourceZip(skin.get(), size))
    return Fail("the skin package " + ProgramFolder() + "/default.res is missing or unreadable");
  if (!CPacketUI::instance(kTextTableEntry)) {
    return Fail("the skin package has no readable text table");
  }
  // The user learns at once that nothing will be kept; the first-start work waits for a start
  // that can keep it.
  if (const std::string problem = DataFolderProblem(); !problem.empty()) {
    std::fprintf(stderr, "tessaryn: %s\n", problem.c_str());
    ShowMessageBox(kMsgError, 0, (problem + kDataFolderProblemHint).c_str());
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
  switch (instance.Claim()) {
    case SingleInstance::Role::kSecond:
      return 0;
    case SingleInstance::Role::kFailed:
      return Fail("cannot tell whether Tessaryn already runs: " + instance.Error());
    case SingleInstance::Role::kFirst:
      break;
  }
  // Reports go into the current folder until start-up has found the data folder.
  InstallCrashHandlers(".");
  ExitSignals exit_signals;
  std::string why;
  if (!DisplayAvailable(&why)) return Fail(why);
  if (!AppInit(&why)) return Fail(why);
  DbgLog(0, "%s", "startup application");
  const int result = RunWindows(argc, argv, instance, exit_signals);
  AppShutdown();
  DbgLog(0, "%s", "finish application");
  return result;
}
