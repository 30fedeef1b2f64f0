#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the normal way: their handler only writes a byte
// into a pipe, and the user-interface loop, watching the pipe's other end, runs the exit
// callback. The handlers are installed at the start, before any box of the start is shown, so
// that a signal that comes while the program is still starting waits in the pipe until a loop
// (a box's or the main window's) runs, and one that comes while it shuts down is ignored. Created and owned by the user-interface thread, before any other
// thread exists.
#include <functional>
#include <memory>

class QSocketNotifier;

class ExitSignals {
 public:
  // Installs the handlers.
  ExitSignals();
  // Puts the default actions back.
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // From now on `on_exit` runs on the user-interface loop, once for the signals that came so
  // far and once for each later one; an empty function stops that.
  void Watch(std::function<void()> on_exit);

 private:
  void Drain();

  std::function<void()> on_exit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Writing to a peer that is gone fails with EPIPE instead of ending the process.
void IgnoreBrokenPipes();
