/*
 * Runs the scripted server. The constructor binds and listens, then an acceptor thread starts one
 * thread per accepted connection. Each connection reads one request, stores a copy under the
 * mutex, and hands a ReplyWriter on the socket to the handler. The mutex guards released_,
 * stopping_, the kept requests and the connection threads, and the condition variable wakes stalls
 * and trickles. The destructor releases, shuts the listening socket to end accept, then joins the
 * acceptor and every connection thread, so handlers must end once released.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tess_test {

namespace {

// Listens on `address` (IPv4 or IPv6) and *port (0: any free port, written back).
int ListenOn(const std::string& address, std::uint16_t* port) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const bool v6 = address.find(':') != std::string::npos;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(*port);
    len = sizeof *a;
    if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
      throw std::runtime_error("not an IPv6 address: " + address);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(*port);
    len = sizeof *a;
    if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
      throw std::runtime_error("not an IPv4 address: " + address);
  }
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(fd, addr, len) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::getsockname(fd, addr, &len);
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // The port written back is the one actually bound, so a request for port 0 comes back as the
  // port the kernel picked.
  return fd;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads one request; false when the peer closed first.
bool ReadRequest(int fd, ReceivedRequest* req) {
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // Reads until the blank line that ends the head; the bytes read past it may already hold the
  // start of the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t a = first.find(' '), b = first.rfind(' ');
  // A request line with fewer than two spaces, such as "GET /", is rejected, and Serve closes the
  // socket without calling the handler.
  if (a == std::string::npos || b == a) return false;
  req->method = first.substr(0, a);
  // The first and last spaces split the line, so "GET /a b HTTP/1.0" gives the target "/a b".
  req->target = first.substr(a + 1, b - a - 1);
  req->version = first.substr(b + 1);
  // Header lines start after the first CRLF; when the head is only the request line, p starts at
  // its end and the loop never runs.
  for (std::size_t p = line_end == std::string::npos ? head.size() : line_end + 2; p < head.size();) {
    std::size_t e = head.find("\r\n", p);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(p, e - p);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      // Lines without a colon are skipped, spaces after the colon are dropped, and a repeated name
      // keeps its last value.
      req->headers[Lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    }
    p = e + 2;
  }
  std::size_t want = 0;
  // Without Content-Length, want stays 0 and the body is only whatever arrived together with the
  // head.
  if (req->headers.count("content-length")) want = std::stoul(req->headers["content-length"]);
  std::string body = data.substr(head_end + 4);
  while (body.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer that closes before the declared length is reached leaves the body short, and the
    // request is still kept.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  req->body = body;
  req->raw = head + "\r\n\r\n" + body;
  return true;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  std::uint16_t port = 0;
  ::close(ListenOn("127.0.0.1", &port));
  return port;
}

void ReplyWriter::Send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    // Stops at the first failed send, for example after the peer closed; MSG_NOSIGNAL keeps that
    // from raising SIGPIPE.
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void ReplyWriter::Respond(int status, const std::string& body,
                          const std::vector<std::string>& extra_headers) {
  // The reason phrase is always "X"; only the status number changes.
  std::string head = "HTTP/1.0 " + std::to_string(status) + " X\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const std::string& h : extra_headers) head += h + "\r\n";
  Send(head + "\r\n" + body);
}

void ReplyWriter::StallUntilReleased() { server_->WaitReleased(); }

bool ReplyWriter::Trickle(const std::string& bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    // Waits `gap` before each byte, so "abc" at 50 ms takes about 150 ms; a release stops it
    // early, and the remaining bytes are never sent.
    if (server_->ReleasedWithin(gap)) return false;
    Send(std::string(1, c));
  }
  return true;
}

// Only marks the writer; Serve sets up the reset after the handler has returned.
void ReplyWriter::Reset() { reset_ = true; }

ScriptedHttpServer::ScriptedHttpServer(Handler handler, Loopback on)
    : ScriptedHttpServer(std::move(handler), on == Loopback::v6 ? "::1" : "127.0.0.1", 0) {}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, const std::string& address,
                                       std::uint16_t port)
    : handler_(std::move(handler)), address_(address), port_(port) {
  listen_fd_ = ListenOn(address_, &port_);
  // Started last, so the acceptor sees listen_fd_ and port_ already set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Setting released_ as well wakes every stalling or trickling handler, so the connection joins
    // below can finish.
    released_ = true;
  }
  released_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above makes the blocked accept4 fail, so AcceptLoop returns and this join ends.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Joining happens outside the lock because each Serve takes mutex_ to store its request; no
    // new threads can appear once the acceptor is joined.
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
  const bool v6 = address_.find(':') != std::string::npos;
  std::string host = v6 ? "[" + address_ + "]" : address_;
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> ScriptedHttpServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy taken under the lock, while connection threads may still be adding to the
  // list.
  return requests_;
}

void ScriptedHttpServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

bool ScriptedHttpServer::ReleasedWithin(std::chrono::milliseconds gap) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True as soon as released_ is set; false once `gap` passes without a release.
  return released_cv_.wait_for(lock, gap, [this] { return released_; });
}

void ScriptedHttpServer::WaitReleased() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_cv_.wait(lock, [this] { return released_; });
}

void ScriptedHttpServer::AcceptLoop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Fails once the destructor shuts the listening socket, which ends the loop; any other accept
    // error ends it too.
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is checked under the same lock the destructor sets it with, so a connection
    // accepted after that is closed unanswered.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedHttpServer::Serve(int fd) {
  ReceivedRequest req;
  // A peer that closes before sending a full head never reaches the handler; its socket is just
  // closed.
  if (ReadRequest(fd, &req)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    ReplyWriter writer(fd, this);
    handler_(req, writer);
    if (writer.reset_) {
      // Lingering on with a zero timeout makes the close below send a reset instead of an orderly
      // FIN.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      ::shutdown(fd, SHUT_WR);
      // Let the client see the end of the reply before the socket goes.
      pollfd p{fd, POLLIN, 0};
      // Discards whatever the client still sends until it closes or 2 s pass with nothing, because
      // closing with unread data pending would reset the connection.
      char sink[256];
      while (::poll(&p, 1, 2000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
      }
    }
  }
  ::close(fd);
}

}  // namespace tess_test
