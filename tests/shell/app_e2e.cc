// The real program under the caller's X server (an Xvfb with a window manager and a D-Bus
// session of its own, started by app_e2e.sh), driven from outside as a user and a desktop
// would: a temp home, a folder of pictures dropped on the window over XDND, a download task
// added and run from the bottom panel, clicks and keys through xdotool on controls found by
// their accessible names on the session's accessibility bus, the tests' chat server on
// 127.0.0.1, a task of each web kind against a loopback nginx from the shipped certificates,
// a second start while the window is minimised and covered, SIGTERM, the exit signals while a
// box of the start is open and while a panel's dialog is open, a refused start, a start
// without a display and one
// without the skin. Each step group is a test of its own, run in
// order on the one program; each step leaves a PNG of the whole screen in the output folder.
// Every wait is for something the server, the files or the screen show, with a deadline.
// Usage: app_e2e [gtest options] <tessaryn> <output folder>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_test_keys.h"
#include "netenginer/buffer_pool.h"
#include "support/chat_server.h"
#include "support/nginx_server.h"
#include "support/picture_maker.h"
#include "support/screen/accessible_desktop.h"
#include "support/screen/screen_driver.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"
#include "support/x11/x_desktop.h"
#include "support/x11/xdnd_source.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tess_test::AccessibleDesktop;
using tess_test::Check;
using tess_test::ClickAt;
using tess_test::ClickControl;
using tess_test::GrabScreen;
using tess_test::MovePointer;
using tess_test::RunUntil;
using tess_test::XDesktop;
using tess_test::Xdo;

// Qt's X11 platform keeps a D-Bus connection whose last buffer libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

std::string g_out;

// The top-level windows by the titles the program gives them.
constexpr char kFrame[] = "Tessaryn";
constexpr char kLeftPanel[] = "LeftWnd";
constexpr char kBottomPanel[] = "BottomWnd";
constexpr char kViewer[] = "ImageWindow";
// The folder a user drops, and the catalogue of its snap.
constexpr char kDropped[] = "holiday pictures.Lisbon.2024";
const std::string kDroppedSnap = std::string(kDropped) + ".snap";

QString N(int v) { return QString::number(v); }

QImage Screen() { return GrabScreen(); }

void Shot(const std::string& name) { tess_test::SaveShot(Screen(), g_out, name); }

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

// The room texts that connection `k` of the server has received from its client.
std::vector<std::string> RoomTexts(tess_test::TestChatServer& server, size_t k) {
  std::vector<std::string> texts;
  for (const tess_test::Bytes& packet : server.Packets(k)) {
    uint32_t x = 0, y = 0, size = 0;
    const auto n = static_cast<uint32_t>(packet.size());
    if (DecodePacketKind(packet.data(), n, &x, &y) != IMPK_TEXT_ALL) continue;
    void* block = DecodeTextPacket(packet.data(), n, chat_test::TestKeys(), &size);
    if (!block) continue;
    if (size > sizeof(ChatTextRecord)) texts.emplace_back(static_cast<const char*>(block) + sizeof(ChatTextRecord));
    qorBufferImpl::instance()->free(block);
  }
  return texts;
}

// The environment of a start from the user's desktop: a home of its own, and the session's
// accessibility bus in use, as when a screen reader runs.
QProcessEnvironment HomeEnv(const fs::path& home, const fs::path& runtime) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
  env.remove("XDG_CONFIG_HOME");
  env.remove("XDG_DOCUMENTS_DIR");
  env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  env.insert("LSAN_OPTIONS", "suppressions=" + qEnvironmentVariable("TESS_LSAN_SUPPRESSIONS"));
  return env;
}

bool IsEmptyFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && fs::is_empty(p, ec);
}

// --- pictures and how they show on the screen ----------------------------------------------

constexpr int kPictures = 4;
constexpr int kPictureWidth = 320, kPictureHeight = 240;

// Picture i is four solid quarters, each of a colour no other picture and nothing of the skin
// has, so that the screen tells which picture is drawn where and at what size.
QRgb QuarterColour(int picture, int quarter) { return qRgb(30 + 60 * picture, 20 + 60 * quarter, 123); }

tess_test::RgbaImage QuarterPicture(int picture) {
  tess_test::RgbaImage image(kPictureWidth, kPictureHeight);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const QRgb c = QuarterColour(picture, (y >= image.height / 2) * 2 + (x >= image.width / 2));
      image.at(x, y) = {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))};
    }
  }
  return image;
}

// Where a colour lies within `area` of the screen: its pixel count and bounding box.
struct Found {
  int count = 0;
  QRect box;
};
Found FindColour(const QImage& screen, const QRect& area, QRgb colour) {
  Found f;
  const QRect r = area.intersected(screen.rect());
  int left = r.right() + 1, top = r.bottom() + 1, right = -1, bottom = -1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      if ((row[x] & 0xFFFFFF) != (colour & 0xFFFFFF)) continue;
      ++f.count;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (f.count) f.box = QRect(QPoint(left, top), QPoint(right, bottom));
  return f;
}

QRect AreaOf(const XDesktop::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Every picture shows within `area` scaled down to a thumbnail: all four quarters, each
// smaller than in the picture itself.
bool ThumbnailsShow(const QRect& area) {
  const QImage screen = Screen();
  for (int p = 0; p < kPictures; ++p) {
    for (int q = 0; q < 4; ++q) {
      const Found f = FindColour(screen, area, QuarterColour(p, q));
      if (f.count < 1000 || f.box.width() >= kPictureWidth / 2 || f.box.height() >= kPictureHeight / 2) return false;
    }
  }
  return true;
}

// Where picture `p`'s thumbnail shows within `area`, once all four quarters of it are drawn
// there (a window just closed over it may not have been painted over yet).
QRect ThumbnailOf(const QRect& area, int p) {
  QRect shown;
  Check(RunUntil([&] {
          const QImage screen = Screen();
          shown = {};
          for (int q = 0; q < 4; ++q) {
            const Found f = FindColour(screen, area, QuarterColour(p, q));
            if (!f.count) return false;
            shown |= f.box;
          }
          return shown.width() < kPictureWidth && shown.height() < kPictureHeight;
        }),
        "the thumbnail of picture " + std::to_string(p) + " shows");
  return shown;
}

// Picture `p` shows within `area` at its own size: four quarters of half its size, side by side.
bool ShownAtOwnSize(const QRect& area, int p) {
  const QImage screen = Screen();
  QRect quarters[4];
  for (int q = 0; q < 4; ++q) {
    quarters[q] = FindColour(screen, area, QuarterColour(p, q)).box;
    if (quarters[q].size() != QSize(kPictureWidth / 2, kPictureHeight / 2)) return false;
  }
  return quarters[1].topLeft() == quarters[0].topRight() + QPoint(1, 0) &&
         quarters[2].topLeft() == quarters[0].bottomLeft() + QPoint(0, 1) &&
         quarters[3].topLeft() == quarters[0].bottomRight() + QPoint(1, 1);
}

// Another program's window over the whole screen, as a user's other work would be.
constexpr QRgb kCoverColour = qRgb(90, 60, 40);
class CoverWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), kCoverColour); }
};

