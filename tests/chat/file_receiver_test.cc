/*
 * Drives ChatFileReceiver with begin, data and end packets as peers send them, and checks what
 * lands in the folder. Receive takes one packet, the target folder and the current time. It keeps
 * one reception per sender from that sender's begin until the file is written, lost or dropped.
 * Each Outcome says whether the packet was accepted or malformed, gives the path and notice of any
 * file written, and lists notices of files lost with a reason. The fixture shares one receiver and
 * one temp folder across the calls of a test, so receptions carry over between them.
 */
#include "chat/file_receiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/io_shim/io_shim.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A fixed time makes the prefix of every written name predictable.
constexpr int64_t kNow = 1765843200;

// Builds the packet with WriteFilePacket in a buffer that has room beyond the head and bytes, then
// trims it to the size written.
Bytes FilePacket(uint32_t sender, uint32_t kind, uint32_t offset, uint32_t total,
                 const Bytes& bytes, uint32_t n_field = UINT32_MAX) {
  ChatFileNotice f{sender, 0, kind, offset, static_cast<uint32_t>(bytes.size()), total};
  Bytes p(kChatBodyHeader + bytes.size() + 16);
  const uint32_t size = WriteFilePacket(f, bytes.data(), p.data(), p.size());
  p.resize(size);
  if (n_field != UINT32_MAX)
    for (int i = 0; i < 4; ++i) p[25 + i] = static_cast<uint8_t>(n_field >> (24 - 8 * i));
  return p;
}

Bytes Name(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Byte i is i*31+5 modulo 256, so a piece placed at the wrong offset shows up in the file.
Bytes Content(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 5);
  return b;
}

class FileReceiver : public ::testing::Test {
 protected:
  ChatFileReceiver::Outcome Take(const Bytes& p) {
    return rx_.Receive(p.data(), static_cast<uint32_t>(p.size()), dir_.str(), kNow);
  }

  // Sends a whole file as a peer does; returns the outcome of the end packet.
  ChatFileReceiver::Outcome SendWhole(uint32_t sender, const std::string& name,
                                      const Bytes& data) {
    const auto total = static_cast<uint32_t>(data.size());
    EXPECT_TRUE(Take(FilePacket(sender, IMPK_FILE_BEG, 0, total, Name(name))).accepted);
    for (uint32_t at = 0; at < total; at += kChatFilePiece) {
      const uint32_t n = std::min(kChatFilePiece, total - at);
      EXPECT_TRUE(Take(FilePacket(sender, IMPK_FILE_DATA, at, total,
                                  Bytes(data.begin() + at, data.begin() + at + n)))
                      .accepted);
    }
    return Take(FilePacket(sender, IMPK_FILE_END, 0, total, Name(name)));
  }

  // Lists the folder's top level only, so a file left behind under a temp name would show up here.
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_.path())) files.push_back(e.path());
    return files;
  }

  tess_test::TempDir dir_;
  ChatFileReceiver rx_;
};

// Path parts with either kind of slash are dropped from the name, and a GBK name arrives as UTF-8.
// Each leaf is kNow, an underscore and the bare name.
TEST_F(FileReceiver, WritesWholeFilesUnderTheirBareNames) {
  struct Case {
    const char* name;
    size_t size;
    const char* leaf;
  } cases[] = {
      {"empty.txt", 0, "1765843200_empty.txt"},
      {"one piece.bin", 4056, "1765843200_one piece.bin"},
      {"..\\x.txt", 10000, "1765843200_x.txt"},
      {"../../etc/y.txt", 5000, "1765843200_y.txt"},
      {"\xD6\xD0\xCE\xC4.txt", 7, "1765843200_中文.txt"},  // a GBK name
  };
  uint32_t sender = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Content(c.size);
    // A fresh sender per case keeps each file in its own reception.
    const ChatFileReceiver::Outcome end = SendWhole(++sender, c.name, data);
    ASSERT_TRUE(end.accepted);
    EXPECT_EQ(end.saved_path, (dir_.path() / c.leaf).string());
    const std::string written = tess_test::TempDir::Read(dir_.path() / c.leaf);
    EXPECT_EQ(Bytes(written.begin(), written.end()), data);
    // The notice of the written file: the header of the end packet and the name.
    EXPECT_TRUE(end.lost.empty());
    ASSERT_GE(end.saved.size(), sizeof(ChatFileNotice) + 1);
    const auto* notice = reinterpret_cast<const ChatFileNotice*>(end.saved.data());
    EXPECT_EQ(notice->sender, sender);
    EXPECT_EQ(notice->kind, uint32_t{IMPK_FILE_END});
    EXPECT_EQ(notice->total, c.size);
    // substr(11) skips the ten digits of the time and the underscore, leaving the name the notice
    // carries.
    EXPECT_STREQ(reinterpret_cast<const char*>(end.saved.data() + sizeof(ChatFileNotice)),
                 std::string(c.leaf).substr(11).c_str());
  }
  // Once its file is written, a reception is gone.
  EXPECT_EQ(rx_.receptions(), 0u);
  EXPECT_EQ(Files().size(), std::size(cases));
}

