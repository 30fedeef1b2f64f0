/*
 * Joins the chat connection to the bus thread and the window. Network callbacks reassemble
 * packets, copy each into a pool block and post IMEV_PACKET to bus_; the bus thread's onmessage
 * connects, decodes packets, sends texts and files and answers the server's id. Results reach the
 * sink through Raise under sink_mutex_, and a block meant for the sink is freed when none is set.
 * A timer thread ticks ReconnectSchedule every kReconnectMs to post IMEV_CONNECT. GetIMAgent
 * creates the single agent on first use and ReleaseIMAgent destroys it.
 */
#include "chat/im_agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chat/gbk_text.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/dbg_log.h"
#include "netenginer/zt/clock.h"
#include "netenginer/zt/exceptions.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/shell_utils.h"

namespace {

// The pool's heap size and its largest small block, passed to qorBuffer_Init.
constexpr size_t kPoolHeapBytes = 0x100000;
constexpr uint32_t kPoolLargestSmall = 4096;

// Atomic because SetChatWindowPoster stores it while network callbacks read it in PostToFrame.
std::atomic<ChatWindowPoster> g_window_poster{nullptr};

void FreeBlock(MsgParam block) { qorBufferImpl::instance()->free(reinterpret_cast<void*>(block)); }

template <class T>
const T* BlockAs(MsgParam p) {
  return reinterpret_cast<const T*>(p);
}

// Posts nothing until both a poster and a main frame handle are set.
void PostToFrame(uint32_t message) {
  const ChatWindowPoster poster = g_window_poster.load();
  const std::uintptr_t frame = MainFrameHwnd.load();
  if (poster && frame) poster(frame, message, 0, 0);
}

// Frees a Build* packet when the send is done, whether or not it was sent.
struct BlockFree {
  void operator()(void* block) const { qorBufferImpl::instance()->free(block); }
};
using PoolBlock = std::unique_ptr<void, BlockFree>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

std::unique_ptr<qorIMAgentImpl>& Holder() {
  static std::unique_ptr<qorIMAgentImpl> holder;
  return holder;
}

}  // namespace

void SetChatWindowPoster(ChatWindowPoster poster) { g_window_poster.store(poster); }

// While connected nothing counts down, so after a loss the schedule goes on where it stood. From
// step 2 with countdown 1, the next tick returns true with step 3 and countdown 3, so the next
// attempt comes three ticks later; step 9 wraps back to 1.
bool ReconnectSchedule::Tick(bool started) {
  if (started || --countdown > 0) return false;
  if (++step == 10) step = 1;
  countdown = step;
  return true;
}

qorIMAgentImpl::qorIMAgentImpl(std::optional<ChatConfig> config, std::string download_folder,
                               std::string config_file)
    : config_(std::move(config)),
      has_settings_(config_.has_value()),
      config_file_(std::move(config_file)),
      client_(std::make_unique<TcpClient>(this)),
      download_folder_(std::move(download_folder)) {
  // The pool is ready before the bus starts, since bus handlers allocate from it.
  pool_token_ = qorBuffer_Init(kPoolHeapBytes, kPoolLargestSmall);
  // Without settings the attempts still run: settings written later are used by the next one.
  if (config_ || !config_file_.empty()) StartTimer();
  // The handler is set before start so the first event already finds it.
  bus_.handler = this;
  bus_.start();
}

qorIMAgentImpl::~qorIMAgentImpl() {
  // Clearing the sink first keeps notifications from reaching it during teardown, and stopping the
  // timer keeps IMEV_CONNECT from being posted.
  SetSink(nullptr);
  StopTimer();
  DbgLog(5, "IMAgent Stop -b\n");
  // The connection ends before the bus, so that no packet is posted to a bus that has gone.
  client_->Stop();
  bus_.stop();
  DbgLog(5, "IMAgent Stop -a\n");
  client_.reset();
  // The pool goes last: stopping the client and the bus may still free blocks.
  if (pool_token_) qorBuffer_Exit(pool_token_);
}

