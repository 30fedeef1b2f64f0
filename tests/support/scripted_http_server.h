#pragma once
// An HTTP server on 127.0.0.1 (or ::1) inside the test process that answers each request with what the
// test's handler writes on the raw socket: any status, wrong lengths, bodies in pieces, a
// stall that lasts until the server is released, a reset. Every request is kept as it
// arrived. Each connection carries one exchange (HTTP/1.0) and runs on its own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tess_test {

struct ReceivedRequest {
  std::string method;
  std::string target;   // as on the request line
  std::string version;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;      // head and body as they arrived

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ScriptedHttpServer;

// Writes the answer to one request.
class ReplyWriter {
 public:
  // Raw bytes as they are.
  void Send(const std::string& bytes);
  // A complete response with a correct Content-Length.
  void Respond(int status, const std::string& body,
               const std::vector<std::string>& extra_headers = {});
  // Blocks until the server is released or destroyed, sending nothing.
  void StallUntilReleased();
  // Sends `bytes` one at a time, `gap` apart, until all are sent or the server is released or
  // destroyed; true when all were sent. A server whose handlers trickle so ends at once.
  bool Trickle(const std::string& bytes, std::chrono::milliseconds gap);
  // Ends the connection with a reset instead of an orderly close.
  void Reset();

 private:
  friend class ScriptedHttpServer;
  ReplyWriter(int fd, ScriptedHttpServer* server) : fd_(fd), server_(server) {}
  int fd_;
  ScriptedHttpServer* server_;
  bool reset_ = false;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, ReplyWriter&)>;
  enum class Loopback { v4, v6 };  // 127.0.0.1 or ::1

  explicit ScriptedHttpServer(Handler handler, Loopback on = Loopback::v4);
  // Listens on that IPv4 or IPv6 address and port (a port below 1024 needs the right to bind it);
  // throws std::runtime_error when it cannot.
  ScriptedHttpServer(Handler handler, const std::string& address, std::uint16_t port);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>" + path, an IPv6 address in brackets.
  std::string Url(const std::string& path) const;
  std::vector<ReceivedRequest> requests();
  // Ends every stall, now and later.
  void Release();

 private:
  friend class ReplyWriter;
  void AcceptLoop();
  void Serve(int fd);
  void WaitReleased();
  // Waits up to `gap` for the release; true when released.
  bool ReleasedWithin(std::chrono::milliseconds gap);

  Handler handler_;
  std::string address_ = "127.0.0.1";
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A free TCP port on 127.0.0.1 at the time of the call.
std::uint16_t FreeLoopbackPort();

}  // namespace tess_test
