/*
 * Reads the enciphered skin package from disk, deciphers it in place and hands the buffer back. It
 * also looks up the general texts in the table, with a per-thread variant that turns the written
 * escapes into line breaks.
 */
#include "platform/toolkit/skin_package.h"

#include <fstream>
#include <string>

#include "netenginer/rc4.h"
#include "platform/os/app_folders.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"

void CipherSkinPackage(uint8_t* data, size_t size) {
  uint8_t state[258];
  RC4_Init(state, sizeof kSkinPackageKey, kSkinPackageKey);
  // RC4_Crypt takes a 32-bit length; a package is far smaller, but go in steps regardless.
  while (size > 0) {
    // 0x40000000 is 1 GiB. The same state goes to each step, so the steps continue one keystream.
    uint32_t step = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    RC4_Crypt(state, step, data);
    data += step;
    size -= step;
  }
}

std::unique_ptr<uint8_t[]> LoadSkinPackageFrom(const std::string& path, size_t* size) {
  *size = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  // The file is opened at its end, so tellg gives its length. An empty file counts as unreadable,
  // and size stays 0 on every early return.
  std::streamoff length = in.tellg();
  if (length <= 0) return nullptr;
  auto buffer = std::make_unique<uint8_t[]>(size_t(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(buffer.get()), length)) return nullptr;
  CipherSkinPackage(buffer.get(), size_t(length));
  *size = size_t(length);
  return buffer;
}

std::unique_ptr<uint8_t[]> LoadSkinPackage(size_t* size) {
  return LoadSkinPackageFrom(PathJoin(ProgramFolder().c_str(), "default.res"), size);
}

const char* GetGplText(const char* name) {
  // A null name looks up the bare prefix "GPL\".
  std::string key = std::string("GPL\\") + (name ? name : "");
  const char* text = CPacketUI::GetString(key.c_str());
  return text ? text : "";
}

const char* GetGplTextMultiline(const char* name) {
  thread_local std::string buffer;
  const char* text = GetGplText(name);
  buffer.clear();
  for (const char* p = text; *p; ++p) {
    // Only backslash-r and backslash-n are rewritten: the written text a\nb becomes a, LF, b. Any
    // other backslash is kept as it stands.
    if (p[0] == '\\' && (p[1] == 'r' || p[1] == 'n')) {
      buffer.push_back(p[1] == 'r' ? '\r' : '\n');
      ++p;
    } else {
      buffer.push_back(*p);
    }
  }
  return buffer.c_str();
}