void qorIMAgentImpl::StartTimer() {
  // The loop only ends through the Interrupted or Cancellation that cancel raises in sleep.
  timer_ = std::make_unique<zt::Thread>(zt::MakeRunnable([this] {
    try {
      for (;;) {
        zt::Thread::sleep(kReconnectMs);
        ReconnectTimerProc();
      }
    } catch (const zt::Interrupted&) {
    } catch (const zt::Cancellation&) {
    }
  }));
}

void qorIMAgentImpl::StopTimer() {
  if (!timer_) return;
  timer_->cancel();
  timer_->wait();
  timer_.reset();
}

void qorIMAgentImpl::SetSink(IIMNotify* sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = sink;
}

void qorIMAgentImpl::SetDownloadFolder(std::string folder) {
  std::lock_guard<std::mutex> lock(folder_mutex_);
  download_folder_ = std::move(folder);
}

// A posted event owns its blocks: IMEV_PACKET owns p2, the send events own p1 and p2. When the
// post fails they are freed here, so the caller never frees them.
int qorIMAgentImpl::PostEvent(uint32_t id, MsgParam p1, MsgParam p2) {
  const TMSGArgs args{id, p1, p2};
  const int rc = bus_.post(&args);
  if (rc == 0) return 0;
  if (id == IMEV_PACKET) FreeBlock(p2);
  if (id == IMEV_SEND_TEXT || id == IMEV_SEND_FILE) {
    FreeBlock(p1);
    FreeBlock(p2);
  }
  return rc;
}

void qorIMAgentImpl::StopClient() {
  DbgLog(0, "[STOP]");
  client_->Stop();
}

void qorIMAgentImpl::ReconnectTimerProc() {
  if (schedule_.Tick(IsStarted())) PostEvent(IMEV_CONNECT, 0, 0);
}

void qorIMAgentImpl::SendPacket(const void* packet, uint32_t size) {
  client_->Send(static_cast<const uint8_t*>(packet), static_cast<int>(size), 0);
}

// The lock keeps SetSink from replacing the sink during Notify. With a sink, lParam passes to it;
// without one, a block is freed here.
void qorIMAgentImpl::Raise(uint32_t message, MsgParam wParam, MsgParam lParam,
                           bool lparam_is_block) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (sink_)
    sink_->Notify(message, wParam, lParam);
  else if (lparam_is_block)
    FreeBlock(lParam);
}

void qorIMAgentImpl::RaiseNotice(uint32_t message, MsgParam wParam, const void* notice,
                                 size_t size) {
  // The notice is copied into a block that the sink receives; when allocation fails nothing is
  // raised.
  void* block = qorBuffer_Alloc(notice, size);
  if (block) Raise(message, wParam, reinterpret_cast<MsgParam>(block), true);
}

int qorIMAgentImpl::onmessage(uint32_t id, MsgParam p1, MsgParam p2) {
  switch (id) {
    case IMEV_CONNECT:
      // Settings are reread only between connections, so a live connection keeps its keys.
      if (!IsStarted()) ReloadConfig();
      if (config_ && !IsStarted()) {
        // The senders of the last connection are gone: their files can never be finished.
        for (std::vector<uint8_t>& notice : files_.DropAll()) RaiseFileLost({std::move(notice)});
        DbgLog(0, "[START] %s %d", config_->host.c_str(), config_->port);
        client_->Start(config_->host.c_str(), config_->port, true);
      }
      break;
    case IMEV_PACKET: {
      qorBuffer hold(reinterpret_cast<void*>(p2), nullptr);
      if (p2) HandlePacket(BlockAs<uint8_t>(p2), static_cast<uint32_t>(p1));
      break;
    }
    case IMEV_SEND_TEXT: {
      // hold keeps the event's blocks, which this event owns, for the rest of the case.
      qorBuffer hold(reinterpret_cast<void*>(p1), reinterpret_cast<void*>(p2));
      if (p1 && p2) SendText(BlockAs<ChatTextRecord>(p1), BlockAs<char>(p2));
      break;
    }
    case IMEV_SEND_FILE: {
      qorBuffer hold(reinterpret_cast<void*>(p1), reinterpret_cast<void*>(p2));
      if (p1 && p2) SendFile(BlockAs<uint32_t>(p1), BlockAs<char>(p2));
      break;
    }
    case IMEV_HELLO: {
      uint32_t size = 0;
      PoolBlock packet(BuildHelloPacket(static_cast<uint32_t>(p1), &size));
      // size stays 0 when the packet could not be built, and then nothing is sent.
      if (size) SendPacket(packet.get(), size);
      break;
    }
    default:
      break;
  }
  return 0;
}

