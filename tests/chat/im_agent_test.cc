/*
 * Drives the chat agent end to end against a local test server and a fake clock. The fixture
 * builds an agent aimed at that server, then records every notification the agent hands its sink
 * and every message posted to the main frame. Each test either pushes raw packets from the server
 * side or posts events on the agent side. It then checks what crosses the wire, what the recorders
 * saw, what landed in the download folder and that pool blocks came back. Time moves only when a
 * test advances the fake clock or calls the timer procedure itself.
 */
#include "chat/im_agent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_test_keys.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/ram_alloc.h"
#include "platform/os/app_folders.h"
#include "support/chat_server.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using tess_test::Bytes;
using tess_test::ChatShortPacket;
using tess_test::TestChatServer;
namespace fs = std::filesystem;

// Upper bound for every Recorder wait; a wait that runs out fails the test but still returns.
constexpr auto kWait = tess_test::kWaitLimit;
// The handle installed as MainFrameHwnd; PostToFrameRecorder drops posts aimed at any other
// handle.
constexpr std::uintptr_t kFrame = 0x5151;

// One window message as the chat window would see it, with the block it carried copied out.
struct Seen {
  uint32_t message = 0;
  MsgParam wparam = 0;
  MsgParam lparam = 0;
  // Filled only for WM_IM_CHAT_TEXT, and notice only for the file message range; otherwise both
  // stay zero.
  ChatTextRecord text{};
  ChatFileNotice notice{};
  std::string body;  // the text or the file name
};

// Stands in for the chat window: it is the agent's sink, and through PostToFrameRecorder also the
// main frame. It keeps every message in arrival order under one mutex, so test threads can wait
// for counts while the agent's thread adds.
class Recorder : public IIMNotify {
 public:
  void Notify(uint32_t message, MsgParam wparam, MsgParam lparam) override {
    Seen s;
    s.message = message;
    s.wparam = wparam;
    s.lparam = lparam;
    // For text and file messages lparam is the address of a pool block holding a fixed record
    // followed by a NUL-terminated string.
    const auto* block = reinterpret_cast<const uint8_t*>(lparam);
    if (message == WM_IM_CHAT_TEXT) {
      std::memcpy(&s.text, block, sizeof s.text);
      // The string starts right after the record and is read up to its terminating NUL.
      s.body = reinterpret_cast<const char*>(block + sizeof s.text);
      // The block is the receiver's to free, so everything needed is copied out first; a leaked
      // block would make PoolEmpties fail.
      qorBufferImpl::instance()->free(reinterpret_cast<void*>(lparam));
    } else if (message >= WM_IM_SENDFILE_BEG && message <= WM_IM_RECVFILE_DROP) {
      // Every message from WM_IM_SENDFILE_BEG to WM_IM_RECVFILE_DROP is taken to carry a
      // ChatFileNotice followed by the file name.
      std::memcpy(&s.notice, block, sizeof s.notice);
      s.body = reinterpret_cast<const char*>(block + sizeof s.notice);
      qorBufferImpl::instance()->free(reinterpret_cast<void*>(lparam));
    }
    // Messages of any other kind are kept with their raw parameters only.
    Add(s);
  }

  void Add(const Seen& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(s);
    // notify_all, because waiters may be waiting for different messages and each must recheck its
    // own count.
    cv_.notify_all();
  }

