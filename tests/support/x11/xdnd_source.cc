/*
 * Drives one XDND drag from a hidden source window. DropFiles opens a connection, installs a
 * counting error handler and runs one DragSession. Run takes a server time stamp, owns
 * XdndSelection and finds the XdndAware target under the point. It then sends Enter and Position,
 * waits for Status, sends Drop and waits for Finished. Each wait after the time stamp pumps events
 * through Handle, which records the target's replies and answers its selection requests, and all
 * waits share the one deadline fixed in DropFiles. Run then checks the recorded flags in protocol
 * order.
 */
#include "support/x11/xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tess_test {

namespace {

using Clock = std::chrono::steady_clock;

// The highest protocol version spoken here; Run uses the lower of this and the target's version.
constexpr long kOurVersion = 5;

// A failed request (a target that went away meanwhile) must not end the test process.
int g_x_errors = 0;
// Counts the errors since the current drop began; DropFiles resets the count and Run fails when
// any arrived.
int CountError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// Interned on the session's own connection. TESS_DRAG_STAMP names the property that ServerTime
// touches.
struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, leave, copy, uri_list, targets, stamp;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        stamp(XInternAtom(d, "TESS_DRAG_STAMP", False)) {}
};

class DragSession {
 public:
  DragSession(Display* d, std::string list, Clock::time_point deadline)
      : d_(d), atoms_(d), list_(std::move(list)), deadline_(deadline) {
    // A 1×1 window off the screen and never mapped: it only owns the selection and is named as the
    // source. PropertyChangeMask lets ServerTime see its own property change, while
    // SelectionRequest reaches the owner without any mask.
    source_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, source_, PropertyChangeMask);
  }
  ~DragSession() { XDestroyWindow(d_, source_); }

  bool Run(int x, int y, std::string* error) {
    const Time now = ServerTime();
    // The stamp stays CurrentTime when no PropertyNotify arrived before the deadline.
    if (now == CurrentTime) return Fail(error, "no time stamp from the server");
    XSetSelectionOwner(d_, atoms_.selection, source_, now);
    // Reading the owner back catches a claim the server ignored, since XSetSelectionOwner reports
    // no failure.
    if (XGetSelectionOwner(d_, atoms_.selection) != source_) return Fail(error, "cannot own XdndSelection");
    long version = 0;
    target_ = AwareWindowAt(x, y, &version);
    if (target_ == None) return Fail(error, "no XdndAware window at the point");
    if (version < 3) return Fail(error, "the target speaks XDND version " + std::to_string(version));
    version = std::min(version, kOurVersion);

    // XdndEnter carries the source in l[0], the chosen version in the top byte of l[1] with the
    // other bits clear, and the one type offered, text/uri-list, in l[2].
    Send(atoms_.enter, {static_cast<long>(source_), version << 24, static_cast<long>(atoms_.uri_list), 0, 0});
    // XdndPosition packs the root point as x in the high 16 bits and y in the low 16, so (100, 50)
    // gives 100·65536 + 50 = 6553650. The time stamp and the copy action follow.
    Send(atoms_.position, {static_cast<long>(source_), 0, (long{x} << 16) | (y & 0xFFFF), static_cast<long>(now),
                           static_cast<long>(atoms_.copy)});
    if (!WaitUntil([&] { return status_seen_; })) return Fail(error, "no XdndStatus from the target");
    if (!status_accepts_) {
      // A refused drag still ends with XdndLeave, flushed before the session's window is
      // destroyed.
      Send(atoms_.leave, {static_cast<long>(source_), 0, 0, 0, 0});
      XFlush(d_);
      return Fail(error, "the target refused the drag");
    }
    Send(atoms_.drop, {static_cast<long>(source_), 0, static_cast<long>(now), 0, 0});
    if (!WaitUntil([&] { return finished_; })) return Fail(error, "no XdndFinished from the target");
    // Only Answer sets served_, and only when it sent the uri list itself, so a target that
    // finished without fetching the list fails here.
    if (!served_) return Fail(error, "the target never asked for the list");
    // Before version 5 XdndFinished carries no verdict.
    if (version >= 5 && !finished_accepts_) return Fail(error, "the target did not take the drop");
    if (g_x_errors) return Fail(error, "the X server reported an error");
    return true;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  // A time stamp from the server: the time of a change to a property of our own window.
  Time ServerTime() {
    // Appending zero bytes leaves the property's content as it was but still produces a
    // PropertyNotify that carries the server's time. This wait's handler looks for that one event
    // and drops every other.
    XChangeProperty(d_, source_, atoms_.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    Time stamp = CurrentTime;
    WaitUntil([&] { return stamp != CurrentTime; }, [&](const XEvent& e) {
      if (e.type == PropertyNotify && e.xproperty.window == source_ && e.xproperty.atom == atoms_.stamp)
        stamp = e.xproperty.time;
    });
    return stamp;
  }

  // The topmost mapped window at root point (x, y), going down from the root until one carries
  // XdndAware (a window manager's frame lies between the root and the program's window).
  Window AwareWindowAt(int x, int y, long* version) {
    const Window root = DefaultRootWindow(d_);
    Window at = root;
    for (;;) {
      if (at != root && AwareVersion(at, version)) return at;
      int cx = 0, cy = 0;
      Window child = None;
      // Translating from the root into `at` reports, in child, the child of `at` that holds the
      // point. None means no child lies below the point, so this path has no aware window. The
      // root itself is never taken as the target.
      if (!XTranslateCoordinates(d_, root, at, x, y, &cx, &cy, &child) || child == None) return None;
      at = child;
    }
  }

  bool AwareVersion(Window w, long* version) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool aware = XGetWindowProperty(d_, w, atoms_.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                                    &data) == Success &&
                 type == XA_ATOM && format == 32 && count == 1;
    // Format-32 data comes back as longs, so the version is the first long.
    if (aware) *version = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return aware;
  }

  void Send(Atom message, std::initializer_list<long> data) {
    // Zeroed so that any slot of l[] not given in `data` goes out as 0.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d_;
    e.xclient.window = target_;
    e.xclient.message_type = message;
    e.xclient.format = 32;
    std::copy(data.begin(), data.end(), e.xclient.data.l);
    // With NoEventMask and propagate False, the message is delivered only to the client that
    // created target_.
    XSendEvent(d_, target_, False, NoEventMask, &e);
    XFlush(d_);
  }

  // Handles the events of the drag until `done` holds or the deadline passes.
  template <typename Done>
  bool WaitUntil(Done done) {
    return WaitUntil(done, [&](const XEvent& e) { Handle(e); });
  }
  template <typename Done, typename Handler>
  bool WaitUntil(Done done, Handler handle) {
    while (!done()) {
      while (!XPending(d_)) {
        // The time left is cut to whole milliseconds, so less than 1 ms left counts as expired.
        // poll only sleeps until the socket is readable, and XPending then reads the events in.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
      }
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
    }
    return true;
  }

  void Handle(const XEvent& e) {
    if (e.type == SelectionRequest) return Answer(e.xselectionrequest);
    // Only client messages whose l[0] names the target count, so messages from another window
    // cannot set the flags.
    if (e.type != ClientMessage || static_cast<Window>(e.xclient.data.l[0]) != target_) return;
    if (e.xclient.message_type == atoms_.status) {
      status_seen_ = true;
      // Bit 0 of l[1] carries the accept flag in both XdndStatus and XdndFinished.
      status_accepts_ = e.xclient.data.l[1] & 1;
    } else if (e.xclient.message_type == atoms_.finished) {
      finished_ = true;
      finished_accepts_ = e.xclient.data.l[1] & 1;
    }
  }

  // The target's request for the dragged data: the list, or the kinds we offer.
  void Answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    XSelectionEvent& n = reply.xselection;
    n.type = SelectionNotify;
    n.display = d_;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.time = r.time;
    n.property = None;
    const Atom property = r.property == None ? r.target : r.property;  // an obsolete requestor
    // A request for any other selection or target leaves property None in the notify, which
    // refuses it. The notify is sent in every case, so the requestor is not left waiting.
    if (r.selection == atoms_.selection && r.target == atoms_.uri_list) {
      // The list goes out as 8-bit items, one per byte of list_, with no terminating NUL.
      XChangeProperty(d_, r.requestor, property, atoms_.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list_.data()), static_cast<int>(list_.size()));
      n.property = property;
      served_ = true;
    } else if (r.selection == atoms_.selection && r.target == atoms_.targets) {
      // TARGETS is answered with the atoms offered, TARGETS itself and text/uri-list, as two
      // 32-bit items.
      const Atom offered[] = {atoms_.targets, atoms_.uri_list};
      XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      n.property = property;
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  Display* d_;
  Atoms atoms_;
  std::string list_;
  Clock::time_point deadline_;
  Window source_ = None;
  // Stays None until Run finds the target, and both Send and Handle address it.
  Window target_ = None;
  // Only Handle sets these from the target's replies, and each session starts with them all false.
  bool status_seen_ = false, status_accepts_ = false;
  bool finished_ = false, finished_accepts_ = false;
  bool served_ = false;
};

}  // namespace

std::string UriList(const std::vector<std::string>& files) {
  static const char* hex = "0123456789ABCDEF";
  std::string list;
  for (const std::string& file : files) {
    list += "file://";
    for (unsigned char c : file) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) {
        list += static_cast<char>(c);
      } else {
        list += '%';
        list += hex[c >> 4];
        list += hex[c & 15];
      }
    }
    list += "\r\n";
  }
  return list;
}

bool DropFiles(const std::vector<std::string>& files, int x, int y, int timeout_ms, std::string* error) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    if (error) *error = "cannot open the display";
    return false;
  }
  // XSetErrorHandler is process-wide, so the previous handler is kept and put back after the
  // connection closes. The count starts at zero for this drop.
  g_x_errors = 0;
  auto* previous = XSetErrorHandler(CountError);
  bool ok;
  {
    // The session lives in its own scope so that its window is destroyed while the connection is
    // still open.
    DragSession session(d, UriList(files), Clock::now() + std::chrono::milliseconds(timeout_ms));
    ok = session.Run(x, y, error);
  }
  XCloseDisplay(d);
  XSetErrorHandler(previous);
  return ok;
}

}  // namespace tess_test
