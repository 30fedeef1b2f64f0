#pragma once
// What the X server and its window manager say about the windows on the screen, read on a
// connection of our own to the server named by DISPLAY: windows by title, whether they are
// mapped, where they lie, which one is active and how they are stacked. Used on one thread.
#include <ostream>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tess_test {

class XDesktop {
 public:
  using Window = unsigned long;
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Rect& r) {
      return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
    }
  };

  XDesktop();
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  bool Connected() const { return display_ != nullptr; }

  // The first window, from the root down, whose WM_NAME is exactly `title`; 0 when none.
  Window Find(const std::string& title);
  // Mapped, and every ancestor mapped too (an iconified window's is not).
  bool Viewable(Window w);
  // The window's rectangle on the screen; all zero when it is gone.
  Rect Geometry(Window w);
  // The window manager's view: _NET_ACTIVE_WINDOW, and _NET_CLIENT_LIST_STACKING from bottom
  // to top.
  Window ActiveWindow();
  std::vector<Window> Stacking();
  // The window lies where it stays: the window manager has taken it (it is on the manager's
  // client list and carries the frame extents set once it is framed and placed), or it is an
  // override-redirect window, which no manager moves.
  bool Placed(Window w);
  // A window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window that names itself.
  bool WindowManagerRuns();

 private:
  // A property of 32-bit items of the wanted type; empty when the window lacks it.
  std::vector<unsigned long> Property(Window w, const char* name, unsigned long wanted);
  std::vector<Window> WindowsProperty(Window w, const char* name);
  Window FindUnder(Window w, const std::string& title, int depth);

  Display* display_ = nullptr;
};

}  // namespace tess_test
