/*
 * Reads the chat settings. LoadChatConfig opens the file without following a link, ReadSmallFile
 * checks that it is a plain file with no group or other permission bits and reads all of it, and
 * ParseChatConfig then walks it line by line. Each line loses its ';' or '#' comment and
 * surrounding blanks; a bracketed line picks the section, and a key line goes to TakeValue. The
 * caller's ChatConfig is written only after the host and both keys are present and the cipher
 * accepts the pair, so a failed load leaves it untouched.
 */
#include "chat/chat_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "dorovor/ec_cipher.h"

namespace {

std::string_view Trim(std::string_view s) {
  // Only space, tab and carriage return are trimmed, so a file with CRLF endings reads the same as
  // one without. An all-blank text gives an empty view.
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
  // Each byte takes exactly two digits, with no prefix or separators, so a text one digit short or
  // long is refused. Bytes already written stay in *out on failure; the caller parses into a
  // scratch config, so they do not escape.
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
  // Five digits at most keep the value below 100000, so it cannot overflow. "65536" passes this
  // test and is refused below, as is "0".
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
      // The host is stored before it is checked. An empty host, or one with a blank inside it, is
      // then refused.
      config->host.assign(value);
      return !value.empty() && value.find_first_of(" \t") == std::string_view::npos;
    }
    if (key == "port") return ParsePort(value, &config->port);
  } else if (section == "keys") {
    // A repeated key replaces the earlier one. A bad value fails the whole parse, so a stale flag
    // never matters.
    if (key == "public") return *have_public = ParseHex(value, &config->keys.public_key);
    if (key == "private") return *have_private = ParseHex(value, &config->keys.private_key);
  }
  // Any other key makes the line unreadable. So does any key in an unknown section, or before the
  // first section header, where section is still empty.
  return false;
}

// Reads the whole of an open settings file that must be its owner's own plain file of at most
// kChatConfigLimit bytes.
bool ReadSmallFile(int fd, const std::string& path, std::string* text, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + ": not a plain file";
    return false;
  }
  // Any group or other permission bit refuses the file, even read-only access, because the file
  // holds the private key.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *why = path + ": open to other users (its mode must be 0600)";
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = path + ": " + strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
    // The size check follows each read, so at most one 4096-byte chunk beyond the limit is held
    // before the file is refused.
    if (text->size() > kChatConfigLimit) {
      *why = path + ": larger than " + std::to_string(kChatConfigLimit) + " bytes";
      return false;
    }
  }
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
    // A comment marker counts anywhere in the line, so a value can never hold ';' or '#'.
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
  // The port may be missing; it then keeps its default from ChatConfig.
  if (parsed.host.empty()) {
    *why = "no server host";
    return false;
  }
  if (!have_public || !have_private) {
    *why = "no key pair";
    return false;
  }
  // Any result other than kEcOk refuses the pair. This includes a check that could not run at all.
  switch (dorovor::EC_CheckKeyPair(parsed.keys.private_key.data(), parsed.keys.public_key.data())) {
    case dorovor::kEcOk:
      break;
    case dorovor::kEcPublicOffCurve:
      *why = "the public key is no point of the cipher's curve";
      return false;
    case dorovor::kEcKeysUnpaired:
      *why = "the public key is not the one of the private key";
      return false;
    default:
      *why = "the key pair cannot be checked";
      return false;
  }
  *config = parsed;
  return true;
}

bool LoadChatConfig(const std::string& path, ChatConfig* config, std::string* why) {
  // Neither a link nor anything but a plain file is read: a FIFO would block the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = path + (errno == ELOOP ? ": is a link (it must be a plain file)" : ": " + std::string(strerror(errno)));
    return false;
  }
  std::string text;
  const bool ok = ReadSmallFile(fd, path, &text, why);
  // The descriptor is closed before parsing, whatever ReadSmallFile returned.
  close(fd);
  if (!ok) return false;
  if (!ParseChatConfig(text, config, why)) {
    *why = path + ": " + *why;
    return false;
  }
  return true;
}