// A received file reaches its name whole (beside it under a temp name, synced, renamed, the
// folder synced after), made as any new file is, under the user's umask.
TEST_F(FileReceiver, AFileArrivesWholeUnderItsNameAndFollowsTheUmask) {
  // Under umask 077 the test expects mode 0600. The umask is restored before the check, since by
  // then the file already exists.
  const mode_t saved = ::umask(077);
  tess_test::io_shim::Watch watch(dir_.str());
  const ChatFileReceiver::Outcome end = SendWhole(3, "whole.bin", Content(9000));
  ::umask(saved);
  ASSERT_TRUE(end.accepted);
  const std::string target = (dir_.path() / "1765843200_whole.bin").string();
  ASSERT_EQ(end.saved_path, target);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Among the calls the watch saw for the target, the file is synced before the rename and the
  // folder after it.
  EXPECT_EQ(tess_test::io_shim::PlacingSteps(watch.calls(), dir_.str(), target),
            (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
  // No temp file is left beside the written one.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(FileReceiver, RefusesPiecesThatFitNoFile) {
  // One reception of 100 bytes stays open for sender 1 while the broken packets arrive.
  ASSERT_TRUE(Take(FilePacket(1, IMPK_FILE_BEG, 0, 100, Name("a.txt"))).accepted);
  const Bytes piece = Content(100);
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"a name of 128 bytes", FilePacket(2, IMPK_FILE_BEG, 0, 100, Bytes(128, 'n'))},
      {"an end name of 128 bytes", FilePacket(1, IMPK_FILE_END, 0, 100, Bytes(128, 'n'))},
      {"a piece past the end", FilePacket(1, IMPK_FILE_DATA, 1, 100, piece)},
      {"offset + n wrapping", FilePacket(1, IMPK_FILE_DATA, 0xFFFFFFF0u, 100, piece)},
      {"a piece of another total", FilePacket(1, IMPK_FILE_DATA, 0, 1 << 20, piece)},
  };
  // Each case must be refused as malformed. A name of 128 bytes is too long. Offset 1 with 100
  // bytes ends at 101, past the total of 100. 0xFFFFFFF0 + 100 wraps to 84 in 32 bits and must not
  // pass as in range. A total other than the begin's does not fit the file. None of these costs a
  // file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChatFileReceiver::Outcome out = Take(c.packet);
    EXPECT_FALSE(out.accepted);
    EXPECT_TRUE(out.malformed);
    EXPECT_TRUE(out.lost.empty());
  }
  // Sender 2's over-long begin opened nothing, and sender 1's reception survived.
  EXPECT_EQ(rx_.receptions(), 1u);

  // A name never lands at the offset the peer gives.
  ASSERT_TRUE(Take(FilePacket(1, IMPK_FILE_DATA, 0, 100, piece)).accepted);
  // The end's offset plays no part: its name becomes the file's name whatever offset it carries.
  const ChatFileReceiver::Outcome end =
      Take(FilePacket(1, IMPK_FILE_END, 0xFFFFFF00u, 100, Name("b.txt")));
  EXPECT_TRUE(end.accepted);
  EXPECT_STREQ(reinterpret_cast<const char*>(end.saved.data() + sizeof(ChatFileNotice)),
               "b.txt");
}

