#pragma once
// The chat client: one TCP connection to the chat server, reconnected by a 5-second timer,
// the received bytes cut into packets and handled on the client's bus thread, texts and files
// sent, files received into the download folder. Everything the chat window must know goes
// through its IIMNotify sink as window messages; the connection's coming and going also goes
// to the main frame through the installed window poster.
//
// Threads: the owner (the user-interface thread) creates, destroys and sets the sink; the bus
// thread runs every event (decoding, ciphering, sending, file reception) one at a time; the
// TCP client's I/O thread runs the listener callbacks and the reassembly; the timer thread
// runs ReconnectTimerProc. The sink is called under a lock that SetSink also takes, so once
// SetSink(nullptr) returns the old sink is never called again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/file_receiver.h"
#include "chat/packet_reassembler.h"
#include "netenginer/message_loop.h"
#include "netenginer/types.h"
#include "netenginer/ui_looper.h"
#include "netenginer/zt/thread.h"
#include "platform/tcp/tcp_client.h"

// Events on the client's bus.
enum : uint32_t {
  IMEV_CONNECT = 0,
  IMEV_PACKET = 3,     // p1 packet size, p2 packet block
  IMEV_SEND_TEXT = 4,  // p1 ChatTextRecord block, p2 UTF-8 text block
  IMEV_SEND_FILE = 5,  // p1 block {own id, target}, p2 path block
  IMEV_HELLO = 6,      // p1 the id received
};

// Window messages to the chat window (through the sink) and to the main frame.
enum : uint32_t {
  WM_IM_NONE = 0x551,
  WM_IM_SERVER_NOTLINE = 0x552,
  WM_IM_SERVER_ONLINE = 0x553,
  WM_IM_SERVER_OFFLINE = 0x554,
  WM_IM_USER_JOIN = 0x555,     // users on line, user id
  WM_IM_USER_LEAVE = 0x556,    // users on line, user id
  WM_IM_MY_ID = 0x557,         // users on line, own id
  WM_IM_CHAT_TEXT = 0x558,     // record size, ChatTextRecord block
  WM_IM_UPGRADE = 0x559,       // newest version, x
  WM_IM_SENDFILE_BEG = 0x55A,  // packet size, ChatFileNotice block
  WM_IM_SENDFILE_END = 0x55B,
  WM_IM_RECVFILE_BEG = 0x55C,  // total + 152, ChatFileNotice block
  WM_IM_RECVFILE_END = 0x55D,  // the file is on disk
  WM_IM_RECVFILE_DROP = 0x55E,  // FileLoss, ChatFileNotice block: a file not received
  WM_IM_CONNECTED = 0x734,
  WM_IM_DISCONNECTED = 0x735,
};

// Delivers the client's window messages. A block in lParam (texts and file notices) belongs
// to the receiver, which frees it into the buffer pool.
class IIMNotify {
 public:
  virtual ~IIMNotify() = default;
  virtual void Notify(uint32_t message, MsgParam wParam, MsgParam lParam) = 0;
};

// Posts a window message to a window handle from any thread; the program installs the
// toolkit's poster. Without one the frame's messages go nowhere.
using ChatWindowPoster = void (*)(std::uintptr_t hwnd, uint32_t message, MsgParam wParam,
                                  MsgParam lParam);
void SetChatWindowPoster(ChatWindowPoster poster);

// The reconnection rhythm: attempts after 1, 2, ..., 9 ticks of a disconnected client, then
// from 1 again; the counters are kept across connections.
struct ReconnectSchedule {
  int step = 1;
  int countdown = 1;
  // One timer tick; true when a connection attempt is due.
  bool Tick(bool started);
};

class qorIMAgentImpl : public CTcpClientListener, public UIHandler {
 public:
  static constexpr uint64_t kReconnectMs = 5000;
  static constexpr uint32_t kBusCapacity = 100;

  // Without a configuration the client never connects.
  // `config_file` (empty: none) is read again before each connect attempt, so settings
  // written while the program runs are used without a restart.
  qorIMAgentImpl(std::optional<ChatConfig> config, std::string download_folder, std::string config_file = "");
  ~qorIMAgentImpl() override;
  qorIMAgentImpl(const qorIMAgentImpl&) = delete;
  qorIMAgentImpl& operator=(const qorIMAgentImpl&) = delete;

