#pragma once
// Receives the files that chat peers send, one reception per sender id: the name from the
// begin packet, the pieces into a zeroed buffer of the announced size, and the whole file
// written into the download folder once the end packet was seen and every byte arrived.
// Every field comes from the peer, so each piece is checked against the buffer made for the
// reception's first packet; totals above kChatMaxFile and more than kMaxReceptions senders
// at once are refused.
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
};

class ChatFileReceiver {
 public:
  static constexpr uint32_t kNameArea = 128;
  static constexpr uint32_t kRecordHead = sizeof(ChatFileNotice) + kNameArea;  // 152
  static constexpr size_t kMaxReceptions = 8;

  struct Outcome {
    bool accepted = false;
    // The packet cannot belong to any file: a name too long, a piece outside the file, a total
    // over the limit or unlike the reception's. (Packets the receiver merely has no room for
    // are neither accepted nor malformed.)
    bool malformed = false;
    // For accepted begin and end packets: ChatFileNotice + UTF-8 name + NUL.
    std::vector<uint8_t> notice;
    // The file written by this packet (empty when none was written).
    std::string saved_path;
  };

  // `now_seconds` is the time in seconds since 1970 that names the written file.
  Outcome Receive(const uint8_t* packet, uint32_t size, const std::string& download_folder,
                  int64_t now_seconds);

  size_t receptions() const { return records_.size(); }

 private:
  std::map<uint32_t, ChatFileRecord> records_;
};

// The part of a received name after its last backslash or slash.
std::string BareFileName(const std::string& name);
