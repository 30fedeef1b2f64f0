#pragma once
// A chat server on 127.0.0.1 for the tests of the chat client, the chat window and the
// program. It listens on a port the system picks and runs on its own thread. By default it
// greets every connection as the real server does (IMPK_ID with the next id from 1 and the
// users on line, IMPK_JOIN and IMPK_LEAVE to the others) and relays text and file packets to
// every other connection. The test scripts the rest: raw bytes to send, packets to wait for,
// connections to drop, the listener to close and reopen. It speaks only the frame ("IWXY",
// kind, big-endian length), so it does not depend on the client's code.
//
// Threads: the server's own thread owns the sockets; every other operation may be called from
// any thread and returns once the server thread has carried it out. Waits give up after
// kWaitMs so that a broken client fails its test instead of hanging it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace tess_test {

using Bytes = std::vector<uint8_t>;

// A frame of kind 1 to 5 with x and y.
Bytes ChatShortPacket(uint8_t kind, uint32_t x, uint32_t y);

class TestChatServer {
 public:
  static constexpr auto kWaitMs = std::chrono::milliseconds(kWaitLimit).count();

  struct Options {
    bool greet = true;  // IMPK_ID on accept, JOIN and LEAVE to the others
    bool relay = true;  // text and file packets go on to every other connection
  };

  TestChatServer();
  explicit TestChatServer(Options options);
  ~TestChatServer();
  TestChatServer(const TestChatServer&) = delete;
  TestChatServer& operator=(const TestChatServer&) = delete;

  uint16_t port() const { return port_; }

  // Connections are numbered in the order they were accepted, from 0; connection k was
  // given the id k + 1.
  bool WaitForConnections(size_t total);
  size_t OpenConnections();

  // Sends bytes to connection k as they are (any framing, any chunking); false when it is
  // not open.
  bool SendRaw(size_t connection, const Bytes& bytes);
  // Closes every open connection (the clients see the server drop them).
  void DropAll();
  // Closes the listening socket, so that connects are refused; Listen opens it again on the
  // same port.
  void StopListening();
  bool Listen();

  // Waits until connection k has sent at least n whole packets; the packets it sent so far.
  bool WaitForPackets(size_t connection, size_t n);
  std::vector<Bytes> Packets(size_t connection);
  // Waits until connection k has been closed by its client.
  bool WaitForClose(size_t connection);

 private:
  struct Connection {
    int fd = -1;
    Bytes pending;
    std::vector<Bytes> packets;
  };

  void Run();
  void Accept();
  void Read(size_t k);
  void Close(size_t k);
  void Write(size_t k, const Bytes& bytes);
  void Broadcast(size_t except, const Bytes& bytes);
  size_t CountOpen() const;
  // Runs `fn` on the server thread and waits until it has run.
  void Call(const std::function<void()>& fn);
  bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred);
  bool OpenListener();

  Options options_;
  uint16_t port_ = 0;
  int wake_fd_ = -1;
  std::thread thread_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  int listen_fd_ = -1;
  bool quit_ = false;
  std::vector<Connection> connections_;
  std::vector<std::function<void()>> calls_;
  uint64_t calls_done_ = 0;
  uint64_t calls_made_ = 0;
};

}  // namespace tess_test
