/*
 * Chains a Qt message handler that, while a QuickEnd lives, turns the broken-display warning on
 * its own thread into an immediate write and _exit.
 */
#include "shell/quick_end.h"

#include <unistd.h>

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "netenginer/dbg_log.h"
#include "platform/os/app_settings.h"
#include "views/snap_tree.h"

namespace {

// Long enough for the writes of a large catalogue on a slow disk; a hang ends there.
constexpr auto kWritesAllowed = std::chrono::seconds(20);

// Cleared by the exchange in OnQtMessage, so at most one warning starts EndNow even when Qt warns
// again during the writes.
std::atomic<bool> g_armed{false};
std::thread::id g_ui_thread;
// The handler installed before ours; every message still reaches it first.
QtMessageHandler g_previous = nullptr;

void EndNow() {
  // The watchdog starts before the writes, so a hang inside WriteChangedWork still ends the
  // process after kWritesAllowed.
  std::thread([] {
    std::this_thread::sleep_for(kWritesAllowed);
    std::fputs("tessaryn: the writes at the display's end did not finish; ending without them\n", stderr);
    _exit(1);
  }).detach();
  std::fputs("tessaryn: the display is gone; the changed settings and catalogues are written, then the program ends\n",
             stderr);
  DbgLog(0, "%s", "the display is gone: quick end");
  const bool written = WriteChangedWork();
  std::fflush(stderr);
  _exit(written ? 0 : 1);
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previous) g_previous(type, context, message);
  if (g_armed.load() && std::this_thread::get_id() == g_ui_thread &&
      message.startsWith(QLatin1String(kBrokenDisplayWarning)) && g_armed.exchange(false))
    EndNow();
}

}  // namespace

bool WriteChangedWork() {
  bool written = WriteChangedSettings();
  // A failed write-back spoils the result even when the settings were written; no current tree
  // counts as written.
  if (CSnapTree* tree = CSnapTree::Current(); tree && tree->WriteBackQuietly() != 0) written = false;
  return written;
}

QuickEnd::QuickEnd() {
  g_ui_thread = std::this_thread::get_id();
  // Installed only once, so a second QuickEnd does not chain the handler to itself.
  if (!g_previous) g_previous = qInstallMessageHandler(OnQtMessage);
  g_armed.store(true);
}

QuickEnd::~QuickEnd() { g_armed.store(false); }
