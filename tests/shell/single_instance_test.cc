// One instance per user: later starts reach the first, which shows itself; peers of another
// user, peers that say nothing and peers that are gone before the answer neither reach nor
// stop it; a first instance that is busy or was killed does not make a later start fail.
#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "shell/single_instance.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/unix_socket.h"

namespace {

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


// True when the other side has closed `fd` (or sent something), without reading it.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A later start on a thread of its own, while this thread runs the first instance's loop.
SingleInstance::Role StartWhileTheFirstRuns(const std::string& folder) {
  std::atomic<bool> done{false};
  SingleInstance::Role role = SingleInstance::Role::kFailed;
  std::thread later([&] {
    SingleInstance start("", folder);
    role = start.Claim();
    done = true;
  });
  RunUntil([&] { return done.load(); });
  later.join();
  return role;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  tess_test::TempDir folder_;
};

TEST_F(SingleInstanceTest, LaterStartsAtOnceAllReachTheFirstWhichShowsForEach) {
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });

  constexpr int kStarts = 4;
  std::atomic<int> finished{0};
  std::vector<SingleInstance::Role> roles(kStarts, SingleInstance::Role::kFailed);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      SingleInstance later("", folder_.str());
      roles[i] = later.Claim();
      ++finished;
    });
  }
  RunUntil([&] { return finished == kStarts; });
  for (auto& t : starts) t.join();
  for (auto role : roles) EXPECT_EQ(role, SingleInstance::Role::kSecond);
  EXPECT_EQ(shown, kStarts);
}

TEST_F(SingleInstanceTest, OfSimultaneousStartsExactlyOneBecomesTheFirst) {
  constexpr int kStarts = 6;
  std::vector<std::unique_ptr<SingleInstance>> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(std::make_unique<SingleInstance>("", folder_.str()));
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

TEST_F(SingleInstanceTest, AFirstThatEndedOrWasKilledLeavesTheNameToTheNextStart) {
  {
    SingleInstance first("", folder_.str());
    ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  }
  // A first instance killed outright leaves its socket file behind.
  const pid_t killed = fork();
  if (killed == 0) {
    SingleInstance first("", folder_.str());
    _exit(first.Claim() == SingleInstance::Role::kFirst ? 0 : 1);
  }
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstance next("", folder_.str());
  ASSERT_TRUE(std::filesystem::exists(next.Name()));
  ASSERT_EQ(next.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  next.Listen([&] { ++shown; });
  EXPECT_EQ(StartWhileTheFirstRuns(folder_.str()), SingleInstance::Role::kSecond);
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  // The other user must reach the socket at all: the folder lets it pass, the socket lets it
  // write, so only the check of the peer's user stands in its way.
  chmod(folder_.str().c_str(), 0711);
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  chmod(first.Name().c_str(), 0777);
  if (!tess_test::CanBecomeAnotherUser()) first.TrustOnlyUid(getuid() + 1);
  int shown = 0;
  first.Listen([&] { ++shown; });

  std::atomic<int> foreign_result{-2};
  std::thread foreign([&] {
    const std::string path = first.Name();
    foreign_result = tess_test::RunAsAnotherUser([&path] {
      int fd = tess_test::ConnectUnixSocket(path);
      if (fd < 0) return 2;
      // Refused: the connection is closed (or reset) without the answer, before or after the
      // request goes out, depending on how soon the first instance looks at the peer.
      const char request = 'S';
      if (send(fd, &request, 1, MSG_NOSIGNAL) != 1) return 0;
      char answer = 0;
      return read(fd, &answer, 1) == 1 ? 1 : 0;
    });
  });
  RunUntil([&] { return foreign_result != -2; });
  foreign.join();
  EXPECT_EQ(foreign_result, 0);
  EXPECT_EQ(shown, 0);
}

TEST_F(SingleInstanceTest, SilentPeersDoNotHoldUpTheAnswerToAStart) {
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(tess_test::ConnectUnixSocket(first.Name()));
  const int asking = tess_test::ConnectUnixSocket(first.Name());
  ASSERT_GE(asking, 0);
  const char request = 'S';
  ASSERT_EQ(send(asking, &request, 1, MSG_NOSIGNAL), 1);
  RunUntil([&] { return ClosedByServer(asking); });
  char answer = 0;
  EXPECT_EQ(read(asking, &answer, 1), 1);
  EXPECT_EQ(answer, 'K');
  EXPECT_EQ(shown, 1);
  // The answer came while the silent peers were still waited for, not after giving up on each.
  for (int fd : silent) {
    EXPECT_FALSE(ClosedByServer(fd));
    close(fd);
  }
  close(asking);
}

TEST_F(SingleInstanceTest, APeerGoneBeforeTheAnswerIsShownAndCostsNothing) {
  // SIGPIPE keeps its default action here: an answer written to the vanished peer with a plain
  // write would end this test.
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });
  const int gone_at_once = tess_test::ConnectUnixSocket(first.Name());
  close(gone_at_once);
  const int gone = tess_test::ConnectUnixSocket(first.Name());
  const char request = 'S';
  ASSERT_EQ(send(gone, &request, 1, MSG_NOSIGNAL), 1);
  close(gone);
  RunUntil([&] { return shown == 1; });
  // The first still answers the next start.
  EXPECT_EQ(StartWhileTheFirstRuns(folder_.str()), SingleInstance::Role::kSecond);
  EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, AStartAgainstABusyFirstSucceedsAndTheFirstShowsWhenFree) {
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });
  // The first runs no loop while the later start waits: it is busy.
  SingleInstance later("", folder_.str());
  EXPECT_EQ(later.Claim(), SingleInstance::Role::kSecond);
  EXPECT_EQ(shown, 0);
  RunUntil([&] { return shown == 1; });
  EXPECT_EQ(shown, 1);
}

TEST(PrivateRuntimeFolderTest, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersAndClosedToOthers) {
  tess_test::TempDir runtime;
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = was ? was : "";
  const std::string own = "/tmp/tessaryn-" + std::to_string(getuid());
  struct Case {
    const char* what;
    mode_t mode;  // of the runtime folder; 0: the variable is unset
    bool used;
  } cases[] = {{"private", 0700, true}, {"open to others", 0755, false}, {"unset", 0, false}};
  for (const Case& c : cases) {
    if (c.mode) {
      chmod(runtime.str().c_str(), c.mode);
      setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::string error;
    const std::string folder = PrivateRuntimeFolder(&error);
    EXPECT_EQ(folder, c.used ? runtime.str() : own) << c.what << ": " << error;
    if (!c.used) {
      struct stat st {};
      ASSERT_EQ(lstat(own.c_str(), &st), 0) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
  }
  if (was) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
