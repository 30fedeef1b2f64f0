#pragma once
// Receives the files that chat peers send, one reception per sender id: the name from the
// begin packet, the pieces into a zeroed buffer that grows up to the announced size, and the
// whole file written into the download folder once the end packet was seen and every byte
// arrived. Every field comes from the peer, so each piece is checked against the size its
// begin packet announced; a packet that fits no file is ignored. Only a begin packet opens a
// reception: a piece or an end of a sender without one (its reception was dropped, or never
// began) is ignored and ends nobody else's. At most kMaxReceptions senders are received at
// once: a new sender's begin takes the place of the reception heard from least recently.
// Receptions belong to one connection; DropAll ends them when it is gone. Every file that is
// lost (dropped, above kChatMaxReceivedFile, or not written) is reported once, by name.
//
// Threads: owned by the chat client's bus thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chat/chat_protocol.h"

struct ChatFileRecord {
  // Notice header (ChatFileNotice), the 128-byte name area, then the file data.
  std::vector<uint8_t> buffer;
  uint8_t state = 0;  // 0 receiving, 1 end seen
  uint32_t received = 0;
  uint32_t total = 0;  // fixed when the reception starts; the data area's size
  uint64_t last_heard = 0;  // the receiver's packet count when this sender's last packet came
};

// Why a file was not received.
enum class FileLoss : uint32_t {
  kCutOff = 0,      // its sender is gone, began another file or gave way to a new sender
  kTooLarge = 1,    // it announced more than kChatMaxReceivedFile bytes
  kNotWritten = 2,  // it came whole but could not be written into the download folder
};

struct LostFile {
  std::vector<uint8_t> notice;  // ChatFileNotice + UTF-8 name + NUL
  FileLoss why = FileLoss::kCutOff;
};

class ChatFileReceiver {
 public:
  static constexpr uint32_t kNameArea = 128;
  static constexpr uint32_t kRecordHead = sizeof(ChatFileNotice) + kNameArea;  // 152
  static constexpr size_t kMaxReceptions = 8;

  struct Outcome {
    bool accepted = false;
    // The packet cannot belong to any file and was ignored: a name too long, a piece outside
    // the file or of another size than its reception.
    bool malformed = false;
    // For an accepted begin packet: ChatFileNotice + UTF-8 name + NUL.
    std::vector<uint8_t> begun;
    // The file this packet completed, once it is on disk: its notice and its path.
    std::vector<uint8_t> saved;
    std::string saved_path;
    // The files this packet lost: the sender's own unfinished one on a new begin, another
    // sender's that gave way to this one, the file a begin announced too large, or the file
    // it completed when it could not be written.
    std::vector<LostFile> lost;
  };

  // `now_seconds` is the time in seconds since 1970 that names the written file.
  Outcome Receive(const uint8_t* packet, uint32_t size, const std::string& download_folder,
                  int64_t now_seconds);

  // Ends every reception; one notice (as for an end packet) per reception that was unfinished.
  std::vector<std::vector<uint8_t>> DropAll();

  size_t receptions() const { return records_.size(); }

 private:
  // Makes room for a new sender; the reception that gave way.
  LostFile DropLeastRecent();
  // Opens the reception of a begin packet; false when its file cannot be received.
  bool Begin(const ChatFilePacket& p, Outcome* out);

  std::map<uint32_t, ChatFileRecord> records_;
  uint64_t packets_ = 0;
};

// The part of a received name after its last backslash or slash.
std::string BareFileName(const std::string& name);
