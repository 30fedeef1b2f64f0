// The real program on an X server of its own that the test ends at a random moment, as a
// logout ends the display before any signal comes: the program ends at once, with 0, its
// settings on the disk (the next start is no first start), a rename confirmed before the end
// in its catalogue, and no crash report. Each trial starts its own Xvfb on a display number
// the server picks, a window manager on it and the program in a new home: the program idle,
// with the result box of a rename open, and a few milliseconds after SIGTERM.
// Usage: display_loss_e2e [gtest options] <tessaryn>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netenginer/node_pool.h"
#include "platform/os/app_settings.h"
#include "support/catalogue/stored_names.h"
#include "support/picture_maker.h"
#include "support/screen/accessible_desktop.h"
#include "support/screen/screen_driver.h"
#include "support/temp_dir.h"
#include "support/x11/x_desktop.h"
#include "support/x11/xdnd_source.h"

// Qt's D-Bus connection keeps a last buffer that libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

namespace fs = std::filesystem;
using tess_test::AccessibleDesktop;
using tess_test::Check;
using tess_test::ClickControl;
using tess_test::RunUntil;
using tess_test::XDesktop;

QString g_program;
const char* g_suppressions = "";

constexpr char kFrame[] = "Tessaryn";
constexpr char kLeftPanel[] = "LeftWnd";
// How long the program may take to end once its display is gone.
constexpr int kEndWithinMs = 10000;

// An Xvfb of the test's own on the display number it picks, gone with the object.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);  // made before the fork: the child only execs
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() { Kill(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One trial: its own server with a window manager, a home and the program started there. The
// test's own connections to the server live only within a step and are closed before the
// server goes: an X client of a gone server is ended by Xlib.
class Trial {
 public:
  Trial() {
    if (server_.display().empty()) return;
    setenv("DISPLAY", server_.display().c_str(), 1);
    home_ = work_.path() / "home";
    data_ = home_ / "Documents" / "Tessaryn";
    fs::create_directories(home_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server_.display()));
    env.insert("HOME", QString::fromStdString(home_.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(work_.str()));
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DOCUMENTS_DIR");
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("LSAN_OPTIONS", QString("suppressions=") + g_suppressions);
    wm_.setProcessEnvironment(env);
    wm_.start("openbox", {"--sm-disable"});
    program_.setProcessEnvironment(env);
    program_.setWorkingDirectory(QString::fromStdString(work_.str()));
    program_.start(g_program, {});
  }
  ~Trial() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(10000);
    }
    server_.Kill();
    wm_.waitForFinished(10000);
  }

  // The program started and its main window maps under a running window manager; the test's
  // connection for it goes again.
  bool MainWindowShows() {
    if (!Check(!server_.display().empty() && program_.waitForStarted(10000), "the program starts on its own server"))
      return false;
    XDesktop desk;
    return Check(desk.Connected(), "the test reaches its own X server") &&
           Check(RunUntil([&] { return desk.WindowManagerRuns(); }), "a window manager runs") &&
           Check(RunUntil([&] { return desk.Viewable(desk.Find(kFrame)); }), "the main window maps");
  }
  QProcess& program() { return program_; }
  const fs::path& data() const { return data_; }
  tess_test::TempDir& work() { return work_; }

  // Ends the display and says how the program ended, once it has or the time is up.
  struct Ended {
    bool ended = false;
    int code = -1;
    qint64 ms = 0;
    std::string said;
  };
  Ended KillServer() {
    QElapsedTimer since;
    since.start();
    server_.Kill();
    Ended e;
    e.ended = program_.waitForFinished(kEndWithinMs);
    e.ms = since.elapsed();
    e.code = program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
    e.said = program_.readAllStandardError().toStdString();
    return e;
  }

 private:
  tess_test::TempDir work_;
  XServer server_;
  QProcess wm_;
  QProcess program_;
  fs::path home_, data_;
};

// What every end of the display must leave: the program ended soon, with 0, the settings on
// the disk as a start after the first writes them, and no crash report.
void ExpectAQuickEndWithTheSettings(const Trial& trial, const Trial::Ended& e, const std::string& when) {
  SCOPED_TRACE(when);
  EXPECT_TRUE(e.ended) << "the program still ran " << kEndWithinMs << " ms after its display went";
  EXPECT_EQ(e.code, 0) << "after " << e.ms << " ms: " << e.said;
  AppSettingsRecord stored;
  const fs::path settings = trial.data() / "setting.ini";
  ASSERT_TRUE(fs::exists(settings)) << e.said;
  ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(settings), &stored));
  EXPECT_EQ(stored.FirstStart, 0) << "the next start would be a first start again";
  EXPECT_FALSE(fs::exists(trial.data() / "coredump"));
}