  // Waits until `message` has been seen n times; its last sighting.
  Seen WaitFor(uint32_t message, size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts sightings rather than tracking new arrivals, so n is cumulative over the whole test:
    // the second MY_ID is n = 2.
    const bool ok = cv_.wait_for(lock, kWait, [&] { return CountLocked(message) >= n; });
    EXPECT_TRUE(ok) << "message 0x" << std::hex << message << " seen " << CountLocked(message)
                    << " times, not " << n;
    // Searches from the back so the latest matching message is returned; on timeout that is an
    // older one, or an empty Seen if none arrived.
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
      if (it->message == message) return *it;
    return Seen{};
  }
  // Unlike WaitFor this does not fail the test on timeout, so it can be polled in a loop.
  bool SeenWithin(uint32_t message, size_t n, std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, ms, [&] { return CountLocked(message) >= n; });
  }
  size_t Count(uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(message);
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Callers must already hold mutex_.
  size_t CountLocked(uint32_t message) const {
    size_t n = 0;
    for (const Seen& s : seen_) n += s.message == message;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// What the main frame was posted.
Recorder* g_frame = nullptr;
// Ignores posts when no fixture is live, so a post made after TearDown cleared g_frame is dropped
// rather than reaching a destroyed recorder.
void PostToFrameRecorder(std::uintptr_t hwnd, uint32_t message, MsgParam, MsgParam) {
  if (!g_frame || hwnd != kFrame) return;
  Seen s;
  s.message = message;
  g_frame->Add(s);
}

// Reads a 32-bit field at a byte offset of a captured packet; the tests use 4 for the kind byte, 9
// for the sender, 13 for the target, 17 for the offset, 21 for the total, 25 for the length and 29
// for where a name or piece starts.
uint32_t U32At(const Bytes& b, size_t at) { return ChatReadU32(b.data() + at); }

// Builds a text packet as the server would relay it, sealed with the test keys, so the agent
// configured with the same keys can open it.
Bytes TextFrom(uint32_t sender, uint32_t target, const std::string& text) {
  // The length counts the terminating NUL. This format word comes back as kChatItalic | (10 << 16)
  // in the texts test, so the second flag is italic and 10 lands in the top 16 bits.
  const ChatTextRecord header{sender, target, ChatFormatWord(false, true, false, false, 10),
                              0x000000FF, static_cast<uint32_t>(text.size() + 1)};
  Bytes p(kChatMaxPacket);
  // Written into a buffer of the largest packet size, then trimmed to the size WriteTextPacket
  // returns.
  p.resize(WriteTextPacket(header, text.c_str(), chat_test::TestKeys(), p.data(), p.size()));
  return p;
}

Bytes FileFrom(uint32_t sender, uint32_t kind, uint32_t offset, uint32_t total,
               const Bytes& bytes) {
  // The target is 0 and the length is the byte count of this piece or name; total is the whole
  // file's size.
  const ChatFileNotice f{sender, 0, kind, offset, static_cast<uint32_t>(bytes.size()), total};
  Bytes p(kChatMaxPacket);
  p.resize(WriteFilePacket(f, bytes.data(), p.data(), p.size()));
  return p;
}

// Joins packets into one stream, so a single SendRaw delivers them back to back and the agent must
// split them itself.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Unswapped(const uint8_t* p, size_t n) {
  Bytes b(p, p + n);
  // Swaps the two nibbles of each byte, for example 0x3A becomes 0xA3. Outgoing file names and
  // pieces are compared after this, so on the wire they are nibble-swapped.
  for (uint8_t& x : b) x = static_cast<uint8_t>((x >> 4) | (x << 4));
  return b;
}

class ImAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder and poster are installed before the agent is built, so a post made during
    // construction is already captured.
    g_frame = &frame_;
    SetChatWindowPoster(PostToFrameRecorder);
    MainFrameHwnd = kFrame;
    // Points the agent at the test server with the test keys; downloads go to a fresh temporary
    // folder.
    ChatConfig config{"127.0.0.1", server_.port(), chat_test::TestKeys()};
    agent_ = std::make_unique<qorIMAgentImpl>(config, downloads_.str());
    agent_->SetSink(&sink_);
  }
  void TearDown() override {
    // The agent is destroyed first, while the server, clock and recorders it may still touch are
    // alive, and before g_frame is cleared.
    agent_.reset();
    g_frame = nullptr;
  }

  // Connects as the chat window's show does and waits for the server's greeting to be
  // answered; the connection's number on the server.
  size_t Connect() {
    // k is the index of this connection on the server, counting every connect the fixture has
    // made, including reconnects the test drives itself.
    const size_t k = connections_++;
    agent_->PostEvent(IMEV_CONNECT, 0, 0);
    EXPECT_TRUE(server_.WaitForConnections(k + 1));
    // The k+1-th MY_ID is the one this connection's greeting produced; packet 1 on connection k is
    // the agent's hello answering it.
    sink_.WaitFor(WM_IM_MY_ID, k + 1);
    EXPECT_TRUE(server_.WaitForPackets(k, 1));
    return k;
  }

  void SendText(uint32_t target, const std::string& text) {
    // Sent as from the agent's own id; a text of n bytes gives a length of n + 1.
    const ChatTextRecord header{agent_->OwnId(), target, ChatFormatWord(true, false, false, false, 9),
                                0x00112233, static_cast<uint32_t>(text.size() + 1)};
    // Both blocks come from the pool, and PostEvent taking them with result 0 means the agent now
    // owns them; the pool test checks they come back.
    void* fields = qorBuffer_Alloc(&header, sizeof header);
    void* body = qorBuffer_Alloc(text.c_str(), text.size() + 1);
    ASSERT_EQ(agent_->PostEvent(IMEV_SEND_TEXT, reinterpret_cast<MsgParam>(fields),
                                reinterpret_cast<MsgParam>(body)),
              0);
  }

  // The timer never fires by itself: the tests move its clock.
  tess_test::ScopedFakeClock clock_;
  TestChatServer server_;
  tess_test::TempDir downloads_;
  Recorder sink_;
  Recorder frame_;
  std::unique_ptr<qorIMAgentImpl> agent_;
  size_t connections_ = 0;
};

// Tick(false) counts a tick while disconnected and returns true when an attempt is due. Gaps grow
// 1, 2, 3 up to 9 ticks, giving 1, 3, 6 … 45. After that the gaps restart at 1: 46, 48, 51.
TEST(ReconnectSchedule, AttemptsComeAfterOneToNineTicksThenFromOneAgain) {
  ReconnectSchedule s;
  std::vector<int> attempts;
  for (int tick = 1; tick <= 51; ++tick)
    if (s.Tick(false)) attempts.push_back(tick);
  EXPECT_EQ(attempts, (std::vector<int>{1, 3, 6, 10, 15, 21, 28, 36, 45, 46, 48, 51}));

  // A connected client counts nothing; after it drops, the countdown left over runs out.
  ReconnectSchedule t;
  ASSERT_TRUE(t.Tick(false));  // step 2, countdown 2
  ASSERT_FALSE(t.Tick(false));  // countdown 1
  // While connected no countdown runs, so ten connected ticks leave the single remaining tick in
  // place.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(t.Tick(true));
  EXPECT_TRUE(t.Tick(false));
}

