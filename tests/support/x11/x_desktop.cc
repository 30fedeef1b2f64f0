/*
 * Answers questions about the windows on the X server over one Xlib connection, opened from
 * DISPLAY in the constructor and closed in the destructor. When that connection fails, display_
 * stays null and each query returns 0, false, an all-zero Rect or an empty list. Find walks the
 * window tree depth first, and the window-manager queries read root and client properties through
 * Property, which keeps only 32-bit items of the wanted type. The error handler is installed
 * process-wide, so a window destroyed between two requests yields an empty answer instead of
 * ending the process.
 */
#include "support/x11/x_desktop.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tess_test {

namespace {

// A window that goes away between two requests must not end the test process.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDesktop::XDesktop() : display_(XOpenDisplay(nullptr)) {
  if (display_) XSetErrorHandler(IgnoreError);
}

XDesktop::~XDesktop() {
  if (display_) XCloseDisplay(display_);
}

XDesktop::Window XDesktop::Find(const std::string& title) {
  return display_ ? FindUnder(DefaultRootWindow(display_), title, 0) : 0;
}

// The root itself (depth 0) is never matched by name. Names are compared down to depth 9 and
// children are listed down to depth 8, so the walk always ends. XQueryTree lists siblings from the
// bottom of the stack up, and each one is searched with its whole subtree before the next. A
// failed query, as on a window already gone, yields 0.
XDesktop::Window XDesktop::FindUnder(Window w, const std::string& title, int depth) {
  char* name = nullptr;
  if (depth > 0 && XFetchName(display_, w, &name) && name) {
    const bool same = title == name;
    XFree(name);
    if (same) return w;
  }
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (depth > 8 || !XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = FindUnder(children[i], title, depth + 1);
  if (children) XFree(children);
  return found;
}

bool XDesktop::Viewable(Window w) {
  XWindowAttributes a;
  return display_ && w && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
}

XDesktop::Rect XDesktop::Geometry(Window w) {
  XWindowAttributes a;
  if (!display_ || !w || !XGetWindowAttributes(display_, w, &a)) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  // Mapping the window's own origin (0, 0) into root coordinates gives its top-left corner on the
  // screen. Width and height come from the attributes and leave out the border.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

std::vector<unsigned long> XDesktop::Property(Window w, const char* name, unsigned long wanted) {
  std::vector<unsigned long> values;
  if (!display_) return values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 4096 counts 32-bit units, and False keeps the property in place. Xlib hands
  // format-32 data back as an array of long, which is why the items are copied as unsigned long. A
  // property of another type or format gives an empty list even when the request succeeds.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 4096, False, wanted, &type, &format,
                         &count, &after, &data) == Success &&
      type == wanted && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

std::vector<XDesktop::Window> XDesktop::WindowsProperty(Window w, const char* name) {
  return Property(w, name, XA_WINDOW);
}

XDesktop::Window XDesktop::ActiveWindow() {
  std::vector<Window> active = WindowsProperty(display_ ? DefaultRootWindow(display_) : 0, "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active.front();
}

std::vector<XDesktop::Window> XDesktop::Stacking() {
  return WindowsProperty(display_ ? DefaultRootWindow(display_) : 0, "_NET_CLIENT_LIST_STACKING");
}

bool XDesktop::Placed(Window w) {
  if (!display_ || !w) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, w, &attributes)) return false;
  // An override-redirect window counts as placed as soon as it exists. Any other window must be on
  // the stacking list and carry all four frame extents.
  if (attributes.override_redirect) return true;
  const std::vector<Window> clients = Stacking();
  if (std::find(clients.begin(), clients.end(), w) == clients.end()) return false;
  return Property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
}

bool XDesktop::WindowManagerRuns() {
  if (!display_) return false;
  std::vector<Window> check = WindowsProperty(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK");
  if (check.empty() || !check.front()) return false;
  // A stale property left by a manager that has exited names a window that is gone or does not
  // point back at itself. Either way the answer is false.
  std::vector<Window> self = WindowsProperty(check.front(), "_NET_SUPPORTING_WM_CHECK");
  return !self.empty() && self.front() == check.front();
}

}  // namespace tess_test