std::string qorIMAgentImpl::OfflineReason() const {
  // Guarded because GetIMAgent sets the reason on its caller's thread and ReloadConfig on the bus
  // thread.
  std::lock_guard<std::mutex> lock(reason_mutex_);
  return offline_reason_;
}

void qorIMAgentImpl::SetOfflineReason(std::string why) {
  std::lock_guard<std::mutex> lock(reason_mutex_);
  offline_reason_ = std::move(why);
}

void qorIMAgentImpl::ReloadConfig() {
  if (config_file_.empty()) return;
  ChatConfig fresh;
  std::string why;
  // A failed load keeps the settings already held; the reason is logged only when it changes, so
  // repeated attempts do not log it again.
  if (LoadChatConfig(config_file_, &fresh, &why)) {
    config_ = std::move(fresh);
    has_settings_.store(true);
    SetOfflineReason("");
  } else if (!config_ && why != OfflineReason()) {
    DbgLog(0, "[C][OFFLINE] %s", why.c_str());
    SetOfflineReason(why);
  }
}

void qorIMAgentImpl::HandlePacket(const uint8_t* packet, uint32_t size) {
  // Without settings there are no keys, so every packet is ignored.
  if (!config_) return;
  uint32_t x = 0;
  uint32_t y = 0;
  switch (DecodePacketKind(packet, size, &x, &y)) {
    case IMPK_ID:
      own_id_ = x;
      // Answered here, not through the bus: a post from the bus thread to its own full queue
      // would wait for itself.
      onmessage(IMEV_HELLO, x, 0);
      Raise(WM_IM_MY_ID, y, x, false);
      break;
    case IMPK_JOIN:
      Raise(WM_IM_USER_JOIN, y, x, false);
      break;
    case IMPK_LEAVE:
      Raise(WM_IM_USER_LEAVE, y, x, false);
      break;
    case IMPK_VERSION:
      // Only a newer server version raises: y 121 does, 120 does not.
      if (y > kChatClientVersion) Raise(WM_IM_UPGRADE, y, x, false);
      break;
    case IMPK_TEXT_ALL:
    case IMPK_TEXT_ONE: {
      uint32_t record_size = 0;
      void* record = DecodeTextPacket(packet, size, config_->keys, &record_size);
      // The sink gets the deciphered record block, with its size in wParam.
      if (record) Raise(WM_IM_CHAT_TEXT, record_size, reinterpret_cast<MsgParam>(record), true);
      break;
    }
    case IMPK_FILE_BEG:
    case IMPK_FILE_DATA:
    case IMPK_FILE_END:
      HandleFilePacket(packet, size);
      break;
    default:
      break;
  }
}