TEST_F(FileReceiver, WaitsForEveryByteAndZeroesWhatNeverCame) {
  const Bytes data = Content(9000);
  ASSERT_TRUE(Take(FilePacket(4, IMPK_FILE_BEG, 0, 9000, Name("late.bin"))).accepted);
  // The 9000 bytes need pieces of 4056 bytes at 0 and 4056, and one of 888 at 8112. Only the first
  // is sent here.
  ASSERT_TRUE(Take(FilePacket(4, IMPK_FILE_DATA, 0, 9000,
                              Bytes(data.begin(), data.begin() + 4056))).accepted);
  // The end arrives before the last piece: nothing is written, nor said, yet.
  const ChatFileReceiver::Outcome end =
      Take(FilePacket(4, IMPK_FILE_END, 0, 9000, Name("late.bin")));
  EXPECT_TRUE(end.accepted);
  EXPECT_TRUE(end.saved_path.empty());
  EXPECT_TRUE(end.saved.empty());
  EXPECT_TRUE(end.lost.empty());
  EXPECT_TRUE(Files().empty());
  // The same piece again makes the count, not the content, whole: the hole stays zero.
  const ChatFileReceiver::Outcome last = Take(FilePacket(4, IMPK_FILE_DATA, 4056, 9000,
                                                         Bytes(data.begin() + 4056,
                                                               data.begin() + 8112)));
  EXPECT_TRUE(last.saved_path.empty());
  EXPECT_TRUE(last.saved.empty());
  // The piece that makes the count whole writes the file and says so.
  const ChatFileReceiver::Outcome done = Take(FilePacket(4, IMPK_FILE_DATA, 0, 9000, Bytes(888, 1)));
  ASSERT_FALSE(done.saved_path.empty());
  EXPECT_STREQ(reinterpret_cast<const char*>(done.saved.data() + sizeof(ChatFileNotice)), "late.bin");
  const std::string written = tess_test::TempDir::Read(done.saved_path);
  ASSERT_EQ(written.size(), 9000u);
  // Those unsent bytes are written as zeros.
  for (size_t i = 8112; i < 9000; ++i) ASSERT_EQ(written[i], 0) << i;
}

