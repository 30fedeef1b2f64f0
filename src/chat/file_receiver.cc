/*
 * Keeps one reception per sender id in records_. Receive reads a packet, checks it with Fits
 * against the total its begin packet announced, and opens receptions through Begin, which reports
 * the sender's unfinished file and may evict the sender heard from least recently. Data pieces are
 * copied and un-swapped into the buffer after kRecordHead bytes. Once the end was seen and
 * received reaches total, SaveFile writes the file and the record is erased. Every notice handed
 * out is the record's head fields followed by the UTF-8 bare name and a NUL.
 */
#include "chat/file_receiver.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "chat/gbk_text.h"
#include "netenginer/conversions.h"
#include "netenginer/dbg_log.h"
#include "platform/os/atomic_file.h"
#include "platform/os/shell_utils.h"

namespace {

// The count handed to CommitUnderFreeName together with name_for.
constexpr int kMaxNameTries = 100;

// Begin and end packets carry the file name in their bytes instead of file data.
bool IsNameKind(uint32_t kind) { return kind == IMPK_FILE_BEG || kind == IMPK_FILE_END; }

ChatFileRecord MakeRecord(uint32_t total) {
  ChatFileRecord record;
  record.total = total;
  // The buffer starts as the head alone; the data area grows with the pieces and SaveFile pads it
  // to total.
  record.buffer.assign(ChatFileReceiver::kRecordHead, 0);
  return record;
}

// Whether the packet's bytes fit the reception it belongs to.
bool Fits(const ChatFileNotice& f, uint32_t data_size) {
  // A name must stay below kNameArea so the zeroed area keeps a NUL after it. For data, checking n
  // first keeps data_size - n from wrapping: with total 5000 and n 944, offset 4056 fits and
  // offset 4057 does not.
  if (IsNameKind(f.kind)) return f.n < ChatFileReceiver::kNameArea;
  return f.n <= data_size && f.offset <= data_size - f.n;
}

// The name of a begin or end packet replaces the whole name area. Names always start the
// area: a peer's offset never moves them.
void PutName(ChatFileRecord& record, const ChatFilePacket& p) {
  uint8_t* area = record.buffer.data() + sizeof(ChatFileNotice);
  // Clearing the whole area first keeps no tail of a longer earlier name.
  std::memset(area, 0, ChatFileReceiver::kNameArea);
  std::memcpy(area, p.bytes, p.fields.n);
  NibbleSwap(area, static_cast<int>(p.fields.n));
}

std::string NameOf(const ChatFileRecord& record) {
  const char* area = reinterpret_cast<const char*>(record.buffer.data() + sizeof(ChatFileNotice));
  // strnlen bounds the read to the area, which PutName keeps NUL-terminated.
  return GbkToUtf8(std::string(area, strnlen(area, ChatFileReceiver::kNameArea)));
}

std::vector<uint8_t> MakeNotice(const ChatFileRecord& record, const std::string& name) {
  // The vector is zero-filled, so its last byte is the name's NUL.
  std::vector<uint8_t> notice(sizeof(ChatFileNotice) + name.size() + 1, 0);
  std::memcpy(notice.data(), record.buffer.data(), sizeof(ChatFileNotice));
  std::memcpy(notice.data() + sizeof(ChatFileNotice), name.data(), name.size());
  return notice;
}

// Writes the received data as a new file "<seconds>_<name>" in the folder, whole or not at all:
// a name already taken gets "<seconds>_<k>_<name>", and a link or file there is never followed
// or replaced. The saved path, or empty when nothing was written.
std::string SaveFile(ChatFileRecord& record, const std::string& folder,
                     const std::string& name, int64_t now) {
  // Pieces that never came stay zero.
  record.buffer.resize(ChatFileReceiver::kRecordHead + size_t{record.total}, 0);
  // With now 1000 and name a.txt, k 0 gives 1000_a.txt and k 2 gives 1000_2_a.txt.
  auto name_for = [&](int k) {
    std::string leaf = std::to_string(now) + "_";
    if (k > 0) leaf += std::to_string(k) + "_";
    return std::string(PathJoin(folder.c_str(), (leaf + name).c_str()));
  };
  tess::AtomicFileWriter writer(name_for(0), tess::kPublicFileMode, tess::AtomicFileWriter::Target::kNew);
  if (!writer.ok()) {
    DbgLog(0, "[C][RECVFILE] cannot create a file in %s: %s", folder.c_str(), strerror(errno));
    return {};
  }
  std::string path;
  // Committing only after the whole write keeps a partial file from appearing under any name.
  if (writer.Write(record.buffer.data() + ChatFileReceiver::kRecordHead, record.total))
    path = writer.CommitUnderFreeName(name_for, kMaxNameTries);
  if (path.empty()) DbgLog(0, "[C][RECVFILE] cannot write %s", name_for(0).c_str());
  return path;
}

}  // namespace