TEST_F(ImAgent, AnswersTheServersIdWithHello) {
  const size_t k = Connect();
  // The first packet on the connection answers the server's id 1 with a hello carrying that id.
  EXPECT_EQ(server_.Packets(k)[0], ChatShortPacket(IMPK_HELLO, 1, 120));
  const Seen id = sink_.WaitFor(WM_IM_MY_ID);
  // wparam is the number of users the server reports, and lparam the id it assigned.
  EXPECT_EQ(id.wparam, 1u);  // users on line
  EXPECT_EQ(id.lparam, 1u);  // the id given
  EXPECT_EQ(agent_->OwnId(), 1u);
  EXPECT_TRUE(agent_->IsStarted());
  sink_.WaitFor(WM_IM_SERVER_ONLINE);
  frame_.WaitFor(WM_IM_CONNECTED);

  // Four packets in one write: a join and a leave for user 9, then version notices from users 0
  // and 7.
  server_.SendRaw(k, Cat({ChatShortPacket(IMPK_JOIN, 9, 2), ChatShortPacket(IMPK_LEAVE, 9, 1),
                          ChatShortPacket(IMPK_VERSION, 0, 120),
                          ChatShortPacket(IMPK_VERSION, 7, 121)}));
  const Seen join = sink_.WaitFor(WM_IM_USER_JOIN);
  EXPECT_EQ(join.wparam, 2u);
  EXPECT_EQ(join.lparam, 9u);
  const Seen leave = sink_.WaitFor(WM_IM_USER_LEAVE);
  EXPECT_EQ(leave.wparam, 1u);
  EXPECT_EQ(leave.lparam, 9u);
  const Seen upgrade = sink_.WaitFor(WM_IM_UPGRADE);
  // Only the version above the 120 the hello carries is reported, with the number in wparam and
  // the sender in lparam.
  EXPECT_EQ(upgrade.wparam, 121u);
  EXPECT_EQ(upgrade.lparam, 7u);
  EXPECT_EQ(sink_.Count(WM_IM_UPGRADE), 1u);  // 120 is not newer
}

TEST_F(ImAgent, TextsGoBothWaysPublicAndPrivate) {
  const size_t k = Connect();
  SendText(kChatPublicRoom, "hello room 你好");
  SendText(0, "to the server");
  // Packet 0 is the hello, so the two texts are packets 1 and 2.
  ASSERT_TRUE(server_.WaitForPackets(k, 3));
  const std::vector<Bytes> sent = server_.Packets(k);
  struct Want {
    uint8_t kind;
    uint32_t target;
    const char* text;
  } wants[] = {{IMPK_TEXT_ALL, kChatPublicRoom, "hello room 你好"}, {IMPK_TEXT_ONE, 0, "to the server"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Bytes& p = sent[i + 1];
    EXPECT_EQ(p[4], wants[i].kind);
    EXPECT_EQ(U32At(p, 9), 1u);  // the own id
    EXPECT_EQ(U32At(p, 13), wants[i].target);
    uint32_t size = 0;
    // Opens the outgoing packet with the same keys. The result is a pool block holding the record
    // and then the text, and it is freed after the check.
    void* record = DecodeTextPacket(p.data(), static_cast<uint32_t>(p.size()),
                                    chat_test::TestKeys(), &size);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(static_cast<const char*>(record) + sizeof(ChatTextRecord), wants[i].text);
    qorBufferImpl::instance()->free(record);
  }

  server_.SendRaw(k, TextFrom(9, kChatPublicRoom, "from nine"));
  // A private text from id 0 addressed to this agent's id 1.
  server_.SendRaw(k, TextFrom(0, 1, "只给你"));
  sink_.WaitFor(WM_IM_CHAT_TEXT, 2);
  std::vector<Seen> texts;
  for (const Seen& s : sink_.All())
    if (s.message == WM_IM_CHAT_TEXT) texts.push_back(s);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].body, "from nine");
  EXPECT_EQ(texts[0].text.sender, 9u);
  EXPECT_EQ(texts[0].text.target, kChatPublicRoom);
  EXPECT_EQ(texts[0].text.format, kChatItalic | (10u << 16));
  EXPECT_EQ(texts[0].text.colour, 0x000000FFu);
  // wparam is the full block size, record plus text length, and that length includes the NUL.
  EXPECT_EQ(texts[0].wparam, sizeof(ChatTextRecord) + texts[0].text.length);
  EXPECT_EQ(texts[1].body, "只给你");
  EXPECT_EQ(texts[1].text.sender, 0u);
  EXPECT_EQ(texts[1].text.target, 1u);
}

TEST_F(ImAgent, ReconnectsByItselfAfterTheServerDrops) {
  const size_t first = Connect();
  // Dropping the connection is reported twice: offline to the sink and disconnected to the main
  // frame.
  server_.DropAll();
  sink_.WaitFor(WM_IM_SERVER_OFFLINE);
  frame_.WaitFor(WM_IM_DISCONNECTED);
  // The timer's ticks bring the next attempt; how many it takes is the schedule's test.
  for (int tick = 0; tick < 100 && !sink_.SeenWithin(WM_IM_MY_ID, 2, std::chrono::milliseconds(50));
       ++tick)
    clock_.Advance(qorIMAgentImpl::kReconnectMs);
  sink_.WaitFor(WM_IM_MY_ID, 2);
  ASSERT_TRUE(server_.WaitForPackets(first + 1, 1));
  // The new connection is the server's next index, and its hello answers the new id 2.
  EXPECT_EQ(server_.Packets(first + 1)[0], ChatShortPacket(IMPK_HELLO, 2, 120));
  EXPECT_EQ(agent_->OwnId(), 2u);
  frame_.WaitFor(WM_IM_CONNECTED, 2);
}