TEST_F(FileReceiver, ANewBeginRestartsTheSendersReception) {
  ASSERT_TRUE(Take(FilePacket(5, IMPK_FILE_BEG, 0, 100, Name("first"))).accepted);
  ASSERT_TRUE(Take(FilePacket(5, IMPK_FILE_DATA, 0, 100, Content(60))).accepted);
  // The second begin drops the 60 bytes of the first file, so the written file holds only the 50
  // bytes of the second.
  ASSERT_TRUE(Take(FilePacket(5, IMPK_FILE_BEG, 0, 50, Name("second"))).accepted);
  EXPECT_TRUE(Take(FilePacket(5, IMPK_FILE_DATA, 0, 50, Content(50))).accepted);
  const ChatFileReceiver::Outcome end = Take(FilePacket(5, IMPK_FILE_END, 0, 50, Name("second")));
  ASSERT_FALSE(end.saved_path.empty());
  const std::string written = tess_test::TempDir::Read(end.saved_path);
  const Bytes expected = Content(50);
  EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

TEST_F(FileReceiver, NeverReplacesOrFollowsWhatIsThere) {
  // A link planted under the name the file would get, and an earlier file of the same second.
  const fs::path target = dir_.Write("outside/target.txt", "keep");
  // The symlink under the would-be name must be neither overwritten nor followed.
  fs::create_symlink(target, dir_.path() / "1765843200_x.txt");
  const ChatFileReceiver::Outcome first = SendWhole(6, "x.txt", Content(10));
  // The taken name pushes the file to counter 1, and the next file of the same second goes to
  // counter 2.
  EXPECT_EQ(first.saved_path, (dir_.path() / "1765843200_1_x.txt").string());
  const ChatFileReceiver::Outcome second = SendWhole(6, "x.txt", Content(20));
  EXPECT_EQ(second.saved_path, (dir_.path() / "1765843200_2_x.txt").string());
  // The link's target keeps its content.
  EXPECT_EQ(tess_test::TempDir::Read(target), "keep");
  EXPECT_EQ(tess_test::TempDir::Read(first.saved_path).size(), 10u);
}

TEST_F(FileReceiver, TriesAHundredNamesForOneSecond) {
  dir_.Write("1765843200_x.txt", "taken");
  // The bare name and counters 1 to 98 are taken, 99 names in all.
  for (int k = 1; k < 99; ++k) dir_.Write("1765843200_" + std::to_string(k) + "_x.txt", "taken");
  const ChatFileReceiver::Outcome last = SendWhole(6, "x.txt", Content(10));
  // Counter 99 is the hundredth and last name tried for one second.
  EXPECT_EQ(last.saved_path, (dir_.path() / "1765843200_99_x.txt").string());
  const ChatFileReceiver::Outcome none = SendWhole(6, "x.txt", Content(10));
  // With every name taken, the end is still accepted, but the file is reported lost as not written
  // and counter 100 is never tried.
  EXPECT_TRUE(none.accepted);
  EXPECT_TRUE(none.saved.empty());
  EXPECT_TRUE(none.saved_path.empty());
  ASSERT_EQ(none.lost.size(), 1u);
  EXPECT_EQ(none.lost[0].why, FileLoss::kNotWritten);
  EXPECT_FALSE(fs::exists(dir_.path() / "1765843200_100_x.txt"));
  // The 99 prepared files plus the one written make 100.
  EXPECT_EQ(Files().size(), 100u);
}

TEST_F(FileReceiver, AFolderThatCannotBeWrittenLosesOnlyThatFile) {
  const Bytes b = FilePacket(7, IMPK_FILE_BEG, 0, 0, Name("a"));
  // A folder that does not exist does not stop the begin; writing fails only at the end.
  ASSERT_TRUE(
      rx_.Receive(b.data(), static_cast<uint32_t>(b.size()), "/nonexistent/dl", kNow).accepted);
  const Bytes e = FilePacket(7, IMPK_FILE_END, 0, 0, Name("a"));
  const ChatFileReceiver::Outcome out =
      rx_.Receive(e.data(), static_cast<uint32_t>(e.size()), "/nonexistent/dl", kNow);
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.saved.empty());
  EXPECT_TRUE(out.saved_path.empty());
  ASSERT_EQ(out.lost.size(), 1u);
  // The lost notice still carries the name, and the reception is freed.
  EXPECT_EQ(out.lost[0].why, FileLoss::kNotWritten);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.lost[0].notice.data() + sizeof(ChatFileNotice)), "a");
  EXPECT_EQ(rx_.receptions(), 0u);
}