bool Above(const std::vector<XDesktop::Window>& stacking, XDesktop::Window upper, XDesktop::Window lower) {
  const auto u = std::find(stacking.begin(), stacking.end(), upper);
  const auto l = std::find(stacking.begin(), stacking.end(), lower);
  return u != stacking.end() && l != stacking.end() && u > l;
}

bool Viewable(XDesktop& desk, const char* title) { return desk.Viewable(desk.Find(title)); }

// A click on a tool-bar button that slides a panel out, the pointer going on at once to `rest`
// inside where the panel lies: a panel left without the pointer slides away again, and a
// loaded machine may take longer than that to show it.
bool OpenPanel(AccessibleDesktop& access, const char* button, QPoint rest) {
  const QPoint at = tess_test::WaitForControl(access, kFrame, button).center();
  return Check(Xdo({"mousemove", N(at.x()), N(at.y()), "click", "1", "mousemove", N(rest.x()), N(rest.y())}),
               std::string("a click on ") + button);
}

// The viewer's buttons show once the pointer comes near their edge of the window ("next" at
// the right, the tool row with "X" at the top): the pointer goes to the middle of that edge,
// then the button is clicked by its name once it shows, as a user would.
QPoint RightEdge(const XDesktop::Rect& r) { return {r.x + r.width - 4, r.y + r.height / 2}; }
QPoint TopEdge(const XDesktop::Rect& r) { return {r.x + r.width / 2, r.y + 4}; }
void PressViewerButton(AccessibleDesktop& access, QPoint near, const char* name) {
  Check(MovePointer(near), std::string("the pointer goes near the viewer's ") + name);
  ClickControl(access, kViewer, name);
}

// The viewer under the user's hands: the stepping button at its right edge and its close
// button answer real clicks, a double click opens it again, and after the main window is
// minimised and restored the viewer that comes back with it still draws its picture.
void ViewerButtonsAndRestore(XDesktop& desk, AccessibleDesktop& access, XDesktop::Window frame,
                             const QRect& frame_area) {
  const XDesktop::Window viewer = desk.Find(kViewer);
  const XDesktop::Rect vr = desk.Geometry(viewer);
  const QRect viewer_area = AreaOf(vr);
  PressViewerButton(access, RightEdge(vr), ">");
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 2); }), "the viewer steps to the next picture");
  Shot("04b-viewer-next");
  PressViewerButton(access, TopEdge(vr), "X");
  Check(RunUntil([&] { return !desk.Viewable(viewer); }), "the viewer closes");

  Check(ClickAt(ThumbnailOf(frame_area, 1).center(), 2), "a double click on the second thumbnail again");
  Check(RunUntil([&] { return desk.Viewable(viewer) && ShownAtOwnSize(viewer_area, 1); }),
        "the viewer opens again on that picture");

  Check(Xdo({"windowminimize", N(static_cast<int>(frame))}), "the main window is minimised under the viewer");
  Check(RunUntil([&] { return !desk.Viewable(frame) && !desk.Viewable(viewer); }),
        "the viewer goes with the minimised main window");
  Check(Xdo({"windowactivate", N(static_cast<int>(frame))}), "the main window is restored");
  Check(RunUntil([&] { return desk.Viewable(frame) && desk.Viewable(viewer); }), "the viewer comes back with it");
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 1); }), "the restored viewer draws its picture");
  Shot("04c-viewer-restored");
}

// The viewer's keys after a click on one of its buttons (which then holds the focus) still
// step through the pictures; the window manager's close (Alt+F4) hides the viewer as its "X"
// does, and a double click opens it again on the picture clicked.
void ViewerKeysAndDesktopClose(XDesktop& desk, AccessibleDesktop& access, const QRect& frame_area) {
  const XDesktop::Window viewer = desk.Find(kViewer);
  const XDesktop::Rect vr = desk.Geometry(viewer);
  const QRect viewer_area = AreaOf(vr);
  PressViewerButton(access, RightEdge(vr), ">");
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 2); }), "the viewer steps to the third picture");
  Check(Xdo({"key", "Right"}), "Right after the click on the button");
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 3); }), "Right steps to the fourth picture");
  Check(Xdo({"key", "Left"}), "Left");
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 2); }), "Left steps back to the third picture");
  Shot("04d-viewer-keys");
  Check(Xdo({"windowactivate", "--sync", N(static_cast<int>(viewer)), "key", "alt+F4"}), "Alt+F4 on the viewer");
  Check(RunUntil([&] { return !desk.Viewable(viewer); }), "the window manager's close hides the viewer");
  Check(ClickAt(ThumbnailOf(frame_area, 0).center(), 2), "a double click on the first thumbnail");
  Check(RunUntil([&] { return Viewable(desk, kViewer) && ShownAtOwnSize(AreaOf(desk.Geometry(desk.Find(kViewer))), 0); }),
        "the viewer opens again on that picture after Alt+F4");
  Shot("04e-viewer-after-alt-f4");
}