int RandomMs(int from, int to) {
  static std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<int>(from, to)(random);
}

// Lets the program run on for `ms` milliseconds.
void RunFor(int ms) {
  QElapsedTimer since;
  since.start();
  RunUntil([&] { return since.elapsed() >= ms; });
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The user drops a folder of three pictures, shows its snap, chooses all its pictures and
// renames them from the picture menu; the display ends while the box that tells the result is
// open.
TEST(DisplayLossE2E, TheDisplayEndingWhileARenamesBoxIsOpen) {
  Trial trial;
  if (!trial.MainWindowShows()) return;
  const fs::path folder = trial.work().path() / "party";
  for (int p = 0; p < 3; ++p)
    trial.work().Write("party/p" + std::to_string(p) + ".png", tess_test::MakePng(tess_test::PatternImage(40, 30, p)));
  const fs::path catalogue = trial.data() / "vmgr" / "Folders" / "party.snap";
  {
    XDesktop desk;
    AccessibleDesktop access;
    ASSERT_TRUE(Check(access.Connected(), "the test reaches the session's accessibility bus"));
    const QRect view = tess_test::WaitForControl(access, kFrame, "ThumbList");
    const QPoint drop(view.left() + 90, view.bottom() - 100);
    const QPoint away(view.right() - 60, view.top() + 40);
    ASSERT_TRUE(Check(tess_test::MovePointer(drop), "the pointer goes over the main view"));
    std::string why;
    ASSERT_TRUE(Check(tess_test::DropFiles({folder.string()}, drop.x(), drop.y(), 20000, &why),
                      "the window takes the dropped folder " + why));
    ASSERT_TRUE(Check(RunUntil([&] { return fs::exists(catalogue) && desk.Viewable(desk.Find(kLeftPanel)); }),
                      "the folder is a snap in the shown tree"));
    ClickControl(access, kLeftPanel, "Folders", 2);
    ClickControl(access, kLeftPanel, "party");
    const auto names_start = [&](const std::string& start) {
      for (const std::string& name : access.ShowingNames(kFrame))
        if (name.rfind(start, 0) == 0) return true;
      return false;
    };
    ASSERT_TRUE(Check(RunUntil([&] { return names_start("3 pictures,"); }), "the list holds the snap's pictures"));
    ASSERT_TRUE(Check(tess_test::MovePointer(away), "the pointer leaves the tree"));
    ASSERT_TRUE(Check(RunUntil([&] { return !desk.Viewable(desk.Find(kLeftPanel)); }), "the tree slides away"));
    // The picture menu from the keyboard, the pointer off it: while the list only shows, its
    // second enabled item "Choose pictures" starts choosing; then every item is enabled,
    // "Choose all" is the third and "Rename..." the fifth. The menu is the program's only
    // window titled with the program's name in lower case; it is gone once it closes.
    const auto menu_shows = [] {
      QProcess tree;
      tree.start("xwininfo", {"-root", "-tree"});
      tree.waitForFinished(10000);
      return tree.readAllStandardOutput().contains("\"tessaryn\": (\"tessaryn\" \"tessaryn\")");
    };
    for (const char* keys : {"Down Down Return", "Down Down Down Return", "Down Down Down Down Down Return"}) {
      ClickControl(access, kFrame, "Pictures...");
      ASSERT_TRUE(Check(RunUntil(menu_shows), "the picture menu opens"));
      ASSERT_TRUE(Check(tess_test::MovePointer(drop), "the pointer leaves the menu"));
      ASSERT_TRUE(Check(tess_test::PressKeys(QString(keys).split(' ')), std::string("the menu keys ") + keys));
      ASSERT_TRUE(Check(RunUntil([&] { return !menu_shows(); }), "the menu closes"));
    }
    ASSERT_TRUE(Check(RunUntil([&] { return desk.Viewable(desk.Find("RenameDlg")); }), "the rename dialog opens"));
    ClickControl(access, "RenameDlg", "Put a text before the name");
    tess_test::TypeInto(access, "RenameDlg", "finsertbefore2", "x_");
    ClickControl(access, "RenameDlg", "OK");
    ASSERT_TRUE(Check(RunUntil([&] { return desk.Viewable(desk.Find("MsgDlg")); }), "the result box shows"));
    const std::vector<std::string> said = access.ShowingNames("MsgDlg");
    ASSERT_TRUE(Check(std::find(said.begin(), said.end(), "3 pictures renamed.") != said.end(),
                      "the box tells of three pictures renamed"));
  }
  const std::vector<std::string> renamed = {"x_p0.png", "x_p1.png", "x_p2.png"};
  ExpectAQuickEndWithTheSettings(trial, trial.KillServer(), "with the rename's box open");
  EXPECT_EQ(FilesIn(folder), renamed);
  EXPECT_EQ(tess_test::StoredFileNames(catalogue.string()), renamed) << "the next start shows the renamed pictures";
}

// The user adds a task of the shipped local-folder certificate for a folder of many pictures
// in the bottom panel and starts it; the display ends while the pictures are being stored.
TEST(DisplayLossE2E, TheDisplayEndingDuringADownload) {
  Trial trial;
  if (!trial.MainWindowShows()) return;
  constexpr int kPictures = 1000;  // many more than a run stores in the moments the test waits
  const fs::path source = trial.work().path() / "camera";
  for (int p = 0; p < kPictures; ++p)
    trial.work().Write("camera/shot-" + std::to_string(p) + ".png",
                       tess_test::MakePng(tess_test::NoiseImage(100, 90, p)));  // above the smallest kept size
  const fs::path downloads = trial.data() / "Nevlora";
  const auto stored = [&] {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(downloads, ec); !ec && it != fs::end(it); it.increment(ec))
      n += it->is_regular_file(ec) && it->path().extension() == ".png";
    return n;
  };
  {
    XDesktop desk;
    AccessibleDesktop access;
    ASSERT_TRUE(Check(access.Connected(), "the test reaches the session's accessibility bus"));
    const QRect view = tess_test::WaitForControl(access, kFrame, "ThumbList");
    const QPoint in_panel(view.center().x(), view.bottom() - 120);
    const QPoint button = tess_test::WaitForControl(access, kFrame, "Downloads").center();
    ASSERT_TRUE(Check(tess_test::ClickAt(button) && tess_test::MovePointer(in_panel), "a click on Downloads"));
    ASSERT_TRUE(Check(RunUntil([&] { return desk.Viewable(desk.Find("BottomWnd")); }), "the bottom panel shows"));
    ClickControl(access, "BottomWnd", "Tasks");
    ClickControl(access, "BottomWnd", "Folder");
    ASSERT_TRUE(Check(RunUntil([&] { return desk.Viewable(desk.Find("AddFileDlg")); }), "the folder dialog opens"));
    // The only folder certificate the program ships is chosen already.
    ASSERT_TRUE(Check(RunUntil([&] { return tess_test::ShowsAChosenSite(access, "AddFileDlg"); }),
                      "the local-folder certificate is chosen"));
    tess_test::TypeInto(access, "AddFileDlg", "webentry", source.string());
    ClickControl(access, "AddFileDlg", "OK");
    ASSERT_TRUE(Check(RunUntil([&] { return !desk.Viewable(desk.Find("AddFileDlg")); }), "the dialog closes"));
    ClickControl(access, "BottomWnd", "Start");
    ASSERT_TRUE(Check(RunUntil([&] { return stored() > 0; }), "the task stores its first pictures"));
  }
  RunFor(RandomMs(0, 50));
  const size_t before = stored();
  ExpectAQuickEndWithTheSettings(trial, trial.KillServer(), "during a download, " + std::to_string(before) + " stored");
  EXPECT_LT(before, size_t{kPictures}) << "the display ended after the download, not during it";
}

