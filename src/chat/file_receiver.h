#pragma once
// Receives the files that chat peers send, one reception per sender id: the name from the
// begin packet, the pieces into a zeroed buffer that grows up to the announced size, and the
// whole file written into the download folder once the end packet was seen and every byte
// arrived. Every field comes from the peer, so each piece is checked against the size the
// reception's first packet announced; a packet that fits no file is ignored, and so is a
// total above kChatMaxReceivedFile. At most kMaxReceptions senders are received at once: a
// new sender takes the place of the reception heard from least recently. Receptions belong
// to one connection; DropAll ends them when it is gone.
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

class ChatFileReceiver {
 public:
  static constexpr uint32_t kNameArea = 128;
  static constexpr uint32_t kRecordHead = sizeof(ChatFileNotice) + kNameArea;  // 152
  static constexpr size_t kMaxReceptions = 8;

  struct Outcome {
    bool accepted = false;
    // The packet cannot belong to any file and was ignored: a name too long, a piece outside
    // the file, a total over the limit or unlike the reception's.
    bool malformed = false;
    // For accepted begin and end packets: ChatFileNotice + UTF-8 name + NUL.
    std::vector<uint8_t> notice;
    // The file written by this packet (empty when none was written).
    std::string saved_path;
    // The notice of an unfinished reception that this packet ended: the sender's own earlier
    // file on a new begin, or another sender's that gave way to this one.
    std::vector<uint8_t> dropped;
  };

  // `now_seconds` is the time in seconds since 1970 that names the written file.
  Outcome Receive(const uint8_t* packet, uint32_t size, const std::string& download_folder,
                  int64_t now_seconds);

  // Ends every reception; one notice (as for an end packet) per reception that was unfinished.
  std::vector<std::vector<uint8_t>> DropAll();

  size_t receptions() const { return records_.size(); }

 private:
  // Makes room for a new sender; the notice of the reception that gave way.
  std::vector<uint8_t> DropLeastRecent();

  std::map<uint32_t, ChatFileRecord> records_;
  uint64_t packets_ = 0;
};

// The part of a received name after its last backslash or slash.
std::string BareFileName(const std::string& name);
