#pragma once
// A TCP client for one connection at a time over POSIX sockets. Start resolves and connects
// on the client's own I/O thread (optionally waiting for the outcome), Send copies the bytes
// and returns at once, Stop ends the connection and waits for the I/O thread. Every event
// reaches the listener on the I/O thread; none arrives after Stop returns. The client can be
// started again once a connection has ended. Writes never raise SIGPIPE.
//
// Threads: Start, Send, Stop and GetState may be called from any thread; Start and Stop from
// inside a listener callback are refused (Stop there only asks the I/O thread to end).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a listener callback asks of the client.
enum TcpResult : int {
  kTcpOk = 0,
  kTcpIgnore = 1,
  kTcpError = 2,  // end the connection (reported through OnError)
};

// The step that failed, as OnError reports it.
enum TcpOperation : int {
  kTcpOpConnect = 2,
  kTcpOpSend = 3,
  kTcpOpReceive = 4,
};

enum TcpState : int {
  kTcpStarting = 0,
  kTcpStarted = 1,  // connected
  kTcpStopping = 2,
  kTcpStopped = 3,
};

class TcpClient;

// Called on the client's I/O thread.
class ITcpClientListener {
 public:
  virtual ~ITcpClientListener() = default;
  // The socket exists and is about to connect.
  virtual int OnPrepareConnect(TcpClient* client, int socket) = 0;
  virtual int OnConnect(TcpClient* client) = 0;
  // `length` bytes of one Send went out whole.
  virtual int OnSend(TcpClient* client, const uint8_t* data, int length) = 0;
  virtual int OnReceive(TcpClient* client, int length) = 0;
  virtual int OnReceive(TcpClient* client, const uint8_t* data, int length) = 0;
  // The connection ended: closed by the peer, or by Stop.
  virtual int OnClose(TcpClient* client) = 0;
  // The connection failed or broke; `code` is the errno value. No OnClose follows.
  virtual int OnError(TcpClient* client, int operation, int code) = 0;
};

// A listener that ignores every event; implementers override what they need.
class CTcpClientListener : public ITcpClientListener {
 public:
  int OnPrepareConnect(TcpClient*, int) override { return kTcpIgnore; }
  int OnConnect(TcpClient*) override { return kTcpIgnore; }
  int OnSend(TcpClient*, const uint8_t*, int) override { return kTcpIgnore; }
  int OnReceive(TcpClient*, int) override { return kTcpIgnore; }
  int OnReceive(TcpClient*, const uint8_t*, int) override { return kTcpIgnore; }
  int OnClose(TcpClient*) override { return kTcpIgnore; }
  int OnError(TcpClient*, int, int) override { return kTcpIgnore; }
};

class TcpClient {
 public:
  static constexpr uint32_t kDefaultConnectTimeoutMs = 10000;

  explicit TcpClient(ITcpClientListener* listener);
  ~TcpClient();  // stops
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to host:port. With `sync` it returns whether the connection was made; without,
  // whether the attempt began. False at once while a connection is starting or open.
  bool Start(const char* host, uint16_t port, bool sync = true);
  // Queues length - offset bytes from data + offset; false when not connected.
  bool Send(const uint8_t* data, int length, int offset = 0);
  // Ends the connection (OnClose when it was open) and waits for the I/O thread. False when
  // there was nothing to stop.
  bool Stop();
  // Asks the I/O thread to end the connection as Stop does, without waiting for it.
  void Disconnect();
  TcpState GetState() const { return state_.load(); }
  // How long a connect may take before it fails with ETIMEDOUT; set before Start.
  void SetConnectTimeout(uint32_t ms) { connect_timeout_ms_ = ms; }

 private:
  enum class End { kNone, kClosed, kStopped, kFailed };

  void Run(std::string host, uint16_t port);
  int Connect(const std::string& host, uint16_t port);
  End Serve();
  End Receive();
  End Flush();
  void FinishConnect(bool ok);
  bool StopRequested();
  void Wake();
  void DrainWake();
  bool OnIoThread() const;

  ITcpClientListener* listener_;
  std::atomic<TcpState> state_{kTcpStopped};
  uint32_t connect_timeout_ms_ = kDefaultConnectTimeoutMs;
  int wake_fd_ = -1;
  int socket_ = -1;  // I/O thread only
  int error_ = 0;    // I/O thread only: errno of the failure that ended the connection
  int error_op_ = 0;

  std::mutex start_mutex_;  // serialises Start and Stop around the I/O thread
  std::thread io_;
  std::atomic<std::thread::id> io_id_{};  // the I/O thread while it runs

  std::mutex mutex_;  // guards everything below
  std::condition_variable connected_cv_;
  bool connect_done_ = false;
  bool connect_ok_ = false;
  bool stop_requested_ = false;
  std::deque<std::vector<uint8_t>> outgoing_;
  size_t front_sent_ = 0;  // bytes of outgoing_.front() already written
};
