/*
 * Runs one connection at a time on a thread that Start creates. Run resolves and connects,
 * releases a waiting Start through connected_cv_, then Serve polls the socket and an eventfd until
 * the peer closes, a failure occurs or a stop is asked. Other threads only queue bytes or set
 * stop_requested_ under mutex_, then write the eventfd so the poll returns. The listener is called
 * only from that thread and never with mutex_ held.
 */
#include "platform/tcp/tcp_client.h"

#include "netenginer/zt/clock.h"
#include "netenginer/zt/signal_stack.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kReceiveChunk = 16384;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// The connect timeout bounds a real poll(), so it is measured on the real clock: a test
// clock cannot make a peer answer.
int64_t SteadyMs() { return static_cast<int64_t>(zt::SystemClock().NowMs()); }

}  // namespace

TcpClient::TcpClient(ITcpClientListener* listener)
    : listener_(listener), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TcpClient::~TcpClient() {
  // Stop joins the I/O thread first, because that thread polls wake_fd_ until it ends.
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool TcpClient::OnIoThread() const { return io_id_.load() == std::this_thread::get_id(); }

void TcpClient::Wake() {
  const uint64_t one = 1;
  // Each write adds to the eventfd counter, and the descriptor stays readable while the counter is
  // above zero, so several wakes before one poll count as one.
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void TcpClient::DrainWake() {
  uint64_t count;
  while (wake_fd_ >= 0 && read(wake_fd_, &count, sizeof count) > 0) {
  }
}

bool TcpClient::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_requested_;
}

bool TcpClient::Start(const char* host, uint16_t port, bool sync) {
  if (!host || wake_fd_ < 0) return false;
  {
    std::lock_guard<std::mutex> start(start_mutex_);
    if (OnIoThread()) return false;
    const TcpState state = state_.load();
    if (state == kTcpStarting || state == kTcpStarted) return false;
    // A connection that is ending only has its last callbacks left; wait for them.
    if (io_.joinable()) io_.join();
    DrainWake();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connect_done_ = connect_ok_ = stop_requested_ = false;
      outgoing_.clear();
      front_sent_ = 0;
    }
    // Set before the thread starts, so a second Start at once sees kTcpStarting and is refused.
    state_ = kTcpStarting;
    io_ = std::thread(&TcpClient::Run, this, std::string(host), port);
  }
  if (!sync) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  connected_cv_.wait(lock, [this] { return connect_done_; });
  return connect_ok_;
}

bool TcpClient::Send(const uint8_t* data, int length, int offset) {
  // Copies the bytes from offset up to length: length 10 with offset 4 queues 6 bytes, and length
  // equal to offset is refused.
  if (!data || offset < 0 || length <= offset || state_.load() != kTcpStarted) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outgoing_.emplace_back(data + offset, data + length);
  }
  Wake();
  return true;
}

void TcpClient::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
  }
  Wake();
}

bool TcpClient::Stop() {
  if (OnIoThread()) {
    Disconnect();
    return true;
  }
  std::lock_guard<std::mutex> start(start_mutex_);
  if (!io_.joinable()) return false;
  Disconnect();
  io_.join();
  return true;
}

void TcpClient::FinishConnect(bool ok) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connect_done_ = true;
    connect_ok_ = ok;
  }
  connected_cv_.notify_all();
}

void TcpClient::Run(std::string host, uint16_t port) {
  zt::SignalStack signal_stack;
  io_id_ = std::this_thread::get_id();
  error_ = 0;
  error_op_ = kTcpOpConnect;
  socket_ = -1;
  const int rc = Connect(host, port);
  End end = End::kFailed;
  if (rc == 0) {
    // kTcpStarted is set before a waiting Start is released, so that Start can Send at once.
    state_ = kTcpStarted;
    FinishConnect(true);
    end = listener_->OnConnect(this) == kTcpError ? End::kFailed : Serve();
    // Serve always records an errno when it fails, so this is reached only when OnConnect returned
    // kTcpError; that case is reported as ECONNABORTED.
    if (end == End::kFailed && error_ == 0) {
      error_op_ = kTcpOpConnect;
      error_ = ECONNABORTED;
    }
  } else {
    error_ = rc;
    // ECANCELED means a stop came during the connect: no OnError follows, and no OnClose, since
    // nothing was connected.
    end = rc == ECANCELED ? End::kStopped : End::kFailed;
    FinishConnect(false);
  }
  const bool was_open = socket_ >= 0 && rc == 0;
  state_ = kTcpStopping;
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RDWR);
    close(socket_);
    socket_ = -1;
  }
  // A failure gets only OnError; a connection stopped or closed by the peer gets OnClose; a
  // connect cancelled by a stop gets neither.
  if (end == End::kFailed)
    listener_->OnError(this, error_op_, error_);
  else if (was_open)
    listener_->OnClose(this);
  io_id_ = std::thread::id();
  state_ = kTcpStopped;
}