void qorIMAgentImpl::HandleFilePacket(const uint8_t* packet, uint32_t size) {
  std::string folder;
  {
    // Copied under the lock so that SetDownloadFolder from another thread cannot change it during
    // Receive.
    std::lock_guard<std::mutex> lock(folder_mutex_);
    folder = download_folder_;
  }
  const ChatFileReceiver::Outcome out =
      files_.Receive(packet, size, folder, zt::GetClock().WallSeconds());
  // packet[4] is the kind byte after the four magic bytes.
  if (out.malformed) DbgLog(0, "[C][IGNORED] file packet of kind %u", packet[4]);
  // Losses go out before the begin or save this packet brought.
  for (const LostFile& lost : out.lost) RaiseFileLost(lost);
  const auto raise = [this](uint32_t message, const std::vector<uint8_t>& notice) {
    if (notice.empty()) return;
    const auto* fields = reinterpret_cast<const ChatFileNotice*>(notice.data());
    // wParam is the head plus data size: a total of 5000 gives 5152.
    RaiseNotice(message, fields->total + ChatFileReceiver::kRecordHead, notice.data(),
                notice.size());
  };
  raise(WM_IM_RECVFILE_BEG, out.begun);
  raise(WM_IM_RECVFILE_END, out.saved);
}

void qorIMAgentImpl::RaiseFileLost(const LostFile& lost) {
  // wParam carries the FileLoss value.
  RaiseNotice(WM_IM_RECVFILE_DROP, static_cast<MsgParam>(lost.why), lost.notice.data(),
              lost.notice.size());
}

void qorIMAgentImpl::SendText(const ChatTextRecord* header, const char* text) {
  if (!config_) return;
  // strnlen bounded by header->length keeps the text inside its block even without a NUL.
  const std::string bounded(text, strnlen(text, header->length));
  uint32_t size = 0;
  PoolBlock packet(BuildTextPacket(header, bounded.c_str(), config_->keys, &size));
  if (size) SendPacket(packet.get(), size);
}

void qorIMAgentImpl::SendFile(const uint32_t* ids, const char* path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  struct stat st;
  // Only regular files are sent; anything else is skipped without a message.
  if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<uint64_t>(st.st_size) > kChatMaxFile) {
    DbgLog(0, "[C][SENDFILE] %s is larger than %u bytes", path, kChatMaxFile);
    return;
  }
  const auto total = static_cast<uint32_t>(st.st_size);
  // The name is cut on the wire side to 127 GBK bytes, then converted back so notices show the
  // name as peers will see it.
  const std::string wire_name = Utf8ToGbk(BareFileName(path), kChatMaxWireName);
  const std::string shown_name = GbkToUtf8(wire_name);
  // ids[0] is the sender and ids[1] the target.
  ChatFileNotice fields{ids[0], ids[1], IMPK_FILE_BEG, 0,
                        static_cast<uint32_t>(wire_name.size()), total};

  auto send_name = [&](uint32_t kind, uint32_t message) {
    fields.kind = kind;
    fields.offset = 0;
    fields.n = static_cast<uint32_t>(wire_name.size());
    uint32_t size = 0;
    PoolBlock packet(
        BuildFilePacket(fields, reinterpret_cast<const uint8_t*>(wire_name.data()), &size));
    if (size) SendPacket(packet.get(), size);
    std::vector<uint8_t> notice(sizeof fields + shown_name.size() + 1, 0);
    std::memcpy(notice.data(), &fields, sizeof fields);
    std::memcpy(notice.data() + sizeof fields, shown_name.data(), shown_name.size());
    // The notice is raised even when no packet was built; wParam then is 0.
    RaiseNotice(message, size, notice.data(), notice.size());
  };

  send_name(IMPK_FILE_BEG, WM_IM_SENDFILE_BEG);
  uint8_t piece[kChatMaxPacket];
  for (uint32_t offset = 0; offset < total;) {
    // A total of 10000 goes out as 4056, 4056 and 1888 bytes at offsets 0, 4056 and 8112.
    const size_t want = std::min<size_t>(kChatFilePiece, total - offset);
    const size_t got = std::fread(piece, 1, want, file.get());
    // Returning here sends no end packet, so peers never complete the file.
    if (got == 0) {
      DbgLog(0, "[C][SENDFILE] %s could not be read whole", path);
      return;
    }
    fields.kind = IMPK_FILE_DATA;
    fields.offset = offset;
    fields.n = static_cast<uint32_t>(got);
    uint32_t size = 0;
    PoolBlock packet(BuildFilePacket(fields, piece, &size));
    if (size) SendPacket(packet.get(), size);
    offset += static_cast<uint32_t>(got);
  }
  send_name(IMPK_FILE_END, WM_IM_SENDFILE_END);
}

