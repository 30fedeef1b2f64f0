/*
 * Drives the TCP client against a real loopback listener that the test controls by hand. A
 * Recorder stands in as the client's listener and logs each callback as a text line. Callbacks may
 * come from another thread, so Recorder guards its lines and received bytes with one mutex and
 * wakes waiters through a condition variable. Tests wait for a given line or byte count, up to the
 * shared limit, instead of sleeping. The cases cover connect, send and receive, the peer's close
 * and restart, a refused connect, Stop, and a connect that hangs.
 */
#include "platform/tcp/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace {

constexpr auto kWait = tess_test::kWaitLimit;

// A listening socket on 127.0.0.1 that the test drives by hand.
class Listener {
 public:
  // addr leaves sin_port at zero, so the system picks a free port. getsockname then reads that
  // port back so tests know where to connect.
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { Close(); }
  // Setting fd_ to -1 makes a second call, such as the destructor's after an explicit Close, do
  // nothing.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }
  // The next connection, or -1 when none came in time.
  int Accept() {
    // Waits up to 20 seconds for a pending connection before accepting, so a client that never
    // connects fails the test instead of blocking it.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Gathers up to n bytes over as many recv calls as needed. It stops early after 20 s of silence,
// on the peer's close or on an error, so a short result means the data never arrived.
std::string ReadExactly(int fd, size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    char buf[4096];
    // Asking for no more than the remaining count leaves any bytes after the n-th in the socket.
    const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Records every callback as a line; tests wait for lines to appear.
class Recorder : public CTcpClientListener {
 public:
  // A negative socket is logged as a different line, so a test can tell whether the client had a
  // socket when preparing.
  int OnPrepareConnect(TcpClient*, int socket) override {
    return Add(socket >= 0 ? "prepare" : "prepare without socket");
  }
  int OnConnect(TcpClient*) override { return Add("connect"); }
  int OnSend(TcpClient*, const uint8_t*, int length) override {
    return Add("send " + std::to_string(length));
  }
  // Received bytes go to their own buffer instead of the line list, because WaitForReceived waits
  // on their total size.
  int OnReceive(TcpClient*, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    cv_.notify_all();
    return kTcpOk;
  }
  int OnClose(TcpClient*) override { return Add("close"); }
  int OnError(TcpClient*, int op, int code) override {
    return Add("error " + std::to_string(op) + " " + std::to_string(code));
  }

  // The predicate is checked again after every wakeup. The call returns false if the line is still
  // absent when kWait runs out.
  bool WaitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return Has(line); });
  }
  bool WaitForReceived(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return received_.size() >= n; });
  }
  // Only the callback lines are cleared; received bytes are kept.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  int Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    cv_.notify_all();
    return kTcpOk;
  }
  bool Has(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string received_;
};

TEST(TcpClient, ConnectsSendsACopyAndReceives) {
  Listener server;
  Recorder rec;
  TcpClient client(&rec);
  // With the third argument true, Start succeeds together with state kTcpStarted. With false, as
  // in the hanging case below, it returns while the state is still kTcpStarting.
  ASSERT_TRUE(client.Start("127.0.0.1", server.port(), true));
  EXPECT_EQ(client.GetState(), kTcpStarted);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(rec.WaitFor("connect"));
  // prepare must be the first callback, before connect.
  EXPECT_EQ(rec.lines().front(), "prepare");
  EXPECT_FALSE(client.Start("127.0.0.1", server.port(), true));  // already connected

  // The caller's buffer may change the moment Send returns.
  std::string block = "xxhello, server";
  // Offset 2 skips "xx", so 13 bytes go out. Overwriting the block right after Send returns shows
  // the client sends its own copy.
  ASSERT_TRUE(client.Send(reinterpret_cast<const uint8_t*>(block.data()),
                          static_cast<int>(block.size()), 2));
  block.assign(block.size(), '!');
  EXPECT_EQ(ReadExactly(peer, 13), "hello, server");
  EXPECT_TRUE(rec.WaitFor("send 13"));

  // 300000 bytes arrive over many reads, and the recorder must end up with all of them in order.
  std::string big(300000, 'b');
  ASSERT_EQ(send(peer, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  ASSERT_TRUE(rec.WaitForReceived(big.size()));
  EXPECT_EQ(rec.received(), big);
  close(peer);
}

TEST(TcpClient, ReportsThePeersCloseAndStartsAgain) {
  Listener server;
  Recorder rec;
  TcpClient client(&rec);
  // Three rounds on one client show it can start again after the peer closes. After the close, the
  // state leaves kTcpStarted and Send refuses.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Start("127.0.0.1", server.port(), true));
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);
    close(peer);
    ASSERT_TRUE(rec.WaitFor("close"));
    EXPECT_NE(client.GetState(), kTcpStarted);
    EXPECT_FALSE(client.Send(reinterpret_cast<const uint8_t*>("x"), 1));
    // The next Start waits for the ended connection's last callback itself.
    rec.clear();
  }
}