// The timer's ticks are five seconds of the process clock apart; the first one, five seconds
// after the start, makes the first attempt.
TEST_F(ImAgent, TheTimerTicksEveryFiveSecondsAndTheFirstTickConnects) {
  const uint64_t start = clock_.NowMs();
  // Waits until the timer thread is blocked on the fake clock, so the deadline read next is the
  // one it actually waits for.
  clock_.AwaitWaiters(1);
  EXPECT_EQ(clock_.NextDeadline(), start + 5000);
  clock_.Advance(4999);
  EXPECT_EQ(clock_.NextDeadline(), start + 5000);
  // 4999 ms leaves the deadline unchanged; the final millisecond reaches it, and that first tick
  // connects.
  clock_.Advance(1);
  ASSERT_TRUE(server_.WaitForConnections(1));
  sink_.WaitFor(WM_IM_MY_ID);
  // Once the tick has run, the next deadline lies one more interval on, at start + 10000.
  EXPECT_TRUE(tess_test::WaitUntil([&] { return clock_.NextDeadline() == start + 10000; }));
}

TEST_F(ImAgent, SendsAFileWhole) {
  const size_t k = Connect();
  // 0 bytes gives no data pieces at all; 4194304 is the largest size sent.
  for (size_t size : {size_t{0}, size_t{4056}, size_t{10000}, size_t{4194304}}) {
    SCOPED_TRACE(size);
    Bytes content(size);
    // The pattern depends on both index and size, so pieces from another file or a wrong offset
    // would not match.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 13 + size);
    tess_test::TempDir dir;
    const fs::path path = dir.Write("photo " + std::to_string(size) + ".jpg",
                                    std::string(content.begin(), content.end()));
    const size_t before = server_.Packets(k).size();
    // Rounds up to whole pieces: one file sends a begin, that many data packets and an end.
    const size_t pieces = (size + kChatFilePiece - 1) / kChatFilePiece;
    ASSERT_EQ(PostSendFile(agent_.get(), path.c_str()), 0);
    ASSERT_TRUE(server_.WaitForPackets(k, before + pieces + 2));
    const std::vector<Bytes> all = server_.Packets(k);
    const std::vector<Bytes> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(sent.size(), pieces + 2);

    const std::string name = path.filename().string();
    EXPECT_EQ(sent.front()[4], IMPK_FILE_BEG);
    EXPECT_EQ(sent.back()[4], IMPK_FILE_END);
    for (const Bytes* p : {&sent.front(), &sent.back()}) {
      EXPECT_EQ(U32At(*p, 9), 1u);
      // The begin and the end both carry the sender id 1, the file's total size and the file name.
      EXPECT_EQ(U32At(*p, 21), size);
      const Bytes n = Unswapped(p->data() + 29, U32At(*p, 25));
      EXPECT_EQ(std::string(n.begin(), n.end()), name);
    }
    Bytes received;
    for (size_t i = 1; i + 1 < sent.size(); ++i) {
      EXPECT_EQ(sent[i][4], IMPK_FILE_DATA);
      // Each piece's offset must equal the bytes collected so far, so pieces arrive in order with
      // no gap or overlap.
      EXPECT_EQ(U32At(sent[i], 17), received.size());
      const Bytes piece = Unswapped(sent[i].data() + 29, U32At(sent[i], 25));
      received.insert(received.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(received, content);
    if (size == 4056) {
      // A 4056-byte file fits one data packet: 29 bytes before the piece, which starts at offset
      // 29, plus 4056 bytes.
      EXPECT_EQ(sent[1].size(), 4085u);
    }

    // One SENDFILE_END is expected for each SENDFILE_BEG seen so far, so this waits for the end of
    // the current file.
    const Seen end = sink_.WaitFor(WM_IM_SENDFILE_END, sink_.Count(WM_IM_SENDFILE_BEG));
    EXPECT_EQ(end.body, name);
    EXPECT_EQ(end.notice.total, size);
    // wparam of the sender's end notice is the size of the end packet that was sent.
    EXPECT_EQ(end.wparam, sent.back().size());
  }
  // A path that does not open sends nothing, nor does a file above 4 MiB.
  tess_test::TempDir dir;
  // One byte above the 4 MiB sent above.
  const std::string large = dir.Write("large.bin", std::string(4194305, 'l')).string();
  for (const char* path : {"/nonexistent/file", large.c_str()}) {
    SCOPED_TRACE(path);
    const size_t before = server_.Packets(k).size();
    // PostSendFile still returns 0. That nothing was sent is shown by the text posted next being
    // the first new packet.
    ASSERT_EQ(PostSendFile(agent_.get(), path), 0);
    SendText(kChatPublicRoom, "after");
    ASSERT_TRUE(server_.WaitForPackets(k, before + 1));
    EXPECT_EQ(server_.Packets(k)[before][4], IMPK_TEXT_ALL);
  }
}

// A file's name leaves in GBK and, when longer than the name field's 127 bytes, is cut before a
// character that would not fit whole; the sender is shown what was sent.
TEST_F(ImAgent, AFileNameLeavesInGbkCutOnACharacterBoundary) {
  const size_t k = Connect();
  std::string chinese;
  std::string gbk;
  // 70 characters make 140 bytes in GBK, too many for the field.
  for (int i = 0; i < 70; ++i) chinese += "\xE4\xB8\xAD";  // 70 times U+4E2D, two bytes each in GBK
  for (int i = 0; i < 63; ++i) gbk += "\xD6\xD0";        // 126 of the field's 127 bytes
  const std::string fits = std::string(123, 'n') + ".txt";
  const std::string over = std::string(124, 'o') + ".txt";
  struct Case {
    std::string name, wire, shown;
  } cases[] = {
      {chinese + ".txt", gbk, chinese.substr(0, 63 * 3)},
      {fits, fits, fits},                       // 127 bytes go whole
      {over, over.substr(0, 127), over.substr(0, 127)},  // 128 lose the last
  };
  tess_test::TempDir dir;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name.size());
    const fs::path path = dir.Write(c.name, "abc");
    const size_t before = server_.Packets(k).size();
    ASSERT_EQ(PostSendFile(agent_.get(), path.c_str()), 0);
    ASSERT_TRUE(server_.WaitForPackets(k, before + 3));
    const std::vector<Bytes> all = server_.Packets(k);
    // The begin and end packets carry the same converted name; the middle packet holds the 3 data
    // bytes.
    for (const Bytes* p : {&all[before], &all[before + 2]}) {
      const Bytes n = Unswapped(p->data() + 29, U32At(*p, 25));
      EXPECT_EQ(std::string(n.begin(), n.end()), c.wire);
    }
    const Bytes data = Unswapped(all[before + 1].data() + 29, U32At(all[before + 1], 25));
    EXPECT_EQ(std::string(data.begin(), data.end()), "abc");
    // The i+1-th SENDFILE_END belongs to case i, since each case sends one file.
    EXPECT_EQ(sink_.WaitFor(WM_IM_SENDFILE_END, i + 1).body, c.shown);
  }
}