// A quick click on the caption's title leaves the window where it is, even when the pointer
// then moves on; a drag with the button held moves it and ends with the release.
void CaptionClickAndDrag(XDesktop& desk, AccessibleDesktop& access, XDesktop::Window frame) {
  const XDesktop::Rect at = desk.Geometry(frame);
  // The caption's title label carries the window's title.
  const QPoint title = tess_test::WaitForControl(access, kFrame, kFrame).center();
  const int cx = title.x(), cy = title.y();
  Check(ClickAt(title), "a quick click on the caption");
  Check(MovePointer({cx + 150, cy + 60}), "the pointer moves on after the click");
  const XDesktop::Rect clicked = desk.Geometry(frame);
  Check(clicked.x == at.x && clicked.y == at.y, "the quick click left the window where it was");
  Check(Xdo({"mousemove", N(cx), N(cy), "mousedown", "1", "mousemove", N(cx + 10), N(cy)}),
        "a press on the caption and a first move");
  int step = 10;
  const bool moving = RunUntil([&] {
    step += 10;
    MovePointer({cx + step, cy + step / 2});
    return desk.Geometry(frame).x != at.x;
  });
  Check(moving, "the window follows the pointer while the button is held");
  Check(Xdo({"mouseup", "1"}), "the button is released");
  XDesktop::Rect dropped{};
  Check(RunUntil([&] {
          const XDesktop::Rect before = desk.Geometry(frame);
          MovePointer({cx + step + 80, cy + step});
          dropped = desk.Geometry(frame);
          return before.x == dropped.x && before.y == dropped.y;
        }),
        "after the release the window stays put");
  Check(dropped.x - at.x >= 10, "the drag moved the window (" + std::to_string(dropped.x - at.x) + " pixels)");
}

// A download task run from the bottom panel.

// A picture of noise, too big to compress below the panel's smallest default file size.
tess_test::RgbaImage NoisePicture(uint32_t seed) {
  tess_test::RgbaImage image(160, 120);
  uint32_t state = seed * 2654435761u + 1;
  for (tess_test::Rgba& pixel : image.pixels) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    pixel = {static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 16), 255};
  }
  return image;
}

// Every file below `folder` by its bytes.
std::multiset<std::string> FileContents(const fs::path& folder) {
  std::multiset<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file()) files.insert(tess_test::TempDir::Read(it->path()));
  return files;
}

// The snaps of the folder group other than `known`.
std::vector<fs::path> NewSnaps(const fs::path& group, const fs::path& known) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(group, ec))
    if (entry.path().extension() == ".snap" && entry.path() != known) found.push_back(entry.path());
  return found;
}

// Points of the main view (the thumbnail list) that the panels cover when they slide out:
// the left panel's lower part, the bottom panel's, and a corner far from both.
QPoint InLeftPanel(const QRect& view) { return {view.left() + 90, view.bottom() - 100}; }
QPoint InBottomPanel(const QRect& view) { return {view.center().x(), view.bottom() - 40}; }
QPoint AwayFromPanels(const QRect& view) { return {view.right() - 60, view.top() + 40}; }

void ShowSnapAgain(XDesktop& desk, AccessibleDesktop& access, const XDesktop::Rect& fr, const QRect& view,
                   const fs::path& known);

// The user opens the bottom panel from the tool bar, adds a task of the shipped local-folder
// certificate for `source` in the panel's folder dialog, starts it and waits for its pictures
// in the download folder and its folder's snap; then the pointer leaves and the panel goes.
void RunFolderDownload(XDesktop& desk, AccessibleDesktop& access, const XDesktop::Rect& fr, const QRect& view,
                       const fs::path& source, const fs::path& data, const fs::path& known_snap) {
  OpenPanel(access, "Downloads", InBottomPanel(view) - QPoint(0, 80));
  XDesktop::Window panel = 0;
  Check(RunUntil([&] { return desk.Viewable(panel = desk.Find(kBottomPanel)); }), "the bottom panel shows");
  const XDesktop::Rect bp = desk.Geometry(panel);
  Check(bp.x == fr.x && bp.width == fr.width && bp.y + bp.height == fr.y + fr.height && bp.height == 295,
        "the bottom panel lies along the frame's lower edge");
  ClickControl(access, kBottomPanel, "Tasks");
  ClickControl(access, kBottomPanel, "Folder");
  const char* dialog = "AddFileDlg";
  Check(RunUntil([&] { return Viewable(desk, dialog); }), "the folder dialog opens");
  // The certificate from the keyboard: the list (named, as a drop-down list is, by the line it
  // shows) opens on its first line, the next is the only folder certificate the program ships.
  ClickControl(access, dialog, "(choose a site)");
  Check(Xdo({"key", "--delay", "100", "Down", "Return"}), "the local-folder certificate is chosen");
  tess_test::TypeInto(access, dialog, "webentry", source.string());
  Shot("03a-folder-task");
  ClickControl(access, dialog, "OK");
  Check(RunUntil([&] { return !Viewable(desk, dialog); }), "the dialog closes");
  Check(desk.Viewable(panel), "the panel stays up after the dialog");
  ClickControl(access, kBottomPanel, "Start");

  const std::multiset<std::string> pictures = FileContents(source);
  const fs::path downloads = data / "Nevlora";
  Check(RunUntil([&] { return FileContents(downloads) == pictures; }),
        "the task stores each picture of the folder once, byte for byte, in the download folder");
  const fs::path group = known_snap.parent_path();
  std::vector<fs::path> made;
  Check(RunUntil([&] { return (made = NewSnaps(group, known_snap)).size() == 1; }),
        "the task's folder becomes a new snap of the folder group");
  Shot("03b-folder-task-done");

  // The tree shows the new snap beside the dropped folder's; a click on the dropped folder's
  // snap brings its thumbnails back for the steps after this one.
  OpenPanel(access, "Snaps", InLeftPanel(view));
  Check(RunUntil([&] { return Viewable(desk, kLeftPanel); }), "the snap tree shows");
  if (made.size() == 1)
    Check(!tess_test::WaitForControl(access, kLeftPanel, made[0].stem().string()).isEmpty(),
          "the new snap shows in the tree");
  Shot("03c-new-snap");
  ShowSnapAgain(desk, access, fr, view, known_snap);
}

