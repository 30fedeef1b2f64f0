#pragma once
// SIGTERM and SIGINT end the program the normal way: their handler only writes a byte into a
// pipe, and the user-interface loop, watching the pipe's other end, runs the exit callback.
// Created and owned by the user-interface thread, before any other thread exists.
#include <functional>
#include <memory>

class QSocketNotifier;

class ExitSignals {
 public:
  // Installs the handlers; `on_exit` runs on the user-interface loop, once per signal.
  explicit ExitSignals(std::function<void()> on_exit);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  void Drain();

  std::function<void()> on_exit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
