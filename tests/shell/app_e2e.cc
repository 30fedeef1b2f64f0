// The real program under the caller's X server (an Xvfb started by app_e2e.sh), driven from
// outside as a user and a desktop would: a temp home, the tests' chat server on 127.0.0.1,
// a second start, SIGTERM, a start without a display and one without the skin. Each step
// leaves a PNG of the whole screen in the output folder.
// Usage: app_e2e <tessaryn> <output folder>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "chat/chat_test_keys.h"
#include "support/chat_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// Qt's X11 platform keeps a D-Bus connection whose last buffer libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

int g_failures = 0;
std::string g_out;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// Polls `done` until it holds or `seconds` pass, keeping this program's own events going.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return p.readAllStandardOutput().toStdString();
}

// The X server's view of the top-level window with that title: "" when there is none.
std::string WindowInfo(const char* title) {
  return Run("xwininfo", {"-name", title});
}

bool Viewable(const char* title) { return WindowInfo(title).find("IsViewable") != std::string::npos; }

void Shot(const std::string& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage image = screen->grabWindow(0).toImage();
  const std::string file = g_out + "/" + name + ".png";
  Check(image.save(QString::fromStdString(file)), "screenshot " + file);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

tess_test::Bytes TextPacket(uint32_t sender, const std::string& text) {
  const ChatTextRecord header{sender, kChatPublicRoom, ChatFormatWord(false, false, false, false, 10),
                              0x000000FF, static_cast<uint32_t>(text.size() + 1)};
  tess_test::Bytes p(kChatMaxPacket);
  p.resize(WriteTextPacket(header, text.c_str(), chat_test::TestKeys(), p.data(), p.size()));
  return p;
}

QProcessEnvironment HomeEnv(const fs::path& home, const fs::path& runtime) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
  env.remove("XDG_CONFIG_HOME");
  env.remove("XDG_DOCUMENTS_DIR");
  env.insert("LSAN_OPTIONS", "suppressions=" + qEnvironmentVariable("TESS_LSAN_SUPPRESSIONS"));
  return env;
}

bool IsEmptyFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && fs::is_empty(p, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: app_e2e <tessaryn> <output folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString program = QString::fromLocal8Bit(argv[1]);
  g_out = argv[2];
  fs::create_directories(g_out);

  const fs::path sound = fs::path(program.toStdString()).parent_path() / "hint100.wav";
  const std::string wave = tess_test::TempDir::Read(sound);
  Check(wave.size() > 44 && wave.compare(0, 4, "RIFF") == 0 && wave.compare(8, 4, "WAVE") == 0,
        "the build made the hint sound beside the program");

  tess_test::TempDir work;
  const fs::path home = work.path() / "home";
  const fs::path data = home / "Documents" / "Tessaryn";
  tess_test::TestChatServer server;
  {
    const ChatKeyPair& k = chat_test::TestKeys();
    const fs::path ini = work.Write(
        "home/Documents/Tessaryn/chat.ini",
        "[server]\nhost = 127.0.0.1\nport = " + std::to_string(server.port()) +
            "\n[keys]\npublic = " + Hex(k.public_key.data(), 40) +
            "\nprivate = " + Hex(k.private_key.data(), 20) + "\n");
    chmod(ini.c_str(), 0600);
  }

  // The first start: the main window maps on the fresh home.
  QProcess first;
  first.setProcessEnvironment(HomeEnv(home, work.path()));
  first.setWorkingDirectory(QString::fromStdString(work.str()));
  first.setProcessChannelMode(QProcess::ForwardedChannels);
  first.start(program, {});
  Check(first.waitForStarted(10000), "the program starts");
  Check(WaitFor([] { return Viewable("Tessaryn"); }, 60), "the main window maps");
  const std::string info = WindowInfo("Tessaryn");
  Check(info.find("Width: 968") != std::string::npos && info.find("Height: 600") != std::string::npos,
        "the main window is 968x600 on a 1280-pixel screen");
  for (const char* folder : {"vmgr", "histroy", "Nevlora"})
    Check(fs::is_directory(data / folder), std::string("the first start made ") + folder);
  Shot("01-main-window");

  // The chat: the client connects by itself, the server gives it an id and a room text.
  Check(server.WaitForConnections(1), "the chat client connects to the test server");
  const fs::path room_log = data / "histroy" / "pubic.txt";
  Check(WaitFor([&] { return tess_test::TempDir::Read(room_log).find("Your id is 1.") != std::string::npos; }, 30),
        "the chat window shows the id the server gave");
  const std::string peer_text = "<b>hello from user 7</b>";
  Check(server.SendRaw(0, TextPacket(7, peer_text)), "the server sends a room text");
  Check(WaitFor([&] { return tess_test::TempDir::Read(room_log).find(peer_text) != std::string::npos; }, 30),
        "the peer's text reaches the room pane and its log as it was written");
  Shot("02-chat-online");

  // A second start, from another home: it reaches the first, exits 0 and makes nothing.
  const fs::path other_home = work.path() / "other-home";
  fs::create_directories(other_home);
  QProcess second;
  second.setProcessEnvironment(HomeEnv(other_home, work.path()));
  second.start(program, {});
  Check(second.waitForFinished(30000) && second.exitStatus() == QProcess::NormalExit &&
            second.exitCode() == 0,
        "a second start exits with 0");
  Check(IsEmptyFolder(other_home), "a second start writes nothing");
  Check(Viewable("Tessaryn"), "the first window is shown after the second start");
  Shot("03-after-second-start");

  // SIGTERM runs the normal exit: the settings are written, the exit code is 0.
  first.terminate();
  Check(first.waitForFinished(30000), "SIGTERM ends the program");
  Check(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
        "the program ends with 0 after SIGTERM (code " + std::to_string(first.exitCode()) + ")");
  Check(fs::file_size(data / "setting.ini") == 288, "the settings were saved");
  Check(!fs::exists(data / "coredump"), "no crash report");
  Check(WaitFor([] { return !Viewable("Tessaryn"); }, 10), "the window is gone");
  Shot("04-after-sigterm");

  // Without a display: a message, a non-zero exit, nothing written.
  const fs::path bare_home = work.path() / "bare-home";
  fs::create_directories(bare_home);
  QProcess headless;
  QProcessEnvironment env = HomeEnv(bare_home, work.path());
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  headless.setProcessEnvironment(env);
  headless.start(program, {});
  headless.waitForFinished(30000);
  const std::string said = headless.readAllStandardError().toStdString();
  Check(headless.exitCode() != 0 && said.find("no display") != std::string::npos,
        "without a display it says so and fails: " + said);
  Check(IsEmptyFolder(bare_home), "without a display nothing is written");

  // Without the skin package: a clear message and a non-zero exit.
  const fs::path lone = work.path() / "lone";
  fs::create_directories(lone);
  fs::copy_file(program.toStdString(), lone / "tessaryn");
  fs::permissions(lone / "tessaryn", fs::perms::owner_all);
  QProcess skinless;
  skinless.setProcessEnvironment(HomeEnv(work.path() / "skinless-home", work.path()));
  skinless.start(QString::fromStdString((lone / "tessaryn").string()), {});
  skinless.waitForFinished(30000);
  const std::string told = skinless.readAllStandardError().toStdString();
  Check(skinless.exitStatus() == QProcess::NormalExit && skinless.exitCode() == 1 &&
            told.find("default.res is missing") != std::string::npos,
        "without the skin package it says so and exits with 1: " + told);

  std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
  return g_failures ? 1 : 0;
}