int qorIMAgentImpl::OnConnect(TcpClient*) {
  {
    std::lock_guard<std::mutex> lock(receive_mutex_);
    // Bytes left from the last connection must not prefix the new stream.
    reassembler_.Reset();
  }
  DbgLog(0, "[C][CONNECT]");
  PostToFrame(WM_IM_CONNECTED);
  Raise(WM_IM_SERVER_ONLINE, 0, 0, false);
  return kTcpOk;
}

void qorIMAgentImpl::Disconnected() {
  PostToFrame(WM_IM_DISCONNECTED);
  Raise(WM_IM_SERVER_OFFLINE, 0, 0, false);
}

int qorIMAgentImpl::OnClose(TcpClient*) {
  DbgLog(0, "[C][CLOSE]");
  Disconnected();
  return kTcpOk;
}

int qorIMAgentImpl::OnError(TcpClient*, int, int code) {
  DbgLog(0, "[C][ERROR] %d", code);
  Disconnected();
  return kTcpOk;
}

int qorIMAgentImpl::OnReceive(TcpClient*, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(receive_mutex_);
  // Each complete packet is copied into its own block; if allocation fails that packet is dropped.
  const bool ok = reassembler_.Feed(data, static_cast<size_t>(length),
                                    [this](const uint8_t* packet, uint32_t size) {
                                      void* block = qorBuffer_Alloc(packet, size);
                                      if (block)
                                        PostEvent(IMEV_PACKET, size,
                                                  reinterpret_cast<MsgParam>(block));
                                    });
  if (ok) return kTcpOk;
  DbgLog(0, "[C][REFUSED] packet header");
  // A header that does not parse ends the reading with kTcpError.
  return kTcpError;
}

qorIMAgentImpl* GetIMAgent() {
  std::unique_ptr<qorIMAgentImpl>& holder = Holder();
  if (holder) return holder.get();
  ChatConfig config;
  std::string why;
  std::optional<ChatConfig> loaded;
  // Without a data folder the file is empty, the constructor starts no timer, and the agent stays
  // offline.
  const std::string file = DataFolder().empty() ? "" : PathJoin(DataFolder().c_str(), kChatConfigFile);
  if (file.empty())
    why = "no data folder";
  else if (LoadChatConfig(file, &config, &why))
    loaded = config;
  if (!loaded) DbgLog(0, "[C][OFFLINE] %s", why.c_str());
  holder = std::make_unique<qorIMAgentImpl>(std::move(loaded), AppSettings.DownloadFolder, file);
  // The reason is kept only when no settings were loaded.
  if (!holder->HasSettings()) holder->SetOfflineReason(why);
  return holder.get();
}

void ReleaseIMAgent() {
  std::unique_ptr<qorIMAgentImpl>& holder = Holder();
  if (!holder) return;
  // Sink and client are stopped before destruction, so no notification reaches the caller
  // meanwhile.
  holder->SetSink(nullptr);
  holder->StopClient();
  holder.reset();
}

int PostSendFile(qorIMAgentImpl* agent, const char* path) {
  if (!agent || !path) return LOOP_ERR_STOPPED;
  // The file goes to target 0 from the agent's own id.
  const uint32_t ids[2] = {agent->OwnId(), 0};
  void* id_block = qorBuffer_Alloc(ids, sizeof ids);
  void* path_block = qorBuffer_Alloc(path, std::strlen(path) + 1);
  if (!id_block || !path_block) {
    // When either block is missing both are released, since the event never takes them.
    qorBuffer release(id_block, path_block);
    return LOOP_ERR_STOPPED;
  }
  return agent->PostEvent(IMEV_SEND_FILE, reinterpret_cast<MsgParam>(id_block),
                          reinterpret_cast<MsgParam>(path_block));
}