TEST_F(ImAgent, ReceivesAFileWholeIntoTheDownloadFolder) {
  const size_t k = Connect();
  Bytes content(9000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i ^ (i >> 8));
  // The incoming name carries a directory part with a backslash, which the saved name drops.
  const Bytes name = {'d', 'i', 'r', '\\', 'p', 'i', 'c', '.', 'p', 'n', 'g'};
  Bytes stream = FileFrom(9, IMPK_FILE_BEG, 0, 9000, name);
  // Pieces at offsets 0, kChatFilePiece, … up to 9000, with the last one cut short at the total.
  for (uint32_t at = 0; at < 9000; at += kChatFilePiece) {
    const auto end = content.begin() + std::min<uint32_t>(at + kChatFilePiece, 9000);
    stream = Cat({stream, FileFrom(9, IMPK_FILE_DATA, at, 9000, Bytes(content.begin() + at, end))});
  }
  server_.SendRaw(k, Cat({stream, FileFrom(9, IMPK_FILE_END, 0, 9000, name)}));
  const Seen beg = sink_.WaitFor(WM_IM_RECVFILE_BEG);
  EXPECT_EQ(beg.wparam, 9000u + 152);
  EXPECT_EQ(beg.notice.sender, 9u);
  const Seen end = sink_.WaitFor(WM_IM_RECVFILE_END);
  // Only the leaf is reported, without the directory part.
  EXPECT_EQ(end.body, "pic.png");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(downloads_.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string leaf = files[0].filename().string();
  // The saved file's name is some prefix, then '_' and the sent leaf; the prefix is not checked.
  EXPECT_EQ(leaf.substr(leaf.find('_')), "_pic.png");
  const std::string written = tess_test::TempDir::Read(files[0]);
  EXPECT_EQ(Bytes(written.begin(), written.end()), content);
}

// Each malformed input is followed by a join for a fresh user; seeing that join shows the agent
// skipped the bad bytes and found the next packet on the same connection.
TEST_F(ImAgent, PacketsItCannotReadAreIgnored) {
  const size_t k = Connect();
  Bytes short_id = ChatShortPacket(IMPK_JOIN, 1, 1);
  short_id.resize(13);
  // Shrinks the join to 13 bytes and sets its length byte to match, so the frame is well formed
  // but too short for its id.
  short_id[8] = 8;  // a frame of 13 bytes
  Bytes n_beyond = TextFrom(9, kChatPublicRoom, "x");
  n_beyond[28] += 1;
  Bytes undecipherable = TextFrom(9, kChatPublicRoom, "x");
  // Flips one bit inside the sealed text, so deciphering fails.
  undecipherable[30] ^= 0x40;
  Bytes oversized = ChatShortPacket(IMPK_JOIN, 1, 1);
  oversized[6] = 0x13;  // a length of 5000 and more
  // Bytes that are no packet are scanned byte by byte: whatever their length, the next
  // packet is found.
  oversized.push_back(0);
  Bytes huge_length = ChatShortPacket(IMPK_JOIN, 1, 1);
  for (int i = 5; i < 9; ++i) huge_length[i] = 0xFF;  // a size of 4 in 32 bits
  huge_length.push_back(0);
  Bytes short_length = ChatShortPacket(IMPK_JOIN, 1, 1);
  short_length[8] = 2;  // a size of 7, shorter than its own header
  short_length.push_back(0);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"bytes without a header", Bytes(100, 0x33)},
      {"a wrong magic", Cat({Bytes{'I', 'W', 'X', 'Z'}, Bytes(14, 0)})},
      {"a join of 13 bytes", short_id},
      {"n beyond the packet", n_beyond},
      {"a text that does not decipher", undecipherable},
      {"an unknown kind", ChatShortPacket(0x07, 1, 1)},
      {"a kind of 0", ChatShortPacket(0x00, 1, 1)},
      {"a header of more than 4096 bytes", oversized},
      {"a length of 0xFFFFFFFF", huge_length},
      {"a length shorter than the header", short_length},
      {"a name of 128 bytes", FileFrom(9, IMPK_FILE_BEG, 0, 10, Bytes(128, 'n'))},
      {"a piece without a begin", FileFrom(9, IMPK_FILE_DATA, 0, 100, Bytes(100, 1))},
      {"an end without a begin", FileFrom(9, IMPK_FILE_END, 0, 100, Bytes{'a'})},
  };
  uint32_t user = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++user;
    // user - 100 counts the cases so far, so the wait is for this case's join and no earlier one.
    ASSERT_TRUE(server_.SendRaw(k, Cat({c.bytes, ChatShortPacket(IMPK_JOIN, user, 2)})));
    EXPECT_EQ(sink_.WaitFor(WM_IM_USER_JOIN, user - 100).lparam, user);
  }
  EXPECT_EQ(sink_.Count(WM_IM_CHAT_TEXT), 0u);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_BEG), 0u);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_END), 0u);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_DROP), 0u);
  EXPECT_EQ(sink_.Count(WM_IM_SERVER_OFFLINE), 0u);
  // None of the bad inputs cost the connection or left a file behind.
  EXPECT_EQ(server_.OpenConnections(), 1u);
  EXPECT_TRUE(fs::is_empty(downloads_.path()));
}