TEST_F(FileReceiver, FilesLargerThanTheClientSendsAreReceived) {
  // Sizes from one past what the client itself sends up to the receive limit must arrive whole.
  for (const uint32_t size : {kChatMaxFile + 1, kChatMaxReceivedFile}) {
    SCOPED_TRACE(size);
    const Bytes data = Content(size);
    const ChatFileReceiver::Outcome end = SendWhole(size & 0xFF, "big.bin", data);
    ASSERT_FALSE(end.saved_path.empty());
    const std::string written = tess_test::TempDir::Read(end.saved_path);
    EXPECT_TRUE(written.size() == data.size() &&
                std::equal(data.begin(), data.end(), written.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    // Removing each file keeps the temp folder small and frees the name for the next size.
    fs::remove(end.saved_path);
  }
}

TEST_F(FileReceiver, TheEndNameReplacesTheWholeBeginName) {
  // The end's shorter name must not leave the tail of the longer begin name behind.
  ASSERT_TRUE(Take(FilePacket(3, IMPK_FILE_BEG, 0, 4, Name("a-much-longer-name.txt"))).accepted);
  ASSERT_TRUE(Take(FilePacket(3, IMPK_FILE_DATA, 0, 4, Content(4))).accepted);
  const ChatFileReceiver::Outcome end = Take(FilePacket(3, IMPK_FILE_END, 0, 4, Name("b.txt")));
  EXPECT_STREQ(reinterpret_cast<const char*>(end.saved.data() + sizeof(ChatFileNotice)), "b.txt");
  EXPECT_EQ(end.saved_path, (dir_.path() / "1765843200_b.txt").string());
}

// In a notice the name follows the ChatFileNotice and ends with a NUL.
std::string NoticeName(const Bytes& notice) {
  return reinterpret_cast<const char*>(notice.data() + sizeof(ChatFileNotice));
}

TEST_F(FileReceiver, StalledReceptionsGiveWayToNewSendersLeastRecentFirst) {
  // Eight senders stop half way; sender 100 was heard from last of all.
  const uint32_t kFull = 8;
  for (uint32_t s = 0; s < kFull; ++s)
    ASSERT_TRUE(Take(FilePacket(100 + s, IMPK_FILE_BEG, 0, 200, Name("stalled" + std::to_string(s)))).accepted);
  for (uint32_t s = 0; s < kFull; ++s)
    ASSERT_TRUE(Take(FilePacket(100 + s, IMPK_FILE_DATA, 0, 200, Content(100))).accepted);
  // Each of the eight receptions holds half of its 200 bytes. Sender 100 then sends 50 more, so
  // sender 101 becomes the one heard from least recently.
  ASSERT_TRUE(Take(FilePacket(100, IMPK_FILE_DATA, 100, 200, Content(50))).accepted);

  // Each new sender takes the place of the reception heard from least recently.
  for (uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    // Senders 900, 901 and 902 cut off 101, 102 and 103 in that order, each named once with
    // kCutOff, while the count stays at eight.
    const ChatFileReceiver::Outcome first =
        Take(FilePacket(900 + s, IMPK_FILE_BEG, 0, 10, Name("new" + std::to_string(s))));
    ASSERT_TRUE(first.accepted);
    ASSERT_EQ(first.lost.size(), 1u);
    EXPECT_EQ(NoticeName(first.lost[0].notice), "stalled" + std::to_string(s + 1));
    EXPECT_EQ(first.lost[0].why, FileLoss::kCutOff);
    EXPECT_EQ(rx_.receptions(), kFull);
  }
  // and is received whole.
  Take(FilePacket(902, IMPK_FILE_DATA, 0, 10, Content(10)));
  const ChatFileReceiver::Outcome end = Take(FilePacket(902, IMPK_FILE_END, 0, 10, Name("new2")));
  EXPECT_EQ(tess_test::TempDir::Read(end.saved_path).size(), 10u);
  EXPECT_TRUE(end.lost.empty());
  // The reception that kept going finishes.
  Take(FilePacket(100, IMPK_FILE_DATA, 150, 200, Content(50)));
  // Sender 100 was never cut off: 100 + 50 + 50 bytes make its 200, and its end writes the file.
  EXPECT_FALSE(Take(FilePacket(100, IMPK_FILE_END, 0, 200, Name("stalled0"))).saved_path.empty());
}

TEST_F(FileReceiver, ANewBeginOrTheEndOfTheConnectionDropsWhatIsUnfinished) {
  ASSERT_TRUE(Take(FilePacket(1, IMPK_FILE_BEG, 0, 100, Name("one.txt"))).accepted);
  ASSERT_TRUE(Take(FilePacket(2, IMPK_FILE_BEG, 0, 100, Name("two.txt"))).accepted);
  ASSERT_TRUE(Take(FilePacket(3, IMPK_FILE_BEG, 0, 100, Name("three.txt"))).accepted);
  // A second begin from sender 3 loses the unfinished three.txt at once.
  const ChatFileReceiver::Outcome again = Take(FilePacket(3, IMPK_FILE_BEG, 0, 50, Name("3b.txt")));
  ASSERT_EQ(again.lost.size(), 1u);
  EXPECT_EQ(NoticeName(again.lost[0].notice), "three.txt");

  std::vector<std::string> dropped;
  // DropAll returns the notice of each unfinished reception and empties the receiver, so a second
  // call returns nothing.
  for (const Bytes& notice : rx_.DropAll()) dropped.push_back(NoticeName(notice));
  EXPECT_EQ(dropped, (std::vector<std::string>{"one.txt", "two.txt", "3b.txt"}));
  EXPECT_EQ(rx_.receptions(), 0u);
  EXPECT_TRUE(rx_.DropAll().empty());
  // What the dropped senders still send belongs to no file.
  EXPECT_FALSE(Take(FilePacket(1, IMPK_FILE_END, 0, 100, Name("one.txt"))).accepted);
  EXPECT_TRUE(Files().empty());
}

// Pieces and ends of a sender without a reception (never begun, or dropped) open none and
// push no one out: with every place taken, the eight files still arrive whole.
TEST_F(FileReceiver, OnlyABeginOpensAReception) {
  // Every place is taken by a begin of 8 bytes.
  for (uint32_t s = 0; s < ChatFileReceiver::kMaxReceptions; ++s)
    ASSERT_TRUE(Take(FilePacket(10 + s, IMPK_FILE_BEG, 0, 8, Name("f" + std::to_string(s)))).accepted);
  const Bytes strays[] = {
      FilePacket(99, IMPK_FILE_DATA, 0, 8, Content(8)),
      FilePacket(99, IMPK_FILE_END, 0, 8, Name("stray")),
      FilePacket(99, IMPK_FILE_DATA, 0, kChatMaxReceivedFile + 1, Content(8)),
      FilePacket(99, IMPK_FILE_END, 0, 0, Name("empty")),
  };
  // Sender 99 has no reception. Its pieces and ends, even one with a total above the limit or an
  // empty end, are neither accepted nor malformed, and they cut no one off.
  for (const Bytes& stray : strays) {
    const ChatFileReceiver::Outcome out = Take(stray);
    EXPECT_FALSE(out.accepted);
    EXPECT_FALSE(out.malformed);
    EXPECT_TRUE(out.lost.empty());
    EXPECT_TRUE(out.saved.empty());
  }
  EXPECT_EQ(rx_.receptions(), ChatFileReceiver::kMaxReceptions);
  for (uint32_t s = 0; s < ChatFileReceiver::kMaxReceptions; ++s) {
    Take(FilePacket(10 + s, IMPK_FILE_DATA, 0, 8, Content(8)));
    EXPECT_FALSE(Take(FilePacket(10 + s, IMPK_FILE_END, 0, 8, Name("f" + std::to_string(s)))).saved_path.empty()) << s;
  }
  EXPECT_EQ(Files().size(), ChatFileReceiver::kMaxReceptions);
}

// Senders whose files arrive interleaved piece by piece: with more at once than there are
// receptions only the extra ones are lost, each named once; every other file is written whole,
// and a file is said to be received only when it is on disk.
TEST_F(FileReceiver, InterleavedSendersLoseAtMostTheExtraOnes) {
  // 5 × kChatFilePiece - 100 bytes is four full pieces and a fifth one 100 bytes short.
  constexpr uint32_t kSize = 5 * kChatFilePiece - 100;  // five pieces
  struct Case {
    uint32_t senders;
    bool begins_first;  // else sender i starts in round i
    size_t lost;
  } cases[] = {
      {8, true, 0}, {9, true, 1}, {12, true, 4}, {12, false, 0},
  };
  // Ids move on by 100 per case because the receiver is shared, so no case meets a reception left
  // from the one before.
  uint32_t first_id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.senders << (c.begins_first ? " begin first" : " staggered"));
    tess_test::TempDir folder;
    std::vector<Bytes> stream;
    std::vector<std::string> names;
    // Each sender sends its begin, five pieces and its end, one packet a round: from round 0
    // (every begin before the first piece), or sender i from round i.
    const uint32_t packets = 7;
    // Rounds run to senders + 7 so that the last staggered sender, which starts in round senders -
    // 1, sends all seven packets.
    for (uint32_t round = 0; round < c.senders + packets; ++round) {
      for (uint32_t i = 0; i < c.senders; ++i) {
        const uint32_t id = first_id + i;
        const uint32_t start = c.begins_first ? 0 : i;
        // When staggered, sender i is busy in rounds i to i+6, so at most seven files are
        // unfinished at once and 12 senders lose none. When all begin first, 9 or 12 senders
        // exceed the places by 1 or 4.
        if (round < start || round >= start + packets) continue;
        const uint32_t step = round - start;
        const std::string name = "from" + std::to_string(id) + ".bin";
        if (step == 0) {
          stream.push_back(FilePacket(id, IMPK_FILE_BEG, 0, kSize, Name(name)));
          names.push_back(name);
        } else if (step == packets - 1) {
          stream.push_back(FilePacket(id, IMPK_FILE_END, 0, kSize, Name(name)));
        } else {
          const uint32_t at = (step - 1) * kChatFilePiece;
          const uint32_t n = std::min(kChatFilePiece, kSize - at);
          // Each piece is filled with the id's low byte, so a written file shows whose bytes it
          // holds.
          stream.push_back(FilePacket(id, IMPK_FILE_DATA, at, kSize, Bytes(n, static_cast<uint8_t>(id))));
        }
      }
    }
    first_id += 100;
    std::vector<std::string> saved, lost;
    for (const Bytes& p : stream) {
      const ChatFileReceiver::Outcome out = rx_.Receive(p.data(), static_cast<uint32_t>(p.size()), folder.str(), kNow);
      EXPECT_FALSE(out.malformed);
      for (const LostFile& l : out.lost) {
        EXPECT_EQ(l.why, FileLoss::kCutOff);
        lost.push_back(NoticeName(l.notice));
      }
      if (out.saved.empty()) continue;
      saved.push_back(NoticeName(out.saved));
      const std::string written = tess_test::TempDir::Read(out.saved_path);
      const uint8_t id = static_cast<uint8_t>(reinterpret_cast<const ChatFileNotice*>(out.saved.data())->sender);
      // The file must be whole and hold only its own sender's bytes.
      EXPECT_EQ(written, std::string(kSize, static_cast<char>(id))) << saved.back();
    }
    EXPECT_EQ(lost.size(), c.lost);
    EXPECT_EQ(saved.size(), c.senders - c.lost);
    // Each file is named once, as written or as lost.
    std::vector<std::string> all = saved;
    all.insert(all.end(), lost.begin(), lost.end());
    std::sort(all.begin(), all.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(all, names);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator())),
              saved.size());
    // Every reception ended as either written or cut off.
    EXPECT_EQ(rx_.receptions(), 0u);
  }
}

