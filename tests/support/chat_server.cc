/*
 * Runs a loopback TCP server on its own thread for chat client tests. Run polls an eventfd, the
 * listening socket and every connection; it accepts clients, splits what they send into frames,
 * stores each frame per connection and, when the options ask, greets clients and relays some frame
 * kinds to the others. mutex_ guards all connection state, and Run holds it except while polling.
 * Test threads hand work to the server thread through Call, which queues a function, wakes poll
 * through the eventfd and waits until Run has run it. Observers wait on changed_, which each
 * change notifies, for at most kWaitMs.
 */
#include "support/chat_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tess_test {
namespace {

constexpr uint32_t kMagic = 0x49575859;
// A frame header is 9 bytes (4 magic, 1 kind, 4 length); frames over 1 MiB are refused.
constexpr size_t kFrame = 9;
constexpr size_t kLargestFrame = 1 << 20;

// Most significant byte first: 0x01020304 is written as 01 02 03 04.
void PutU32(Bytes* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool Relayed(uint8_t kind) { return kind == 0x40 || kind == 0x41 || (kind >= 0x80 && kind <= 0x82); }

}  // namespace

// A 17-byte frame; the length field 12 counts itself and the two values, and Read adds 5 for magic
// and kind.
Bytes ChatShortPacket(uint8_t kind, uint32_t x, uint32_t y) {
  Bytes p;
  PutU32(&p, kMagic);
  p.push_back(kind);
  PutU32(&p, 12);
  PutU32(&p, x);
  PutU32(&p, y);
  return p;
}

TestChatServer::TestChatServer() : TestChatServer(Options{}) {}

TestChatServer::TestChatServer(Options options)
    : options_(options), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  OpenListener();
  thread_ = std::thread(&TestChatServer::Run, this);
}

// quit_ is set under the lock before the wake, so Run drains any queued calls, then returns;
// sockets are closed only after join, when no other thread touches them.
TestChatServer::~TestChatServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (Connection& c : connections_)
    if (c.fd >= 0) close(c.fd);
  if (listen_fd_ >= 0) close(listen_fd_);
  close(wake_fd_);
}

bool TestChatServer::OpenListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads back the bound port into port_, so a later Listen binds that same port
  // again.
  addr.sin_port = htons(port_);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
  return true;
}

void TestChatServer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Rebuilt each turn: slot 0 the eventfd, slot 1 the listener, slot k+2 connection k; poll
    // ignores entries whose fd is -1.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
    lock.unlock();
    const int rc = poll(fds.data(), fds.size(), -1);
    lock.lock();
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
      // Swapped out so calls queued while these run wait for the next wake; calls_done_ counts
      // finished calls so Call can match its ticket.
      std::vector<std::function<void()>> calls;
      calls.swap(calls_);
      for (auto& fn : calls) {
        fn();
        ++calls_done_;
      }
      changed_.notify_all();
    }
    if (quit_) return;
    // Only the descriptors polled above: a call may have changed the lists since.
    if (fds[1].fd >= 0 && fds[1].fd == listen_fd_ && fds[1].revents) Accept();
    for (size_t k = 2; k < fds.size(); ++k)
      if (fds[k].revents && connections_[k - 2].fd == fds[k].fd && fds[k].fd >= 0) Read(k - 2);
  }
}

size_t TestChatServer::CountOpen() const {
  size_t n = 0;
  for (const Connection& c : connections_) n += c.fd >= 0;
  return n;
}

void TestChatServer::Accept() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  connections_.push_back(Connection{fd, {}, {}});
  const size_t k = connections_.size() - 1;
  // Ids are 1-based positions in connections_; a closed entry stays with fd -1, so ids are never
  // reused and indices stay valid.
  const auto id = static_cast<uint32_t>(k + 1);
  const auto online = static_cast<uint32_t>(CountOpen());
  if (options_.greet) {
    Write(k, ChatShortPacket(1, id, online));
    Broadcast(k, ChatShortPacket(2, id, online));
  }
  changed_.notify_all();
}