// A size of 0 (a length of 0xFFFFFFFB) would hold the stream where it is.
TEST_F(ImAgent, AHeaderThatCannotAdvanceTheStreamDropsTheConnection) {
  const size_t k = Connect();
  Bytes stuck = ChatShortPacket(IMPK_JOIN, 1, 1);
  stuck[5] = stuck[6] = stuck[7] = 0xFF;
  stuck[8] = 0xFB;
  ASSERT_TRUE(server_.SendRaw(k, Cat({stuck, ChatShortPacket(IMPK_JOIN, 55, 2)})));
  sink_.WaitFor(WM_IM_SERVER_OFFLINE);
  EXPECT_TRUE(server_.WaitForClose(k));
  frame_.WaitFor(WM_IM_DISCONNECTED);
  // The join after the stuck header is never read, because the connection is closed first.
  EXPECT_EQ(sink_.Count(WM_IM_USER_JOIN), 0u);
  // And it comes back.
  Connect();
  EXPECT_TRUE(agent_->IsStarted());
}

// The senders of a lost connection never finish: their receptions end, and the window is told.
TEST_F(ImAgent, ReceptionsEndWithTheirConnection) {
  const size_t k = Connect();
  ASSERT_TRUE(server_.SendRaw(k, Cat({FileFrom(9, IMPK_FILE_BEG, 0, 9000, {'h', '.', 'b', 'i', 'n'}),
                                      FileFrom(9, IMPK_FILE_DATA, 0, 9000, Bytes(4056, 7))})));
  sink_.WaitFor(WM_IM_RECVFILE_BEG);
  server_.DropAll();
  sink_.WaitFor(WM_IM_SERVER_OFFLINE);
  // The partial reception is not reported while offline; its loss is reported once the next
  // connection is up.
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_DROP), 0u);
  const size_t again = Connect();
  const Seen dropped = sink_.WaitFor(WM_IM_RECVFILE_DROP);
  EXPECT_EQ(dropped.body, "h.bin");
  EXPECT_EQ(dropped.notice.sender, 9u);
  // The rest from a sender of the same id on the new connection makes no file, and is not
  // reported again.
  ASSERT_TRUE(server_.SendRaw(again, Cat({FileFrom(9, IMPK_FILE_DATA, 4056, 9000, Bytes(4944, 7)),
                                          FileFrom(9, IMPK_FILE_END, 0, 9000, {'h', '.', 'b', 'i', 'n'}),
                                          ChatShortPacket(IMPK_JOIN, 5, 2)})));
  sink_.WaitFor(WM_IM_USER_JOIN);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_END), 0u);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_DROP), 1u);
  EXPECT_TRUE(fs::is_empty(downloads_.path()));
}