// Both separators count: a.dir\b/c.txt gives c.txt, and a name without either comes back
// unchanged.
std::string BareFileName(const std::string& name) {
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

LostFile ChatFileReceiver::DropLeastRecent() {
  // last_heard is a packet count, so the smallest is the sender silent longest; only called with
  // records_ full, so never empty.
  auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    return a.second.last_heard < b.second.last_heard;
  });
  // The LostFile keeps its default reason, kCutOff.
  LostFile lost{MakeNotice(oldest->second, BareFileName(NameOf(oldest->second)))};
  DbgLog(0, "[C][RECVFILE] reception from %u dropped for a new sender", oldest->first);
  records_.erase(oldest);
  return lost;
}

std::vector<std::vector<uint8_t>> ChatFileReceiver::DropAll() {
  std::vector<std::vector<uint8_t>> notices;
  for (const auto& [sender, record] : records_)
    notices.push_back(MakeNotice(record, BareFileName(NameOf(record))));
  records_.clear();
  return notices;
}

// The record is built before the size check so that a refused file is still reported by name.
bool ChatFileReceiver::Begin(const ChatFilePacket& p, Outcome* out) {
  const ChatFileNotice& f = p.fields;
  auto it = records_.find(f.sender);
  // The sender has moved on to another file: the unfinished one can never end.
  if (it != records_.end()) {
    out->lost.push_back({MakeNotice(it->second, BareFileName(NameOf(it->second)))});
    records_.erase(it);
  }
  ChatFileRecord record = MakeRecord(f.total);
  std::memcpy(record.buffer.data(), &f, sizeof f);
  PutName(record, p);
  if (f.total > kChatMaxReceivedFile) {
    DbgLog(0, "[C][RECVFILE] a file of %u bytes from %u refused", f.total, f.sender);
    out->lost.push_back({MakeNotice(record, BareFileName(NameOf(record))), FileLoss::kTooLarge});
    return false;
  }
  // The sender's own record was erased above, so the evicted reception is always another sender's.
  if (records_.size() >= kMaxReceptions) out->lost.push_back(DropLeastRecent());
  records_.emplace(f.sender, std::move(record));
  return true;
}

ChatFileReceiver::Outcome ChatFileReceiver::Receive(const uint8_t* packet, uint32_t size,
                                                    const std::string& download_folder,
                                                    int64_t now_seconds) {
  Outcome out;
  ChatFilePacket p;
  if (!ReadFilePacket(packet, size, &p)) return out;
  const ChatFileNotice& f = p.fields;
  auto it = records_.find(f.sender);
  if (f.kind == IMPK_FILE_BEG) {
    // For a begin, Fits checks only the name length, so the total passed here plays no part.
    out.malformed = !Fits(f, f.total);
    if (out.malformed || !Begin(p, &out)) return out;
    // Begin erased or inserted this sender's record; the earlier lookup is found again.
    it = records_.find(f.sender);
  } else {
    // Without a begin there is no file this could belong to, and no name to tell the user.
    if (it == records_.end()) return out;
    // Every later packet must repeat its begin's total; otherwise the reception is left unchanged.
    out.malformed = f.total != it->second.total || !Fits(f, f.total);
    if (out.malformed) return out;
  }
  ChatFileRecord& record = it->second;
  record.last_heard = ++packets_;
  if (f.kind == IMPK_FILE_END) {
    PutName(record, p);
    record.state = 1;
  } else if (f.kind == IMPK_FILE_DATA) {
    // Pieces may come in any order; growing with zeros leaves any gap zero. Offset 4056 with n 944
    // grows the buffer to 152 + 5000 bytes.
    if (record.buffer.size() < size_t{kRecordHead} + f.offset + f.n)
      record.buffer.resize(size_t{kRecordHead} + f.offset + f.n, 0);
    uint8_t* piece = record.buffer.data() + kRecordHead + f.offset;
    std::memcpy(piece, p.bytes, f.n);
    NibbleSwap(piece, static_cast<int>(f.n));
    record.received += f.n;
  }
  // The head takes the latest packet's fields, which the notices below report.
  std::memcpy(record.buffer.data(), &f, sizeof f);
  out.accepted = true;

  const std::string name = BareFileName(NameOf(record));
  if (f.kind == IMPK_FILE_BEG) out.begun = MakeNotice(record, name);
  // A file of total 0 completes on its end packet, since received 0 is at least 0.
  if (record.state == 1 && record.received >= record.total) {
    out.saved_path = SaveFile(record, download_folder, name, now_seconds);
    if (out.saved_path.empty())
      out.lost.push_back({MakeNotice(record, name), FileLoss::kNotWritten});
    else
      out.saved = MakeNotice(record, name);
    // The record goes whether the file was saved or lost.
    records_.erase(it);
  }
  return out;
}
