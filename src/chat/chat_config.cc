#include "chat/chat_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>* out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// One "key = value" line of a section; false when the key or its value is not accepted.
bool TakeValue(std::string_view section, std::string_view key, std::string_view value,
               ChatConfig* config, bool* have_public, bool* have_private) {
  if (section == "server") {
    if (key == "host") {
      config->host.assign(value);
      return !value.empty() && value.find_first_of(" \t") == std::string_view::npos;
    }
    if (key == "port") return ParsePort(value, &config->port);
  } else if (section == "keys") {
    if (key == "public") return *have_public = ParseHex(value, &config->keys.public_key);
    if (key == "private") return *have_private = ParseHex(value, &config->keys.private_key);
  }
  return false;
}

}  // namespace

bool ParseChatConfig(const std::string& text, ChatConfig* config, std::string* why) {
  ChatConfig parsed;
  std::string section;
  bool have_public = false;
  bool have_private = false;
  size_t number = 0;
  for (size_t pos = 0; pos <= text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    ++number;
    line = Trim(line.substr(0, line.find_first_of(";#")));
    if (line.empty()) continue;
    bool ok;
    if (line.front() == '[' && line.back() == ']') {
      section.assign(Trim(line.substr(1, line.size() - 2)));
      ok = section == "server" || section == "keys";
    } else {
      const size_t eq = line.find('=');
      ok = eq != std::string_view::npos &&
           TakeValue(section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &parsed,
                     &have_public, &have_private);
    }
    if (!ok) {
      *why = "line " + std::to_string(number) + " cannot be read";
      return false;
    }
  }
  if (parsed.host.empty()) {
    *why = "no server host";
    return false;
  }
  if (!have_public || !have_private) {
    *why = "no key pair";
    return false;
  }
  *config = parsed;
  return true;
}

bool LoadChatConfig(const std::string& path, ChatConfig* config, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *why = path + ": open to other users (its mode must be 0600)";
    ok = false;
  } else if (ok) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
      text.append(buffer, static_cast<size_t>(n));
    if (n < 0) {
      *why = path + ": " + strerror(errno);
      ok = false;
    }
  } else {
    *why = path + ": " + strerror(errno);
  }
  close(fd);
  if (!ok) return false;
  if (!ParseChatConfig(text, config, why)) {
    *why = path + ": " + *why;
    return false;
  }
  return true;
}
