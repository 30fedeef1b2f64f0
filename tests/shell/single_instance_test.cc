// One instance per user: later starts reach the first, which shows itself, and the name is
// free again once the first is gone.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/single_instance.h"
#include "support/wait_until.h"

namespace {

std::string UniqueTag(const char* what) {
  return std::string("-test-") + what + "-" + std::to_string(getpid());
}

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "single_instance_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until `done` holds.
bool RunUntil(const std::function<bool()>& done,
              std::source_location where = std::source_location::current()) {
  return tess_test::WaitUntil(done, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, where);
}

TEST(SingleInstanceTest, LaterStartsAtOnceAllReachTheFirstWhichShowsForEach) {
  App();
  const std::string tag = UniqueTag("many");
  SingleInstance first(tag);
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });

  constexpr int kStarts = 4;
  std::atomic<int> finished{0};
  std::vector<SingleInstance::Role> roles(kStarts, SingleInstance::Role::kFailed);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      SingleInstance later(tag);
      roles[i] = later.Claim();
      ++finished;
    });
  }
  RunUntil([&] { return finished == kStarts; });
  for (auto& t : starts) t.join();
  for (auto role : roles) EXPECT_EQ(role, SingleInstance::Role::kSecond);
  EXPECT_EQ(shown, kStarts);
}

TEST(SingleInstanceTest, OfSimultaneousStartsExactlyOneBecomesTheFirst) {
  App();
  const std::string tag = UniqueTag("race");
  constexpr int kStarts = 6;
  std::vector<std::unique_ptr<SingleInstance>> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(std::make_unique<SingleInstance>(tag));
  std::vector<SingleInstance::Role> roles(kStarts, SingleInstance::Role::kFailed);
  std::atomic<int> winner{-1};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      roles[i] = starts[i]->Claim();
      if (roles[i] == SingleInstance::Role::kFirst) winner = i;
      ++finished;
    });
  }
  // The winner answers the others from this loop once it is known.
  int shown = 0;
  bool listening = false;
  RunUntil([&] {
    if (!listening && winner >= 0) {
      starts[winner]->Listen([&] { ++shown; });
      listening = true;
    }
    return finished == kStarts;
  });
  for (auto& t : threads) t.join();
  int firsts = 0;
  for (auto role : roles) firsts += role == SingleInstance::Role::kFirst;
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(shown, kStarts - 1);
}

TEST(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstIsGone) {
  App();
  const std::string tag = UniqueTag("free");
  {
    SingleInstance first(tag);
    ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  }
  SingleInstance next(tag);
  EXPECT_EQ(next.Claim(), SingleInstance::Role::kFirst);
}

TEST(SingleInstanceTest, StartsWithDifferentRuntimeFoldersAreEachTheFirst) {
  App();
  const std::string tag = UniqueTag("runtime");
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = was ? was : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/test-a", 1);
  SingleInstance a(tag);
  setenv("XDG_RUNTIME_DIR", "/run/user/test-b", 1);
  SingleInstance b(tag);
  if (was) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  EXPECT_NE(a.Name(), b.Name());
  EXPECT_EQ(a.Claim(), SingleInstance::Role::kFirst);
  EXPECT_EQ(b.Claim(), SingleInstance::Role::kFirst);
}

}  // namespace