// A click on the snap `known` in the shown snap tree brings its thumbnails back; the pointer
// leaves and every panel slides away.
void ShowSnapAgain(XDesktop& desk, AccessibleDesktop& access, const XDesktop::Rect& fr, const QRect& view,
                   const fs::path& known) {
  ClickControl(access, kLeftPanel, known.stem().string());
  Check(MovePointer(AwayFromPanels(view)), "the pointer leaves the panels");
  Check(RunUntil([&] { return !Viewable(desk, kBottomPanel) && !Viewable(desk, kLeftPanel); }), "the panels slide away");
  Check(RunUntil([&] { return ThumbnailsShow(AreaOf(fr)); }), "the snap's thumbnails show again");
}

// The user adds a task in the bottom panel's dialog that `button` opens (its window `dialog`),
// choosing the only shipped certificate of its kind and typing `entry`; `more` works the rest
// of the dialog. Start runs it until the panel offers Start again; the download folder then
// holds `pictures` besides what it held before.
void RunWebTask(XDesktop& desk, AccessibleDesktop& access, const QRect& view, const char* button,
                const char* dialog, const std::string& entry, const std::function<void()>& more,
                const std::multiset<std::string>& pictures, const fs::path& data, const std::string& shot) {
  OpenPanel(access, "Downloads", InBottomPanel(view) - QPoint(0, 80));
  XDesktop::Window panel = 0;
  Check(RunUntil([&] { return desk.Viewable(panel = desk.Find(kBottomPanel)); }), "the bottom panel shows");
  ClickControl(access, kBottomPanel, "Tasks");
  ClickControl(access, kBottomPanel, button);
  Check(RunUntil([&] { return Viewable(desk, dialog); }), std::string("the dialog of ") + button + " opens");
  ClickControl(access, dialog, "(choose a site)");
  Check(Xdo({"key", "--delay", "100", "Down", "Return"}), std::string("the certificate of ") + button + " is chosen");
  tess_test::TypeInto(access, dialog, "webentry", entry);
  if (more) more();
  Shot(shot + "a-" + dialog);
  ClickControl(access, dialog, "OK");
  Check(RunUntil([&] { return !Viewable(desk, dialog); }), "the dialog closes with a task");
  const fs::path downloads = data / "Nevlora";
  std::multiset<std::string> expected = FileContents(downloads);
  expected.insert(pictures.begin(), pictures.end());
  ClickControl(access, kBottomPanel, "Start");
  Check(RunUntil([&] { return FileContents(downloads) == expected; }),
        std::string("the task of ") + button + " stores its pictures, each once");
  // The start button comes back once the task has ended.
  const auto offers_start = [&] {
    const std::vector<std::string> names = access.ShowingNames(kBottomPanel);
    return std::find(names.begin(), names.end(), "Start") != names.end();
  };
  Check(RunUntil(offers_start), "the task ends");
  Check(FileContents(downloads) == expected, "nothing more is stored");
  Shot(shot + "b-done");
  Check(MovePointer(AwayFromPanels(view)), "the pointer leaves the panel");
  Check(RunUntil([&] { return !desk.Viewable(panel); }), "the panel slides away");
}

// The keys a user may press in any window, as xdotool names them.
const QStringList kUserKeys = {"Escape", "Return", "KP_Enter", "Left", "Right", "Up", "Down", "Delete", "Prior", "Next"};

// The keys pressed in the main window and in each panel end no window: the program runs on,
// each panel comes back on its tool-bar button at its full size, and "Pictures..." opens its
// menu at the pointer. The viewer is closed first, uncovering the main view.
void KeysEndNoWindow(XDesktop& desk, AccessibleDesktop& access, XDesktop::Window frame, const QRect& view,
                     QProcess& program) {
  const auto alive = [&] { return program.state() == QProcess::Running && desk.Viewable(frame); };
  const XDesktop::Window viewer = desk.Find(kViewer);
  if (desk.Viewable(viewer)) {
    PressViewerButton(access, TopEdge(desk.Geometry(viewer)), "X");
    Check(RunUntil([&] { return !desk.Viewable(viewer); }), "the viewer closes, uncovering the main view");
  }
  // Straight from the closed viewer to "Snaps", and again once it has slid away (the window
  // manager maps it anew): the left panel stands beside the view at its full width under the
  // resting pointer, and is still there after the grace a show gives.
  const QPoint rest = InLeftPanel(view);
  const auto standing = [&] {
    const XDesktop::Rect r = desk.Geometry(desk.Find(kLeftPanel));
    return Viewable(desk, kLeftPanel) && r.width == 295 && QRect(r.x, r.y, r.width, r.height).contains(rest);
  };
  for (const char* when : {"after the viewer", "shown again"}) {
    const std::string step = std::string("the snap tree ") + when;
    OpenPanel(access, "Snaps", rest);
    Check(RunUntil(standing), step + " stands at its full width under the pointer");
    QElapsedTimer since;
    since.start();
    Check(RunUntil([&] { return !standing() || since.elapsed() > 2500; }) && standing(),
          step + " still stands after the grace");
    Check(MovePointer(AwayFromPanels(view)), "the pointer leaves the snap tree");
    Check(RunUntil([&] { return !Viewable(desk, kLeftPanel); }), step + " slides away");
  }
  Check(ClickAt(AwayFromPanels(view)), "a click into the main view, beside the thumbnails");
  Check(tess_test::PressKeys(kUserKeys), "Escape, Return, the arrows, Delete and the page keys in the main window");
  Shot("09a-keys-in-main-window");

  // Each panel, opened by its tool-bar button (the clicks after the keys show that the program
  // took them and runs on), at its full size: the left panel as wide as its layout, the
  // bottom one as high.
  const struct {
    const char* title;
    const char* button;
    QPoint rest;
    const char* inside;  // a control filling the panel's lower part
    bool wide;
  } panels[] = {{kLeftPanel, "Snaps", InLeftPanel(view), "SnapTree", true},
                {kBottomPanel, "Downloads", InBottomPanel(view), "tabs", false}};
  for (const auto& p : panels) {
    const std::string name = p.title;
    const auto full = [&] {
      const XDesktop::Rect r = desk.Geometry(desk.Find(p.title));
      return desk.Viewable(desk.Find(p.title)) && (p.wide ? r.width : r.height) == 295;
    };
    OpenPanel(access, p.button, p.rest);
    Check(RunUntil(full), name + " shows at its full size");
    Check(alive(), "the program runs on with its main window");
    const QRect inside = tess_test::WaitForControl(access, p.title, p.inside);
    Check(ClickAt({inside.center().x(), inside.bottom() - 20}), "a click into " + name);
    Check(tess_test::PressKeys(kUserKeys), "the keys in " + name);
    OpenPanel(access, p.button, p.rest);
    Check(RunUntil([&] { return alive() && full(); }), name + " shows again");
    Shot("09b-keys-in-" + name);
    Check(MovePointer(AwayFromPanels(view)), "the pointer leaves " + name);
    Check(RunUntil([&] { return !Viewable(desk, p.title); }), name + " slides away");
  }

  const QPoint pointer = tess_test::WaitForControl(access, kFrame, "Pictures...").center();
  const QRect below(pointer + QPoint(4, 20), QSize(90, 60));  // over the main view
  Check(MovePointer(pointer), "the pointer goes to Pictures...");
  const QImage before = Screen().copy(below);
  Check(ClickAt(pointer), "a click on Pictures...");
  Check(RunUntil([&] { return Screen().copy(below) != before; }), "the picture menu opens at the pointer");
  Shot("09c-picture-menu");
  Check(Xdo({"key", "Escape"}), "Escape closes the menu");
  Check(RunUntil([&] { return Screen().copy(below) == before; }), "the menu is gone");
  Check(alive(), "the main window stays");
}

