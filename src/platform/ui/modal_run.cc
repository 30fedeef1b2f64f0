#include "platform/ui/modal_run.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"

namespace DuiLib {
namespace {

struct OpenRun {
  const ModalRun* run;
  HWND window;
  std::function<void()> end;
};

struct Runs {
  std::vector<OpenRun> open;  // outermost first
  bool refused = false;
  // What EndModalRuns runs once the open runs are back down to `depth`.
  std::function<void()> then;
  HWND base = 0;
  size_t depth = 0;
};

Runs& State() {
  static Runs runs;
  return runs;
}

// Hands `then` to the loop once the runs it waits for have returned. Queued, so that the code
// that waited in the last of them goes on first and is off the stack before its windows close.
void ThenWhenUnwound() {
  Runs& s = State();
  if (!s.then || s.open.size() > s.depth) return;
  auto then = [base = s.base, then = std::exchange(s.then, nullptr)] {
    if (!base || FindWindowByHandle(base)) then();
  };
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(then), Qt::QueuedConnection);
  else
    then();
}

}  // namespace

ModalRun::ModalRun(HWND window, std::function<void()> end) {
  State().open.push_back({this, window, std::move(end)});
}

ModalRun::~ModalRun() {
  std::vector<OpenRun>& open = State().open;
  open.erase(std::remove_if(open.begin(), open.end(), [this](const OpenRun& r) { return r.run == this; }),
             open.end());
  ThenWhenUnwound();
}

void EndModalRuns(HWND base, std::function<void()> then) {
  UI_CHECK_THREAD();
  Runs& s = State();
  s.refused = true;
  s.base = base;
  size_t depth = 0;
  if (base) {
    for (size_t i = 0; i < s.open.size(); ++i)
      if (s.open[i].window == base) depth = i + 1;
  }
  if (depth >= s.open.size()) {
    if (then) then();
    return;
  }
  s.then = std::move(then);
  s.depth = depth;
  // Each end only asks its loop to return; the loops return once this handler is done, the
  // innermost first.
  std::vector<std::function<void()>> ends;
  for (size_t i = s.open.size(); i-- > depth;) ends.push_back(s.open[i].end);
  for (auto& end : ends) end();
}

bool ModalRunsRefused() {
  const Runs& s = State();
  return s.refused && (!s.base || FindWindowByHandle(s.base));
}

void AllowModalRuns() {
  Runs& s = State();
  s.refused = false;
  s.then = nullptr;
}

}  // namespace DuiLib
