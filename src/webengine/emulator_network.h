#pragma once
// The emulated network: in network mode 1 a job's transport answers each URL from a local file
// chosen by the URL patterns of "emulator.xml" in the current folder. It replays recorded
// pages and files offline, and lets the engine's end-to-end tests run without a server.
//
// Threads: the table is process-wide behind its own mutex (taken before the parser lock);
// a client belongs to its job's thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "webengine/transport/transport.h"

inline constexpr int kEmulatorMostItems = 64;

// Length the emulator reports for an entry whose file is empty.
inline constexpr uint32_t kEmulatorEmptyLength = 0x20000000;

class emulatorImpl {
 public:
  static emulatorImpl* instance();

  // Reads `file` whole and appends an entry answering the patterns; false when unreadable.
  bool add(std::vector<std::string> patterns, const std::string& file);
  void clear();
  size_t size();
  // After the request delay: the first entry with a pattern that matches the URL, or -1.
  int match(const std::string& url);
  // The entry's size; kEmulatorEmptyLength for an empty one, 1024 for an index that is none.
  uint32_t content_length(int index);
  // Copies from the entry's bytes at `position`; 0 past the end or for an index that is none.
  uint32_t read(int index, void* buffer, uint32_t length, uint64_t position);
  // Writes the entry's header text; its length, or 0 for an index that is none or no room.
  uint32_t headers(int index, char* buffer, uint32_t capacity);

 private:
  struct Entry {
    std::vector<std::string> patterns;
    std::vector<unsigned char> bytes;
  };
  bool valid(int index) const { return index >= 0 && static_cast<size_t>(index) < entries_.size(); }

  std::mutex lock_;
  std::vector<Entry> entries_;
};

// Loads the emulator's table from `path` in place of what it held. False, with a log line,
// when the file cannot be opened or parsed.
bool Setup_EmulatorNetwork(const char* path);

// Puts the emulator into the transport table: its clients, and the reload of "emulator.xml"
// each time its mode is selected.
void RegisterEmulatorNetwork();

class emulatorclient : public WebjobServiceImpl {
 public:
  void SetTimeouts(uint32_t, uint32_t, uint32_t) override {}
  void SetConnectRetry(uint32_t, uint32_t) override {}
  void SetBufferSize(uint32_t) override {}
  bool Connect(const char* url, const char*, const char*, const char*) override;
  bool Request(const char* path, uint32_t, const char*) override;
  std::string RequestPath() override { return url_; }
  uint32_t RawHeaders(char* buffer, uint32_t capacity) override;
  uint32_t ContentLength() override;
  uint32_t Read(void* buffer, uint32_t capacity) override;
  void Close() override;
  void ClearPostArgs() override {}
  void AddPostArg(const char*, const char*) override {}
  uint32_t QuerySetCookie(char*, uint32_t, uint32_t) override { return 1024; }

 private:
  std::string url_;
  uint64_t position_ = 0;
  int index_ = -1;
};