// One run of the program that the step groups below share, in their order: each group is a
// test of its own and starts where the one before it left the program.
struct Session {
  QString program;
  XDesktop desk;
  AccessibleDesktop access;
  tess_test::TempDir work;
  fs::path home, data, folder_group, pictures, camera;
  std::unique_ptr<tess_test::TestChatServer> server;
  QProcess first;
  XDesktop::Window frame = 0;
  XDesktop::Rect fr;
  QRect frame_area;
  QRect view;  // the main view's thumbnail list
};
Session* g_session = nullptr;

class AppE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) != "FirstStartMapsTheMainWindow" &&
        !S().frame)
      GTEST_SKIP() << "the program's main window never showed";
  }
  static Session& S() { return *g_session; }
};

TEST_F(AppE2E, FirstStartMapsTheMainWindow) {
  Session& s = S();
  ASSERT_TRUE(s.desk.Connected()) << "the test reaches its X server";
  ASSERT_TRUE(s.access.Connected()) << "the test reaches the session's accessibility bus";
  Check(RunUntil([&] { return s.desk.WindowManagerRuns(); }), "a window manager runs on the test's server");

  const fs::path sound = fs::path(s.program.toStdString()).parent_path() / "hint100.wav";
  const std::string wave = tess_test::TempDir::Read(sound);
  Check(wave.size() > 44 && wave.compare(0, 4, "RIFF") == 0 && wave.compare(8, 4, "WAVE") == 0,
        "the build made the hint sound beside the program");

  s.home = s.work.path() / "home";
  s.data = s.home / "Documents" / "Tessaryn";
  s.server = std::make_unique<tess_test::TestChatServer>();
  {
    const ChatKeyPair& k = chat_test::TestKeys();
    const fs::path ini = s.work.Write(
        "home/Documents/Tessaryn/chat.ini",
        "[server]\nhost = 127.0.0.1\nport = " + std::to_string(s.server->port()) +
            "\n[keys]\npublic = " + Hex(k.public_key.data(), 40) +
            "\nprivate = " + Hex(k.private_key.data(), 20) + "\n");
    chmod(ini.c_str(), 0600);
  }
  // The folder a user drops: real pictures, a space in its name that the URI carries as %20, and
  // dots that are no extension.
  s.pictures = s.work.path() / kDropped;
  for (int p = 0; p < kPictures; ++p)
    s.work.Write(std::string(kDropped) + "/beach-" + std::to_string(p) + ".png", tess_test::MakePng(QuarterPicture(p)));
  // The folder a download task collects: pictures in it and in a sub-folder.
  s.camera = s.work.path() / "camera";
  for (int p = 0; p < 3; ++p)
    s.work.Write("camera/" + std::string(p == 2 ? "more/" : "") + "shot-" + std::to_string(p) + ".png",
                 tess_test::MakePng(NoisePicture(p)));

  s.first.setProcessEnvironment(HomeEnv(s.home, s.work.path()));
  s.first.setWorkingDirectory(QString::fromStdString(s.work.str()));
  s.first.setProcessChannelMode(QProcess::ForwardedChannels);
  s.first.start(s.program, {});
  ASSERT_TRUE(Check(s.first.waitForStarted(10000), "the program starts"));
  ASSERT_TRUE(Check(RunUntil([&] { return Viewable(s.desk, kFrame); }), "the main window maps"));
  s.frame = s.desk.Find(kFrame);
  s.fr = s.desk.Geometry(s.frame);
  Check(s.fr.width == 968 && s.fr.height == 600, "the main window is 968x600 on a 1280-pixel screen");
  for (const char* folder : {"vmgr", "histroy", "Nevlora"})
    Check(fs::is_directory(s.data / folder), std::string("the first start made ") + folder);
  s.frame_area = AreaOf(s.fr);
  s.folder_group = s.data / "vmgr" / "Folders";
  s.view = tess_test::WaitForControl(s.access, kFrame, "ThumbList");
  Check(s.frame_area.contains(s.view), "the main view lies in the main window");
  Check(RunUntil([&] { return s.desk.ActiveWindow() == s.frame; }), "the main window is the active window");
  Shot("01-main-window");
}

