/*
 * Carries out user-style driving on the X server. Check prints a line and records a GoogleTest
 * expectation. The grabs read pixels from the primary screen. Every pointer and keyboard action
 * runs xdotool as a child process and succeeds only on a normal exit with code 0. GrabWindow waits
 * through RunUntil for exposure before it paints and grabs.
 */
#include "support/screen/screen_driver.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>

namespace tess_test {

bool Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  // EXPECT_TRUE rather than an assertion, so the test goes on after a failed check and the caller
  // can act on the returned value.
  EXPECT_TRUE(ok) << what;
  return ok;
}

QImage GrabScreen(const QRect& area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // grabWindow with window id 0 grabs the whole screen; the four-argument form cuts `area` out of
  // it.
  const QPixmap shot = area.isEmpty() ? screen->grabWindow(0)
                                      : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

QImage GrabWindow(QWidget* window) {
  Check(RunUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }),
        window->objectName().toStdString() + " is exposed");
  // Pending events are handled first so the widgets hold their final state before the immediate
  // repaint below.
  QCoreApplication::processEvents();
  window->repaint();
  return GrabScreen(QRect(window->pos(), window->size()));
}

bool SaveShot(const QImage& shot, const std::string& folder, const std::string& name) {
  const std::string file = folder + "/" + name + ".png";
  return Check(shot.save(QString::fromStdString(file)), "screenshot " + file);
}

bool Xdo(const QStringList& args) {
  QProcess xdotool;
  xdotool.start("xdotool", args);
  // A run that takes longer than 10 s counts as a failure, the same as a crash or a nonzero exit.
  return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

bool MovePointer(QPoint to) {
  // --sync makes xdotool wait until the server reports the pointer at the new place.
  return Xdo({"mousemove", "--sync", QString::number(to.x()), QString::number(to.y())});
}

bool ClickAt(QPoint at, int times) {
  // The trailing "1" is the left button; the repeat count gives the number of clicks.
  return Xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
              QString::number(times), "--delay", "120", "1"});
}

bool TypeText(const std::string& text) { return Xdo({"type", "--delay", "20", QString::fromStdString(text)}); }

bool PressKeys(const QStringList& keys) { return Xdo(QStringList{"key", "--delay", "80"} + keys); }

}  // namespace tess_test