TEST(DisplayLossE2E, TheDisplayEndingWhileTheProgramIsIdle) {
  for (int i = 0; i < 3; ++i) {
    Trial trial;
    if (!trial.MainWindowShows()) return;
    const int after = RandomMs(0, 1500);
    RunFor(after);
    ExpectAQuickEndWithTheSettings(trial, trial.KillServer(), std::to_string(after) + " ms after the window mapped");
  }
}

// SIGTERM and the display's end one after the other, as a logout may send them: the program
// ends either way, never hangs, and loses nothing.
TEST(DisplayLossE2E, TheDisplayEndingJustAfterSigterm) {
  for (int i = 0; i < 5; ++i) {
    Trial trial;
    if (!trial.MainWindowShows()) return;
    const int after = RandomMs(0, 40);
    kill(static_cast<pid_t>(trial.program().processId()), SIGTERM);
    usleep(static_cast<useconds_t>(after) * 1000);  // the gap a logout leaves, not a wait
    ExpectAQuickEndWithTheSettings(trial, trial.KillServer(), std::to_string(after) + " ms after SIGTERM");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: display_loss_e2e [gtest options] <tessaryn>\n");
    return 2;
  }
  // The test's own side needs no display: the program's server is the one each trial starts.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  if (NodePool_Init() != 1) return 1;  // the catalogue reader's nodes
  g_program = QString::fromLocal8Bit(argv[1]);
  if (const char* s = std::getenv("TESS_LSAN_SUPPRESSIONS")) g_suppressions = s;
  return RUN_ALL_TESTS();
}