TEST(TcpClient, ARefusedConnectIsAnErrorAndNoClose) {
  uint16_t port;
  {
    // The listener closes when this scope ends, leaving a port with nothing listening. The connect
    // is then refused with an error for op 2 and ECONNREFUSED, and no close is reported because no
    // connection was made.
    Listener gone;
    port = gone.port();
  }
  Recorder rec;
  TcpClient client(&rec);
  EXPECT_FALSE(client.Start("127.0.0.1", port, true));
  ASSERT_TRUE(rec.WaitFor("error 2 " + std::to_string(ECONNREFUSED)));
  client.Stop();
  EXPECT_EQ(client.GetState(), kTcpStopped);
  for (const std::string& line : rec.lines()) EXPECT_NE(line, "close");
}

TEST(TcpClient, StopEndsTheConnectionAndNothingFollows) {
  Listener server;
  Recorder rec;
  TcpClient client(&rec);
  ASSERT_TRUE(client.Start("127.0.0.1", server.port(), true));
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  // Stop returns true when it ends a running connection and false when nothing is running. It
  // reports close exactly once.
  EXPECT_TRUE(client.Stop());
  EXPECT_EQ(client.GetState(), kTcpStopped);
  const std::vector<std::string> after = rec.lines();
  EXPECT_EQ(std::count(after.begin(), after.end(), "close"), 1);
  // The peer goes on talking; nobody hears it.
  (void)!send(peer, "late", 4, MSG_NOSIGNAL);
  close(peer);
  EXPECT_FALSE(client.Stop());
  EXPECT_EQ(rec.lines(), after);
  EXPECT_TRUE(rec.received().empty());
}

TEST(TcpClient, AConnectThatHangsTimesOutOrIsCutShortByStop) {
  // A listener whose queue is full drops further handshakes, so a connect waits.
  Listener server(0);
  // The filler connects first and is closed only at the end, so the queue stays full for both
  // clients below.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  Recorder rec;
  TcpClient client(&rec);
  // A 300 ms limit turns the hang into an error for op 2 with ETIMEDOUT, and Start fails.
  client.SetConnectTimeout(300);
  EXPECT_FALSE(client.Start("127.0.0.1", server.port(), true));
  EXPECT_TRUE(rec.WaitFor("error 2 " + std::to_string(ETIMEDOUT)));

  Recorder rec2;
  TcpClient waiting(&rec2);
  // A 600000 ms limit keeps this connect pending, so only Stop can end it. The only callback
  // allowed is prepare.
  waiting.SetConnectTimeout(600000);
  ASSERT_TRUE(waiting.Start("127.0.0.1", server.port(), false));
  EXPECT_EQ(waiting.GetState(), kTcpStarting);
  EXPECT_TRUE(waiting.Stop());
  EXPECT_EQ(waiting.GetState(), kTcpStopped);
  for (const std::string& line : rec2.lines()) EXPECT_EQ(line, "prepare");
  close(filler);
}

}  // namespace
