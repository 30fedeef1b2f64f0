/*
 * Checks for a display without keeping one: a Qt platform other than xcb or wayland passes at
 * once, WAYLAND_DISPLAY passes unless xcb is chosen, and otherwise a test connection to DISPLAY
 * decides.
 */
#include "shell/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

bool NonEmpty(const char* v) { return v && *v; }

}  // namespace

bool DisplayAvailable(std::string* why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (NonEmpty(platform) && std::strncmp(platform, "xcb", 3) != 0 &&
      std::strncmp(platform, "wayland", 7) != 0)
    return true;  // offscreen, vnc...: Qt needs no desktop display
  if (NonEmpty(std::getenv("WAYLAND_DISPLAY")) &&
      (!NonEmpty(platform) || std::strncmp(platform, "wayland", 7) == 0))
    return true;
  const char* display = std::getenv("DISPLAY");
  if (!NonEmpty(display)) {
    *why = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    return false;
  }
  // The connection is closed even when it failed; only its error state is kept.
  xcb_connection_t* c = xcb_connect(display, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  if (!ok) *why = std::string("no display: cannot connect to the X server on ") + display;
  return ok;
}
