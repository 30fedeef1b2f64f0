#pragma once
// The chat's settings file "chat.ini" in the data folder: the server's host and port and the
// key pair every client of that server shares. It holds a secret, so it must be readable by
// its owner only. Without a usable file the chat stays off line.
//
//   [server]
//   host = 127.0.0.1        ; a host name or an address
//   port = 37573            ; optional
//   [keys]
//   public = <80 hex digits> ; x then y, 20 bytes each, in the cipher's byte order
//   private = <40 hex digits>
//
// Threads: plain functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chat/chat_protocol.h"

inline constexpr char kChatConfigFile[] = "chat.ini";
// A larger file is refused rather than read in part.
inline constexpr size_t kChatConfigLimit = 65536;

struct ChatConfig {
  std::string host;
  uint16_t port = ChatServerPort;
  ChatKeyPair keys;
};

// Parses the text of a settings file. False with `why` set when a line cannot be read, a
// required value is missing or the two keys do not make a pair of the chat's cipher.
bool ParseChatConfig(const std::string& text, ChatConfig* config, std::string* why);

// Reads and parses `path` without following a link or waiting on it; also refuses anything but
// a plain file, a file over kChatConfigLimit bytes and one that others than its owner may read
// or write.
bool LoadChatConfig(const std::string& path, ChatConfig* config, std::string* why);