// A file the receiver cannot hold is named once, at its begin; the rest of it is ignored.
TEST_F(FileReceiver, AFileAboveTheLimitIsNamedOnceAsTooLarge) {
  struct Case {
    uint32_t total;
    bool received;
  } cases[] = {
      {kChatMaxReceivedFile, true},
      {kChatMaxReceivedFile + 1, false},
      {0xFFFFFFFFu, false},
  };
  uint32_t sender = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ++sender;
    // The name "dir\\big.iso" loses its folder part in the lost notice as well.
    const ChatFileReceiver::Outcome begin = Take(FilePacket(sender, IMPK_FILE_BEG, 0, c.total, Name("dir\\big.iso")));
    EXPECT_FALSE(begin.malformed);
    EXPECT_EQ(begin.accepted, c.received);
    // Only an accepted begin reports what it began.
    EXPECT_EQ(begin.begun.empty(), !c.received);
    if (c.received) {
      EXPECT_TRUE(begin.lost.empty());
      continue;
    }
    ASSERT_EQ(begin.lost.size(), 1u);
    EXPECT_EQ(begin.lost[0].why, FileLoss::kTooLarge);
    EXPECT_EQ(NoticeName(begin.lost[0].notice), "big.iso");
    EXPECT_EQ(reinterpret_cast<const ChatFileNotice*>(begin.lost[0].notice.data())->total, c.total);
    // The rest of a too-large file is ignored without being named lost again.
    for (const Bytes& rest : {FilePacket(sender, IMPK_FILE_DATA, 0, c.total, Content(4056)),
                              FilePacket(sender, IMPK_FILE_END, 0, c.total, Name("big.iso"))}) {
      const ChatFileReceiver::Outcome out = Take(rest);
      EXPECT_FALSE(out.accepted);
      EXPECT_TRUE(out.lost.empty());
    }
  }
  EXPECT_EQ(rx_.receptions(), 1u);  // the one of 16 MiB
  EXPECT_TRUE(Files().empty());
}

}  // namespace