void TestChatServer::Read(size_t k) {
  Connection& c = connections_[k];
  uint8_t chunk[65536];
  // A return of 0 means the peer closed its end.
  const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    Close(k);
    return;
  }
  c.pending.insert(c.pending.end(), chunk, chunk + n);
  size_t used = 0;
  while (c.pending.size() - used >= kFrame) {
    const uint8_t* p = c.pending.data() + used;
    // The whole frame is the length field plus 5 for magic and kind: a short packet carries 12,
    // giving 17. Adding in 64 bits keeps a length near 2^32 from wrapping past the size checks.
    const uint64_t size = uint64_t{GetU32(p + 5)} + 5;
    if (GetU32(p) != kMagic || size < kFrame || size > kLargestFrame) {
      Close(k);  // a client that breaks the frame is cut off
      return;
    }
    // A partial frame stays in pending until more bytes arrive.
    if (c.pending.size() - used < size) break;
    Bytes packet(p, p + size);
    used += size;
    if (options_.relay && Relayed(packet[4])) Broadcast(k, packet);
    connections_[k].packets.push_back(std::move(packet));
  }
  c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
  changed_.notify_all();
}

// Closing twice does nothing; the leave notice carries the id and the open count after this close.
void TestChatServer::Close(size_t k) {
  if (connections_[k].fd < 0) return;
  close(connections_[k].fd);
  connections_[k].fd = -1;
  if (options_.greet)
    Broadcast(k, ChatShortPacket(3, static_cast<uint32_t>(k + 1),
                                 static_cast<uint32_t>(CountOpen())));
  changed_.notify_all();
}

void TestChatServer::Write(size_t k, const Bytes& bytes) {
  size_t done = 0;
  // Repeats partial sends; MSG_NOSIGNAL turns a write to a closed peer into an error instead of
  // SIGPIPE.
  while (connections_[k].fd >= 0 && done < bytes.size()) {
    const ssize_t n =
        send(connections_[k].fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TestChatServer::Broadcast(size_t except, const Bytes& bytes) {
  for (size_t k = 0; k < connections_.size(); ++k)
    if (k != except && connections_[k].fd >= 0) Write(k, bytes);
}

// Must not run on the server thread: the ticket is reached only when Run runs the queued call.
void TestChatServer::Call(const std::function<void()>& fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back(fn);
  const uint64_t ticket = ++calls_made_;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  changed_.wait(lock, [&] { return calls_done_ >= ticket; });
}

bool TestChatServer::WaitFor(std::unique_lock<std::mutex>& lock,
                             const std::function<bool()>& pred) {
  return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), pred);
}

// Counts closed connections too, since their entries stay.
bool TestChatServer::WaitForConnections(size_t total) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, [&] { return connections_.size() >= total; });
}

size_t TestChatServer::OpenConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountOpen();
}

bool TestChatServer::SendRaw(size_t connection, const Bytes& bytes) {
  bool sent = false;
  Call([&] {
    // Runs on the server thread, so the write never interleaves with Run's own writes.
    if (connection >= connections_.size() || connections_[connection].fd < 0) return;
    Write(connection, bytes);
    sent = true;
  });
  return sent;
}

void TestChatServer::DropAll() {
  Call([&] {
    for (size_t k = 0; k < connections_.size(); ++k) Close(k);
  });
}

void TestChatServer::StopListening() {
  Call([&] {
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  });
}

bool TestChatServer::Listen() {
  bool ok = false;
  // True when already listening or the reopen succeeded.
  Call([&] { ok = listen_fd_ >= 0 || OpenListener(); });
  return ok;
}

bool TestChatServer::WaitForPackets(size_t connection, size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, [&] {
    return connection < connections_.size() && connections_[connection].packets.size() >= n;
  });
}

std::vector<Bytes> TestChatServer::Packets(size_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection < connections_.size() ? connections_[connection].packets
                                          : std::vector<Bytes>{};
}

bool TestChatServer::WaitForClose(size_t connection) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, [&] {
    return connection < connections_.size() && connections_[connection].fd < 0;
  });
}

}  // namespace tess_test