// A folder dropped on the main view, with the pointer where the tree slides out: the tree
// shows and the folder becomes a snap of the folder group, written into vmgr; its thumbnails
// then show in the main view.
TEST_F(AppE2E, ADroppedFolderBecomesASnapWithThumbnails) {
  Session& s = S();
  XDesktop& desk = s.desk;
  const QPoint drop = InLeftPanel(s.view);
  Check(MovePointer(drop), "the pointer goes over the main view");
  std::string why;
  Check(tess_test::DropFiles({s.pictures.string()}, drop.x(), drop.y(), 20000, &why),
        "the window takes the dropped folder over XDND " + why);
  Check(RunUntil([&] { return Viewable(desk, kLeftPanel); }), "the drop shows the snap tree");
  Check(RunUntil([&] { return fs::exists(s.folder_group / kDroppedSnap); }),
        "the dropped folder is a snap of the folder group");
  Shot("02-dropped-folder");

  // In the tree: open the folder group, pick the new snap, then leave the panel so that it
  // slides away from the thumbnails.
  ClickControl(s.access, kLeftPanel, "Folders", 2);
  ClickControl(s.access, kLeftPanel, kDropped);
  Check(MovePointer(AwayFromPanels(s.view)), "the pointer leaves the tree");
  Check(RunUntil([&] { return !Viewable(desk, kLeftPanel); }), "the tree slides away");
  Check(RunUntil([&] { return ThumbnailsShow(s.frame_area); }),
        "the snap's thumbnails show in the main view, drawn from its pictures");
  Shot("03-thumbnails");
}

TEST_F(AppE2E, AFolderDownloadTaskStoresItsPicturesAndMakesASnap) {
  Session& s = S();
  RunFolderDownload(s.desk, s.access, s.fr, s.view, s.camera, s.data, s.folder_group / kDroppedSnap);
}

// The shipped certificates for any site make a task of each web kind from an address alone,
// against a site on a loopback nginx: the web site's pages two links deep on its own host, the
// one page's pictures, an address rule over ten numbers.
TEST_F(AppE2E, EachWebTaskKindRunsFromAnAddressAlone) {
  Session& s = S();
  tess_test::TempDir site;
  std::vector<std::string> bytes;
  for (uint32_t p = 0; p < 14; ++p) bytes.push_back(tess_test::MakePng(NoisePicture(100 + p)));
  auto page = [&](const char* name, const std::string& body) {
    site.Write(name, "<html><body>" + body + "<!--" + std::string(2100, '.') + "--></body></html>");
  };
  for (int p = 0; p < 4; ++p) site.Write("pictures/" + std::to_string(p) + ".png", bytes[p]);
  for (int n = 0; n <= 9; ++n) site.Write("gallery/" + std::to_string(n) + ".png", bytes[4 + n]);
  page("index.html", "<img src='pictures/0.png'><a href='page-1.html'>one</a>");
  page("page-1.html", "<a href='pictures/1.png'>big</a><a href='page-2.html'>two</a>");
  page("page-2.html", "<img src='pictures/2.png'><a href='page-3.html'>three</a>");
  page("page-3.html", "<img src='pictures/3.png'>");
  tess_test::NginxServer nginx(site.path());

  RunWebTask(s.desk, s.access, s.view, "Web site", "AddWebDlg", nginx.Url("/index.html"), {},
             {bytes[0], bytes[1], bytes[2]}, s.data, "12");
  // The page three links away, which the web site's task left alone.
  RunWebTask(s.desk, s.access, s.view, "Page", "AddPageDlg", nginx.Url("/page-3.html"), {}, {bytes[3]}, s.data,
             "13");
  // Range 1 ticked; its type shows "1 digit" from the start.
  const char* rule = "AddRuleDlg";
  RunWebTask(s.desk, s.access, s.view, "Address rule", rule, nginx.Url("/gallery/(1*).png"), [&] {
    ClickControl(s.access, rule, "(1*)");
    tess_test::TypeInto(s.access, rule, "edit11", "0");
    tess_test::TypeInto(s.access, rule, "edit12", "9");
    ClickControl(s.access, rule, "Verify");
  }, {bytes.begin() + 4, bytes.end()}, s.data, "14");
  // The dropped folder's thumbnails again, for the steps after this one.
  OpenPanel(s.access, "Snaps", InLeftPanel(s.view));
  Check(RunUntil([&] { return Viewable(s.desk, kLeftPanel); }), "the snap tree shows");
  ShowSnapAgain(s.desk, s.access, s.fr, s.view, s.folder_group / kDroppedSnap);
}

// A double click on a thumbnail opens the viewer with that picture at its own size.
TEST_F(AppE2E, TheViewerOpensOnTheDoubleClickedPicture) {
  Session& s = S();
  XDesktop& desk = s.desk;
  Check(ClickAt(ThumbnailOf(s.frame_area, 1).center(), 2), "a double click on the second thumbnail");
  Check(RunUntil([&] { return Viewable(desk, kViewer); }), "the viewer opens");
  const QRect viewer_area = AreaOf(desk.Geometry(desk.Find(kViewer)));
  Check(RunUntil([&] { return ShownAtOwnSize(viewer_area, 1); }), "the viewer shows that picture at its own size");
  Shot("04-viewer");
  ViewerButtonsAndRestore(desk, s.access, s.frame, s.frame_area);
  ViewerKeysAndDesktopClose(desk, s.access, s.frame_area);
}

// The chat: the client connects by itself, the server gives it an id and a room text; the
// caption's chat button opens the room, where the user types and sends.
TEST_F(AppE2E, TheChatRoomReceivesAndSends) {
  Session& s = S();
  XDesktop& desk = s.desk;
  tess_test::TestChatServer& server = *s.server;
  Check(server.WaitForConnections(1), "the chat client connects to the test server");
  const fs::path room_log = s.data / "histroy" / "pubic.txt";
  Check(RunUntil([&] { return tess_test::TempDir::Read(room_log).find("Your id is 1.") != std::string::npos; }),
        "the chat window shows the id the server gave");
  const std::string peer_text = "<b>hello from user 7</b>";
  Check(server.SendRaw(0, TextPacket(7, peer_text)), "the server sends a room text");
  Check(RunUntil([&] { return tess_test::TempDir::Read(room_log).find(peer_text) != std::string::npos; }),
        "the peer's text reaches the room pane and its log as it was written");

  ClickControl(s.access, kFrame, "Chat: online");
  const char* chat_title = "Chat room - my id 1";
  Check(RunUntil([&] { return Viewable(desk, chat_title); }), "the chat room opens with the user's id");
  const std::string typed = "hello from the desktop";
  tess_test::TypeInto(s.access, chat_title, "sendedit", typed);
  ClickControl(s.access, chat_title, "Send");
  Check(RunUntil([&] {
          const std::vector<std::string> texts = RoomTexts(server, 0);
          return std::find(texts.begin(), texts.end(), typed) != texts.end();
        }),
        "the server receives the typed text for the room");
  Check(RunUntil([&] { return tess_test::TempDir::Read(room_log).find(typed) != std::string::npos; }),
        "the sent text is in the room's log");
  Shot("05-chat");
}

