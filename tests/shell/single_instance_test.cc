// One instance per user: later starts reach the first, which shows itself; peers of another
// user, peers that say nothing and peers that are gone before the answer neither reach nor
// stop it; a first instance that is busy or was killed does not make a later start fail.
#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/single_instance.h"
#include "support/other_user.h"
#include "support/qt/run_until.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace fs = std::filesystem;

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "single_instance_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

using tess_test::RunUntil;


// Every accept4 of the code under test passes through here on its way to the system's, so a
// test can tell how often the first instance tried.
std::atomic<int> g_accept_calls{0};

}  // namespace

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto next = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  ++g_accept_calls;
  return next(fd, addr, len, flags);
}

namespace {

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

// Out of descriptors, the first stops accepting for a moment rather than trying again on every
// turn of the loop, and answers the start that waited once there are descriptors again.
TEST_F(SingleInstanceTest, OutOfDescriptorsTheFirstPausesAndAnswersOnceThereAreSomeAgain) {
  SingleInstance first("", folder_.str());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::kFirst);
  int shown = 0;
  first.Listen([&] { ++shown; });
  // One start served before: the sanitizers then check the loop's calls without a pipe, which
  // they could not make while no descriptor is left.
  ASSERT_EQ(StartWhileTheFirstRuns(folder_.str()), SingleInstance::Role::kSecond);
  const int asking = tess_test::ConnectUnixSocket(first.Name());
  ASSERT_GE(asking, 0);
  const char request = 'S';
  ASSERT_EQ(send(asking, &request, 1, MSG_NOSIGNAL), 1);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = fcntl(asking, F_DUPFD, 0);
  close(lowest_free);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  constexpr int kTurns = 1000;
  const int before = g_accept_calls;
  for (int turn = 0; turn < kTurns; ++turn) QCoreApplication::processEvents();
  const int tries = g_accept_calls - before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(tries, 1);
  EXPECT_LT(tries, kTurns / 10);

  RunUntil([&] { return ClosedByServer(asking); });
  char answer = 0;
  EXPECT_EQ(read(asking, &answer, 1), 1);
  EXPECT_EQ(answer, 'K');
  EXPECT_EQ(shown, 2);
  close(asking);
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

// XDG_RUNTIME_DIR for the length of the test.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved_ = was;
  }
  void TearDown() override {
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  static void Use(const std::string& folder) { setenv("XDG_RUNTIME_DIR", folder.c_str(), 1); }
  const std::string own_ = "/tmp/tessaryn-" + std::to_string(getuid());
  std::optional<std::string> saved_;
};

constexpr size_t kNameSize = sizeof "MyDemoByQOR2010-2020" - 1;

// Only a folder of this user that neither its group nor others may enter in any way holds the
// socket; each permission bit alone refuses it.
TEST_F(RuntimeFolderTest, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersAndClosedToGroupAndOthers) {
  tess_test::TempDir dir;
  const std::string runtime = dir.str() + "/runtime";
  fs::create_directory(runtime);
  fs::create_directory_symlink(runtime, dir.str() + "/link");
  struct Case {
    const char* what;
    mode_t mode;
    bool used;
  } cases[] = {{"private", 0700, true},          {"private, owner read only", 0500, true},
               {"group may enter", 0710, false}, {"group may write", 0720, false},
               {"group may read", 0740, false},  {"others may enter", 0701, false},
               {"others may write", 0702, false}, {"others may read", 0704, false},
               {"open to all", 0755, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chmod(runtime.c_str(), c.mode);
    Use(runtime);
    std::string error;
    EXPECT_EQ(PrivateRuntimeFolder(&error, kNameSize), c.used ? runtime : own_) << error;
  }
  chmod(runtime.c_str(), 0700);
  struct Other {
    const char* what;
    std::function<void()> set;
  } others[] = {{"unset", [] { unsetenv("XDG_RUNTIME_DIR"); }},
                {"relative", [] { Use("runtime"); }},
                {"a link to a private folder", [&] { Use(dir.str() + "/link"); }},
                {"a folder of another user", [&] {
                   // "nobody"'s when the test can hand it over, else root's.
                   if (!tess_test::CanBecomeAnotherUser()) return Use("/");
                   ASSERT_EQ(lchown(runtime.c_str(), tess_test::AnotherUid(), static_cast<gid_t>(-1)), 0);
                   Use(runtime);
                 }}};
  for (const Other& o : others) {
    SCOPED_TRACE(o.what);
    o.set();
    std::string error;
    EXPECT_EQ(PrivateRuntimeFolder(&error, kNameSize), own_) << error;
    struct stat st {};
    ASSERT_EQ(lstat(own_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// A runtime folder too deep for the socket's path gives way to the folder in /tmp, so the
// program still starts; one that just fits is kept.
TEST_F(RuntimeFolderTest, ARuntimeFolderTooLongForTheSocketGivesWayToTheTempFolder) {
  tess_test::TempDir dir;
  const size_t longest = sizeof(sockaddr_un::sun_path) - 1 - 1 - kNameSize;
  for (const size_t length : {longest, longest + 1, size_t{120}}) {
    SCOPED_TRACE(length);
    const std::string runtime = dir.str() + "/" + std::string(length - dir.str().size() - 1, 'r');
    ASSERT_EQ(runtime.size(), length);
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    Use(runtime);
    std::string error;
    EXPECT_EQ(PrivateRuntimeFolder(&error, kNameSize), length == longest ? runtime : own_) << error;
  }
  // The program's own start, under the longest of them.
  std::string name;
  {
    SingleInstance start("-long-" + std::to_string(getpid()));
    EXPECT_EQ(start.Claim(), SingleInstance::Role::kFirst) << start.Error();
    name = start.Name();
  }
  EXPECT_EQ(fs::path(name).parent_path(), own_);
  fs::remove(name + ".lock");
}

}  // namespace
