#pragma once
// The programs on the screen as assistive tools see them: the accessibility bus (AT-SPI) of
// the D-Bus session named by DBUS_SESSION_BUS_ADDRESS, asked for each top-level window by its
// title and each control in it by its accessible name, with where it shows on the screen
// (the window's place from the X server named by DISPLAY).
// Every question is a blocking call to the program, so it must be running its event loop.
#include <QDBusConnection>
#include <QRect>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/x11/x_desktop.h"

namespace tess_test {

class AccessibleDesktop {
 public:
  // Asks the session bus for the accessibility bus and connects to it.
  AccessibleDesktop();
  ~AccessibleDesktop();
  AccessibleDesktop(const AccessibleDesktop&) = delete;
  AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

  bool Connected() const { return bus_.has_value(); }

  // The screen rectangle of the showing control named `name` inside a showing top-level
  // window titled `window`, searched depth first: its place in the window from the bus, the
  // window's place on the screen from the X server. Empty when none shows.
  QRect Control(const std::string& window, const std::string& name);
  // The names of every showing control in such windows, depth first.
  std::vector<std::string> ShowingNames(const std::string& window);

 private:
  // Each showing top-level window titled `title`, as its bus name and object path.
  std::vector<std::pair<QString, QString>> Windows(const std::string& title);

  std::optional<QDBusConnection> bus_;
  XDesktop x_;
};

// The control's rectangle once it shows; empty, with the test failed, when it never does.
QRect WaitForControl(AccessibleDesktop& desktop, const std::string& window, const std::string& name);
// Waits until the control shows, then clicks the middle of it `times` times (two make a
// double click). False, with the test failed, when it never showed or the click failed.
bool ClickControl(AccessibleDesktop& desktop, const std::string& window, const std::string& name, int times = 1);
// Clicks into the control and types `text`.
bool TypeInto(AccessibleDesktop& desktop, const std::string& window, const std::string& name, const std::string& text);
// True once an add-task dialog's site list shows a site by its name and description
// ("Local folder - Collects...") in place of the line that asks for a choice.
bool ShowsAChosenSite(AccessibleDesktop& desktop, const std::string& dialog);

}  // namespace tess_test