// Nine senders at once, a file above the limit and a file that cannot be written: each is
// reported once, as received only when it is on disk, or as lost with the reason.
TEST_F(ImAgent, EachFileIsReportedOnceAsReceivedOrLost) {
  const size_t k = Connect();
  // One more sender than the receiver tracks at once, so one reception has to give way.
  constexpr uint32_t kSenders = ChatFileReceiver::kMaxReceptions + 1;
  constexpr uint32_t kSize = 3 * kChatFilePiece;
  const auto name = [](uint32_t id) {
    const std::string n = "file" + std::to_string(id) + ".bin";
    return Bytes(n.begin(), n.end());
  };
  // Every begin, then the pieces sender by sender in turn, then every end.
  Bytes stream;
  for (uint32_t id = 1; id <= kSenders; ++id)
    stream = Cat({stream, FileFrom(id, IMPK_FILE_BEG, 0, kSize, name(id))});
  for (uint32_t at = 0; at < kSize; at += kChatFilePiece)
    for (uint32_t id = 1; id <= kSenders; ++id)
      stream = Cat({stream, FileFrom(id, IMPK_FILE_DATA, at, kSize, Bytes(kChatFilePiece, static_cast<uint8_t>(id)))});
  for (uint32_t id = 1; id <= kSenders; ++id)
    stream = Cat({stream, FileFrom(id, IMPK_FILE_END, 0, kSize, name(id))});
  // The declared total is one byte over the receive limit, so the file is refused as too large
  // even though only one piece follows.
  stream = Cat({stream, FileFrom(50, IMPK_FILE_BEG, 0, kChatMaxReceivedFile + 1, {'b', 'i', 'g'}),
                FileFrom(50, IMPK_FILE_DATA, 0, kChatMaxReceivedFile + 1, Bytes(kChatFilePiece, 1)),
                FileFrom(50, IMPK_FILE_END, 0, kChatMaxReceivedFile + 1, {'b', 'i', 'g'}),
                ChatShortPacket(IMPK_JOIN, 77, 2)});
  ASSERT_TRUE(server_.SendRaw(k, stream));
  sink_.WaitFor(WM_IM_USER_JOIN);

  std::vector<std::string> received;
  std::vector<std::pair<std::string, MsgParam>> lost;
  for (const Seen& s : sink_.All()) {
    if (s.message == WM_IM_RECVFILE_END) received.push_back(s.body);
    if (s.message == WM_IM_RECVFILE_DROP) lost.emplace_back(s.body, s.wparam);
  }
  const std::vector<std::pair<std::string, MsgParam>> want_lost = {
      {"file1.bin", static_cast<MsgParam>(FileLoss::kCutOff)},  // heard from least recently
      {"big", static_cast<MsgParam>(FileLoss::kTooLarge)}};
  EXPECT_EQ(lost, want_lost);
  ASSERT_EQ(received.size(), kSenders - 1);
  for (const std::string& leaf : received) {
    std::vector<fs::path> on_disk;
    for (const auto& e : fs::directory_iterator(downloads_.path()))
      if (e.path().filename().string().ends_with("_" + leaf)) on_disk.push_back(e.path());
    ASSERT_EQ(on_disk.size(), 1u) << leaf;
    EXPECT_EQ(fs::file_size(on_disk[0]), kSize) << leaf;
  }

  // A download folder that cannot be written: the file is lost, and the window told why.
  agent_->SetDownloadFolder((downloads_.path() / "none").string());
  ASSERT_TRUE(server_.SendRaw(k, Cat({FileFrom(60, IMPK_FILE_BEG, 0, 3, {'u', '.', 't'}),
                                      FileFrom(60, IMPK_FILE_DATA, 0, 3, Bytes{1, 2, 3}),
                                      FileFrom(60, IMPK_FILE_END, 0, 3, {'u', '.', 't'})})));
  // The third drop overall, after the cut-off and the too-large file.
  const Seen unwritten = sink_.WaitFor(WM_IM_RECVFILE_DROP, 3);
  EXPECT_EQ(unwritten.body, "u.t");
  EXPECT_EQ(unwritten.wparam, static_cast<MsgParam>(FileLoss::kNotWritten));
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_END), kSenders - 1);
}

uint32_t LivePoolBlocks() {
  RamStats stats{};
  EXPECT_TRUE(Ram_GetStats(qorBufferImpl::instance()->heap(), &stats));
  return stats.live_blocks;
}

// The last block of a handled event goes back just after its event; this waits for that (and
// fails when a block never does).
bool PoolEmpties(std::source_location where = std::source_location::current()) {
  // Polls the pool's live block count, yielding between checks, until it reaches zero or the wait
  // limit.
  return tess_test::WaitUntil([] { return LivePoolBlocks() == 0; }, [] { std::this_thread::yield(); }, where);
}

TEST_F(ImAgent, EveryBlockGoesBackToThePoolWithOrWithoutASink) {
  const size_t k = Connect();
  const Bytes name = {'n', '.', 't', 'x', 't'};
  const Bytes burst = Cat({TextFrom(9, kChatPublicRoom, "one"), TextFrom(9, 1, "two"),
                           FileFrom(9, IMPK_FILE_BEG, 0, 3, name),
                           FileFrom(9, IMPK_FILE_DATA, 0, 3, Bytes{1, 2, 3}),
                           FileFrom(9, IMPK_FILE_END, 0, 3, name), ChatShortPacket(IMPK_JOIN, 4, 2)});
  // With the sink the recorder frees what it is given; without one the client does.
  for (IIMNotify* sink : {static_cast<IIMNotify*>(&sink_), static_cast<IIMNotify*>(nullptr)}) {
    agent_->SetSink(sink);
    const size_t before = server_.Packets(k).size();
    SendText(kChatPublicRoom, "out");
    // The server's id comes last: the hello that answers it means everything before was handled.
    ASSERT_TRUE(server_.SendRaw(k, Cat({burst, ChatShortPacket(IMPK_ID, 1, 2)})));
    // Two new packets are expected: the "out" text and the hello.
    ASSERT_TRUE(server_.WaitForPackets(k, before + 2));
    EXPECT_TRUE(PoolEmpties()) << LivePoolBlocks() << " blocks still live";
  }
  // Counts come only from the first pass; with no sink nothing is recorded.
  EXPECT_EQ(sink_.Count(WM_IM_CHAT_TEXT), 2u);
  EXPECT_EQ(sink_.Count(WM_IM_RECVFILE_END), 1u);
}