TEST_F(AppE2E, KeysEndNoWindow) {
  Session& s = S();
  KeysEndNoWindow(s.desk, s.access, s.frame, s.view, s.first);
}

// The window minimised and another program's window over the whole screen, then a second
// start, from another home: it reaches the first, exits 0 and makes nothing, and the first
// window comes back on top as the active window.
TEST_F(AppE2E, ASecondStartBringsTheFirstWindowBack) {
  Session& s = S();
  XDesktop& desk = s.desk;
  const XDesktop::Window frame = s.frame;
  const XDesktop::Rect& fr = s.fr;
  Check(Xdo({"windowminimize", N(static_cast<int>(frame))}), "the main window is minimised");
  Check(RunUntil([&] { return !desk.Viewable(frame); }), "the minimised main window is unmapped");
  CoverWindow cover;
  cover.setTitle("another program");
  cover.setGeometry(0, 0, 1280, 1024);
  cover.show();
  XDesktop::Window cover_id = 0;
  Check(RunUntil([&] {
          cover_id = desk.Find("another program");
          return desk.Viewable(cover_id) && desk.ActiveWindow() == cover_id && Above(desk.Stacking(), cover_id, frame) &&
                 (Screen().pixel(fr.x + fr.width / 2, fr.y + fr.height / 2) & 0xFFFFFF) == (kCoverColour & 0xFFFFFF);
        }),
        "another window is active and on top");
  Shot("06-minimised-and-covered");
  // Peers that connect and say nothing, and one that asks and is gone before the answer, cost
  // the first instance neither its life nor its answer to the second start.
  const std::string socket_path = (s.work.path() / "MyDemoByQOR2010-2020").string();
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(tess_test::ConnectUnixSocket(socket_path));
  const int gone = tess_test::ConnectUnixSocket(socket_path);
  Check(gone >= 0 && send(gone, "S", 1, MSG_NOSIGNAL) == 1, "a peer asks and goes away at once");
  if (gone >= 0) close(gone);
  const fs::path other_home = s.work.path() / "other-home";
  fs::create_directories(other_home);
  QProcess second;
  second.setProcessEnvironment(HomeEnv(other_home, s.work.path()));
  second.start(s.program, {});
  Check(second.waitForFinished(30000) && second.exitStatus() == QProcess::NormalExit &&
            second.exitCode() == 0,
        "a second start exits with 0");
  Check(IsEmptyFolder(other_home), "a second start writes nothing");
  Check(RunUntil([&] { return desk.Viewable(frame); }), "the first window is shown again");
  Check(RunUntil([&] { return desk.ActiveWindow() == frame; }), "the first window is the active window");
  Check(Above(desk.Stacking(), frame, cover_id), "the first window is above the other window");
  Check(s.first.state() == QProcess::Running, "the first instance still runs");
  for (int fd : silent) close(fd);
  Shot("07-after-second-start");
  cover.hide();
}

TEST_F(AppE2E, ACaptionClickLeavesTheWindowAndADragMovesIt) {
  CaptionClickAndDrag(S().desk, S().access, S().frame);
}

// SIGTERM runs the normal exit: the settings are written, the exit code is 0.
TEST_F(AppE2E, SigtermRunsTheNormalExit) {
  Session& s = S();
  s.first.terminate();
  Check(s.first.waitForFinished(30000), "SIGTERM ends the program");
  Check(s.first.exitStatus() == QProcess::NormalExit && s.first.exitCode() == 0,
        "the program ends with 0 after SIGTERM (code " + std::to_string(s.first.exitCode()) + ")");
  Check(fs::exists(s.data / "setting.ini") && fs::file_size(s.data / "setting.ini") == 288, "the settings were saved");
  Check(fs::exists(s.folder_group / kDroppedSnap), "the dropped folder's snap stays saved");
  Check(!fs::exists(s.data / "coredump"), "no crash report");
  Check(RunUntil([&] { return !Viewable(s.desk, kFrame); }), "the window is gone");
  Shot("08-after-sigterm");
}

// SIGHUP, as a closed terminal sends it, runs the normal exit too.
TEST_F(AppE2E, SighupRunsTheNormalExit) {
  Session& s = S();
  const fs::path hup_home = s.work.path() / "hup-home";
  fs::create_directories(hup_home);
  QProcess hup;
  hup.setProcessEnvironment(HomeEnv(hup_home, s.work.path()));
  hup.setProcessChannelMode(QProcess::ForwardedChannels);
  hup.start(s.program, {});
  Check(RunUntil([&] { return Viewable(s.desk, kFrame); }), "the main window maps again");
  kill(static_cast<pid_t>(hup.processId()), SIGHUP);
  Check(hup.waitForFinished(30000) && hup.exitStatus() == QProcess::NormalExit && hup.exitCode() == 0,
        "the program ends with 0 after SIGHUP (code " + std::to_string(hup.exitCode()) + ")");
  Check(fs::exists(hup_home / "Documents/Tessaryn/setting.ini"), "the settings were saved after SIGHUP");
}

// A start from `home` with the bottom panel's "Web site" dialog open over the main window.
bool StartWithTheWebSiteDialogOpen(Session& s, QProcess& program, const fs::path& home) {
  fs::create_directories(home);
  program.setProcessEnvironment(HomeEnv(home, s.work.path()));
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(s.program, {});
  if (!Check(RunUntil([&] { return Viewable(s.desk, kFrame); }), "the main window maps")) return false;
  OpenPanel(s.access, "Downloads", InBottomPanel(s.view) - QPoint(0, 80));
  Check(RunUntil([&] { return Viewable(s.desk, kBottomPanel); }), "the bottom panel shows");
  ClickControl(s.access, kBottomPanel, "Tasks");
  ClickControl(s.access, kBottomPanel, "Web site");
  return Check(RunUntil([&] { return Viewable(s.desk, "AddWebDlg"); }), "the Web site dialog opens");
}