  void SetSink(IIMNotify* sink);
  // Posts an event to the bus (blocking while its queue is full). When the bus has ended, the
  // blocks the event carries are freed and LOOP_ERR_STOPPED is returned.
  int PostEvent(uint32_t id, MsgParam p1, MsgParam p2);
  // The window's part of shutting the chat down: logs "[STOP]" and ends the connection.
  void StopClient();

  bool IsStarted() const { return client_->GetState() == kTcpStarted; }
  // False while the client has no settings: it does not connect.
  bool HasSettings() const { return has_settings_.load(); }
  // Why the client has no settings (empty when it has them).
  std::string OfflineReason() const;
  void SetOfflineReason(std::string why);
  uint32_t OwnId() const { return own_id_.load(); }
  void SetDownloadFolder(std::string folder);

  // One tick of the reconnect timer (its own thread calls it every kReconnectMs).
  void ReconnectTimerProc();
  // Sends a whole packet block; the result is not looked at.
  void SendPacket(const void* packet, uint32_t size);

  // UIHandler, on the bus thread.
  int onmessage(uint32_t id, MsgParam p1, MsgParam p2) override;

  // Listener, on the TCP client's I/O thread.
  int OnPrepareConnect(TcpClient*, int) override { return kTcpIgnore; }
  int OnConnect(TcpClient* client) override;
  int OnSend(TcpClient*, const uint8_t*, int) override { return kTcpIgnore; }
  int OnReceive(TcpClient*, int) override { return kTcpIgnore; }
  int OnReceive(TcpClient* client, const uint8_t* data, int length) override;
  int OnClose(TcpClient* client) override;
  int OnError(TcpClient* client, int operation, int code) override;

 private:
  void OnReceiveData(const uint8_t* data, int length);
  void HandlePacket(const uint8_t* packet, uint32_t size);
  void HandleFilePacket(const uint8_t* packet, uint32_t size);
  void SendText(const ChatTextRecord* header, const char* text);
  void SendFile(const uint32_t* ids, const char* path);
  // Hands a message to the sink; a block in lParam is freed when there is no sink.
  void Raise(uint32_t message, MsgParam wParam, MsgParam lParam, bool lparam_is_block);
  void RaiseNotice(uint32_t message, MsgParam wParam, const void* notice, size_t size);
  void RaiseFileLost(const LostFile& lost);
  void Disconnected();
  void StartTimer();
  void StopTimer();
  // Bus thread: takes the settings file again when it reads well; keeps the last ones else.
  void ReloadConfig();

  std::optional<ChatConfig> config_;  // the bus thread's, once the bus runs
  std::atomic<bool> has_settings_{false};
  const std::string config_file_;
  mutable std::mutex reason_mutex_;
  std::string offline_reason_;  // guarded by reason_mutex_
  std::unique_ptr<TcpClient> client_;
  UILoopBus bus_{1, kBusCapacity};
  uint32_t pool_token_ = 0;

  std::mutex sink_mutex_;
  IIMNotify* sink_ = nullptr;  // guarded by sink_mutex_

  std::mutex receive_mutex_;       // the reassembly's lock
  PacketReassembler reassembler_;  // guarded by receive_mutex_

  std::atomic<uint32_t> own_id_{0};
  ChatFileReceiver files_;  // bus thread
  std::mutex folder_mutex_;
  std::string download_folder_;  // guarded by folder_mutex_

  ReconnectSchedule schedule_;  // timer thread
  std::unique_ptr<zt::Thread> timer_;
};

// The process-wide chat client, made on first use from "chat.ini" of the data folder and the
// download folder of the settings. User-interface thread only.
qorIMAgentImpl* GetIMAgent();
// Ends the process-wide client (stopping its connection first) and clears the holder, so that
// the next GetIMAgent makes a new one.
void ReleaseIMAgent();
// Posts IMEV_SEND_FILE for `path` with the client's own id. 0, or a loop error.
int PostSendFile(qorIMAgentImpl* agent, const char* path);
