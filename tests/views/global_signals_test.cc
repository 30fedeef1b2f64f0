/*
 * Checks the program-wide signals: slots bound with sigc::mem_fun run in the order they were
 * connected, a receiver's slots drop out when it is destroyed, and a value-returning signal yields
 * its last slot's result, or null with no slots.
 */
#include "views/global_signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Deriving from sigc::trackable is what lets a destroyed Recorder drop its connections; both tests
// rest on it.
struct Recorder : sigc::trackable {
  explicit Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void OnHelp() { log->push_back(name + ":help"); }
  void OnInfo(const char* text) { log->push_back(name + ":" + text); }
  uint8_t* OnMenuState() { return enables; }
  std::vector<std::string>* log;
  std::string name;
  uint8_t enables[13] = {1};
};

TEST(GlobalSignals, ReachEveryReceiverInOrderAndForgetDestroyedOnes) {
  std::vector<std::string> log;
  auto tree = std::make_unique<Recorder>(&log, "tree");
  Recorder frame(&log, "frame");
  SigShowHelp.connect(sigc::mem_fun(*tree, &Recorder::OnHelp));
  SigShowHelp.connect(sigc::mem_fun(frame, &Recorder::OnHelp));
  SigSnapInfo.connect(sigc::mem_fun(*tree, &Recorder::OnInfo));

  SigShowHelp.emit();
  SigSnapInfo.emit("3 snaps");
  EXPECT_EQ(log, (std::vector<std::string>{"tree:help", "frame:help", "tree:3 snaps"}));

  // Destroying `tree` removes its slots from both signals, so only `frame` logs anything below.
  tree.reset();
  log.clear();
  SigShowHelp.emit();
  SigSnapInfo.emit("nobody listens");
  EXPECT_EQ(log, (std::vector<std::string>{"frame:help"}));
}

TEST(GlobalSignals, ResultIsTheLastSlotsOrNullWithoutReceivers) {
  // These signals are global, so this holds only while no earlier test left a slot connected.
  EXPECT_EQ(SigThumbMenuState.emit(), nullptr);
  std::vector<std::string> log;
  {
    Recorder first(&log, "a"), last(&log, "b");
    SigThumbMenuState.connect(sigc::mem_fun(first, &Recorder::OnMenuState));
    SigThumbMenuState.connect(sigc::mem_fun(last, &Recorder::OnMenuState));
    EXPECT_EQ(SigThumbMenuState.emit(), last.enables);
  }
  // Leaving the block destroyed both recorders, which emptied the signal again.
  EXPECT_EQ(SigThumbMenuState.emit(), nullptr);
}

}  // namespace