// An exit signal while a panel's dialog is open ends the dialog first, then the program the
// normal way: each signal, in a start of its own, ends it with 0 and the settings written.
TEST_F(AppE2E, AnExitSignalEndsThePanelsOpenDialogAndThenTheProgram) {
  Session& s = S();
  for (const auto& [sig, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}}) {
    const std::string what = std::string("SIG") + name;
    const fs::path home = s.work.path() / ("dialog-home-" + what);
    QProcess program;
    if (!StartWithTheWebSiteDialogOpen(s, program, home)) break;
    Shot("12-dialog-open-" + what);
    QElapsedTimer since;
    since.start();
    kill(static_cast<pid_t>(program.processId()), sig);
    const bool ended = program.waitForFinished(20000);
    const std::string took = std::to_string(since.elapsed()) + " ms";
    Check(ended, what + " ends the program while the dialog is open");
    if (!ended) program.kill(), program.waitForFinished(10000);
    Check(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
          what + " ends it with 0 (code " + std::to_string(program.exitCode()) + ", " + took + ")");
    Check(fs::exists(home / "Documents/Tessaryn/setting.ini"), "the settings were saved after " + what);
    Check(!fs::exists(home / "Documents/Tessaryn/coredump"), "no crash report");
    Check(RunUntil([&] { return !Viewable(s.desk, "AddWebDlg") && !Viewable(s.desk, kFrame); }), "the windows are gone");
  }
}

// A start whose error box stays open until the test sends `sig`; returns how the program ended.
struct Ended {
  bool normal = false;
  int code = -1;
  std::string said;
};
Ended SignalWhileTheStartBoxIsOpen(Session& s, const fs::path& home, int sig, const std::string& shot) {
  QProcess start;
  start.setProcessEnvironment(HomeEnv(home, s.work.path()));
  start.start(s.program, {});
  Check(RunUntil([&] { return Viewable(s.desk, "MsgDlg"); }), "the start shows its error box");
  Check(!Viewable(s.desk, kFrame), "no main window behind the box");
  Shot(shot);
  kill(static_cast<pid_t>(start.processId()), sig);
  const bool ended = start.waitForFinished(30000);
  Check(ended, "signal " + std::to_string(sig) + " ends the program while its box is open");
  if (!ended) start.kill(), start.waitForFinished(10000);
  return {start.exitStatus() == QProcess::NormalExit, start.exitCode(), start.readAllStandardError().toStdString()};
}

// A data folder that cannot keep anything is told in a box at the start; SIGTERM, SIGHUP and
// Ctrl-C end the program while that box is open, the normal way.
TEST_F(AppE2E, AnExitSignalEndsTheProgramWhileTheStartBoxIsOpen) {
  Session& s = S();
  for (const auto& [sig, name] : {std::pair{SIGTERM, "term"}, std::pair{SIGHUP, "hup"}, std::pair{SIGINT, "int"}}) {
    const std::string home_name = std::string("boxed-home-") + name;
    s.work.Write(home_name + "/Documents/Tessaryn/vmgr", "a file where the catalogues go");
    const fs::path home = s.work.path() / home_name;
    const Ended e = SignalWhileTheStartBoxIsOpen(s, home, sig, std::string("10-start-box-") + name);
    Check(e.normal && e.code == 0, std::string("SIG") + name + " ends it with 0 (code " + std::to_string(e.code) + ")");
  }
}

// A refused start says why on the standard error stream and in a box; it ends with 1.
TEST_F(AppE2E, ARefusedStartShowsWhyInABoxToo) {
  Session& s = S();
  // A data folder whose path leaves the download folder no room in the settings.
  const fs::path home = s.work.path() / std::string(240, 'h');
  fs::create_directories(home);
  const Ended e = SignalWhileTheStartBoxIsOpen(s, home, SIGTERM, "11-refused-start");
  Check(e.normal && e.code == 1 && e.said.find("has a path of") != std::string::npos,
        "the refused start says why and ends with 1 (code " + std::to_string(e.code) + "): " + e.said);
}

// Without a display: a message, a non-zero exit, nothing written.
TEST_F(AppE2E, WithoutADisplayItSaysSoAndWritesNothing) {
  Session& s = S();
  const fs::path bare_home = s.work.path() / "bare-home";
  fs::create_directories(bare_home);
  QProcess headless;
  QProcessEnvironment env = HomeEnv(bare_home, s.work.path());
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  headless.setProcessEnvironment(env);
  headless.start(s.program, {});
  headless.waitForFinished(30000);
  const std::string said = headless.readAllStandardError().toStdString();
  Check(headless.exitCode() != 0 && said.find("no display") != std::string::npos,
        "without a display it says so and fails: " + said);
  Check(IsEmptyFolder(bare_home), "without a display nothing is written");
}

// Without the skin package: a clear message and a non-zero exit.
TEST_F(AppE2E, WithoutTheSkinItSaysSoAndExitsWithOne) {
  Session& s = S();
  const fs::path lone = s.work.path() / "lone";
  fs::create_directories(lone);
  fs::copy_file(s.program.toStdString(), lone / "tessaryn");
  fs::permissions(lone / "tessaryn", fs::perms::owner_all);
  QProcess skinless;
  skinless.setProcessEnvironment(HomeEnv(s.work.path() / "skinless-home", s.work.path()));
  skinless.start(QString::fromStdString((lone / "tessaryn").string()), {});
  skinless.waitForFinished(30000);
  const std::string told = skinless.readAllStandardError().toStdString();
  Check(skinless.exitStatus() == QProcess::NormalExit && skinless.exitCode() == 1 &&
            told.find("default.res is missing") != std::string::npos,
        "without the skin package it says so and exits with 1: " + told);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: app_e2e [gtest options] <tessaryn> <output folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  g_out = argv[2];
  fs::create_directories(g_out);
  const uint32_t pool = qorBuffer_Init(0x100000, 4096);
  if (!pool) return 1;
  int result = 0;
  {
    Session session;
    session.program = QString::fromLocal8Bit(argv[1]);
    g_session = &session;
    result = RUN_ALL_TESTS();
    if (session.first.state() != QProcess::NotRunning) {
      session.first.kill();
      session.first.waitForFinished(10000);
    }
    g_session = nullptr;
  }
  qorBuffer_Exit(pool);
  return result;
}