TEST_F(ImAgent, ShutsDownWhileTheServerFloodsIt) {
  const size_t k = Connect();
  Bytes flood;
  for (uint32_t i = 0; i < 3000; ++i) {
    const Bytes p = ChatShortPacket(IMPK_JOIN, i, 2);
    flood.insert(flood.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(server_.SendRaw(k, flood));
  sink_.WaitFor(WM_IM_USER_JOIN, 10);
  // Clearing the sink while joins are still being handled, then stopping and destroying the agent,
  // must end notifications at once and close the connection.
  agent_->SetSink(nullptr);
  const size_t seen = sink_.All().size();
  agent_->StopClient();
  agent_.reset();
  EXPECT_EQ(sink_.All().size(), seen);  // nothing after the sink was cleared
  EXPECT_TRUE(server_.WaitForClose(k));
}

// Each id the server gives is answered with a hello from the bus thread itself: a burst of
// ids far beyond the bus's queue must not leave that thread waiting for room it alone frees.
TEST_F(ImAgent, ABurstOfIdsIsAnsweredWithoutTheBusWaitingForItself) {
  const size_t k = Connect();
  // Twenty times the bus queue's capacity. Each id is answered from the bus thread, which would
  // block if posting the hello had to wait for queue room.
  constexpr uint32_t kIds = 20 * qorIMAgentImpl::kBusCapacity;
  Bytes burst;
  for (uint32_t i = 0; i < kIds; ++i) {
    const Bytes p = ChatShortPacket(IMPK_ID, 100 + i, 2);
    burst.insert(burst.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(server_.SendRaw(k, burst));
  // One hello for each id plus the first one, and the last hello answers the last id.
  ASSERT_TRUE(server_.WaitForPackets(k, 1 + kIds));
  const std::vector<Bytes> seen = server_.Packets(k);
  EXPECT_EQ(seen.back(), ChatShortPacket(IMPK_HELLO, 100 + kIds - 1, 120));
  sink_.WaitFor(WM_IM_MY_ID, 1 + kIds);
  EXPECT_EQ(agent_->OwnId(), 100 + kIds - 1);
}

TEST(ImAgentOffline, WithoutSettingsItNeverConnects) {
  tess_test::ScopedFakeClock clock;
  TestChatServer server;
  // No settings, so neither timer ticks nor an explicit connect ever open a connection.
  qorIMAgentImpl agent(std::nullopt, "/tmp");
  for (int i = 0; i < 20; ++i) clock.Advance(qorIMAgentImpl::kReconnectMs);
  agent.PostEvent(IMEV_CONNECT, 0, 0);
  EXPECT_FALSE(agent.HasSettings());
  EXPECT_FALSE(agent.IsStarted());
  EXPECT_EQ(server.OpenConnections(), 0u);
}

// Settings written while the program runs: the next connect attempt reads them and connects,
// without a restart; until then the attempts find none and connect nowhere.
TEST(ImAgentOffline, SettingsWrittenLaterAreUsedByTheNextAttempt) {
  tess_test::ScopedFakeClock clock;
  TestChatServer server;
  tess_test::TempDir dir;
  const std::string ini = (dir.path() / "chat.ini").string();
  // No settings in memory, but an ini path to read them from on each attempt.
  qorIMAgentImpl agent(std::nullopt, "/tmp", ini);
  agent.PostEvent(IMEV_CONNECT, 0, 0);
  // Calls the timer procedure directly three times, and each attempt finds no file.
  for (int i = 0; i < 3; ++i) agent.ReconnectTimerProc();
  EXPECT_FALSE(agent.HasSettings());
  EXPECT_EQ(server.OpenConnections(), 0u);

  const ChatKeyPair& k = chat_test::TestKeys();
  // Writes the host, the server's port and the test keys in hex, 40 bytes public and 20 bytes
  // private.
  dir.Write("chat.ini", "[server]\nhost = 127.0.0.1\nport = " + std::to_string(server.port()) +
                            "\n[keys]\npublic = " + chat_test::KeyHex(k.public_key.data(), 40) +
                            "\nprivate = " + chat_test::KeyHex(k.private_key.data(), 20) + "\n");
  // The file is made readable only by its owner before the attempt reads it.
  ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
  agent.PostEvent(IMEV_CONNECT, 0, 0);
  EXPECT_TRUE(server.WaitForConnections(1));
  EXPECT_TRUE(tess_test::WaitUntil([&] { return agent.IsStarted(); }));
  EXPECT_TRUE(agent.HasSettings());
  // After a successful connect no offline reason is left.
  EXPECT_EQ(agent.OfflineReason(), "");
}

}  // namespace