int TcpClient::Connect(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return EHOSTUNREACH;
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // One deadline spans every address: with a 10000 ms timeout, if the first address takes 9000 ms
  // the next has 1000 ms left.
  const int64_t deadline = SteadyMs() + connect_timeout_ms_;
  int last = ECONNREFUSED;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    // Stored before the listener runs, so when OnPrepareConnect aborts, Run still closes this
    // socket.
    socket_ = fd;
    if (listener_->OnPrepareConnect(this, fd) == kTcpError) return ECONNABORTED;
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) err = errno;
    while (err == EINPROGRESS || err == EINTR) {
      // Recomputed each round, so an interrupted poll waits only the time left; a poll that times
      // out returns no events, and the loop soon ends here with ETIMEDOUT.
      const int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        err = ETIMEDOUT;
        break;
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left)) < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (StopRequested()) return ECANCELED;
      if (fds[0].revents) {
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
      DrainWake();  // a Send woke us before the connection was made
    }
    // A stop that arrived as the connection completed still wins; socket_ stays set so Run closes
    // it.
    if (err == 0) return StopRequested() ? ECANCELED : 0;
    last = err;
    close(fd);
    socket_ = -1;
    if (StopRequested()) return ECANCELED;
  }
  return last;
}

TcpClient::End TcpClient::Serve() {
  for (;;) {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_requested_) return End::kStopped;
      pending = !outgoing_.empty();
    }
    // POLLOUT is asked only while bytes are queued; otherwise a writable socket would end every
    // poll at once.
    pollfd fds[2] = {{socket_, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error_op_ = kTcpOpReceive;
      error_ = errno;
      return End::kFailed;
    }
    if (fds[1].revents) DrainWake();
    // Hang-up and error events also go to Receive, whose recv then returns 0 or fails and so ends
    // the connection.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const End end = Receive();
      if (end != End::kNone) return end;
    }
    if (fds[0].revents & POLLOUT) {
      const End end = Flush();
      if (end != End::kNone) return end;
    }
  }
}

TcpClient::End TcpClient::Receive() {
  uint8_t chunk[kReceiveChunk];
  const ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
  if (n == 0) return End::kClosed;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return End::kNone;
    error_op_ = kTcpOpReceive;
    error_ = errno;
    return End::kFailed;
  }
  const int length = static_cast<int>(n);
  // Both callbacks see each chunk, the length first; the data is not passed when the first returns
  // kTcpError, and the chunk is valid only during the call.
  if (listener_->OnReceive(this, length) == kTcpError ||
      listener_->OnReceive(this, chunk, length) == kTcpError) {
    error_op_ = kTcpOpReceive;
    error_ = ECONNABORTED;
    return End::kFailed;
  }
  return End::kNone;
}

TcpClient::End TcpClient::Flush() {
  for (;;) {
    std::vector<uint8_t> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (outgoing_.empty()) return End::kNone;
      std::vector<uint8_t>& front = outgoing_.front();
      const ssize_t n = send(socket_, front.data() + front_sent_, front.size() - front_sent_,
                             MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return End::kNone;
        error_op_ = kTcpOpSend;
        error_ = errno;
        return End::kFailed;
      }
      front_sent_ += static_cast<size_t>(n);
      // A partial write waits for the next POLLOUT: a 10-byte buffer sent as 6 then 4 leaves
      // front_sent_ at 6 between the two calls.
      if (front_sent_ < front.size()) return End::kNone;
      // The finished buffer is moved out so OnSend runs without mutex_, letting the listener call
      // Send without deadlocking.
      done.swap(front);
      outgoing_.pop_front();
      front_sent_ = 0;
    }
    if (listener_->OnSend(this, done.data(), static_cast<int>(done.size())) == kTcpError) {
      error_op_ = kTcpOpSend;
      error_ = ECONNABORTED;
      return End::kFailed;
    }
  }
}
