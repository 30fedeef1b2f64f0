#pragma once
// The local-folder client: in the local network mode a task's URLs are paths of files and
// folders, read through the same client interface as web pages. A file reads as its bytes, a
// folder as the short text "<Directory>" with a stated size of 2048. All clients share one
// opener whose lock serialises every file operation.
//
// Threads: a client belongs to its job's thread; the opener is used from any thread.
#include <cstdint>
#include <mutex>
#include <string>

#include "webengine/transport/transport.h"

// An opened path: a regular file (its descriptor), a folder, or nothing.
struct FtperFile {
  enum Kind { kNone, kFile, kDirectory } kind = kNone;
  int fd = -1;
};

class ftperImpl {
 public:
  static ftperImpl* instance();

  // Sleeps the request delay first. A missing path, and anything but a regular file or a
  // folder (a pipe or a device would block or never end), opens as nothing.
  FtperFile Open(const std::string& path);
  void Close(FtperFile& file);
  // 2048 for a folder; a file's size, with an empty file reported as 0x20000000 and sizes of
  // 4 GiB and more as 0xFFFFFFFF.
  std::uint32_t Size(const FtperFile& file);
  std::uint32_t ReadAt(const FtperFile& file, void* buffer, std::uint32_t capacity,
                       std::uint64_t offset);
  static void Headers(char* buffer, std::uint32_t capacity);

  ftperImpl();
  ~ftperImpl();

 private:
  std::mutex lock_;
};

class ftperclient : public WebjobServiceImpl {
 public:
  ftperclient();
  ~ftperclient() override;

  void SetTimeouts(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void SetConnectRetry(std::uint32_t, std::uint32_t) override {}
  void SetBufferSize(std::uint32_t) override {}
  bool Connect(const char* url, const char* user, const char* password,
               const char* agent) override;
  bool Request(const char* path, std::uint32_t method, const char* referrer) override;
  std::string RequestPath() override { return path_; }
  std::uint32_t RawHeaders(char* buffer, std::uint32_t capacity) override;
  std::uint32_t ContentLength() override;
  std::uint32_t Read(void* buffer, std::uint32_t capacity) override;
  void Close() override;
  void ClearPostArgs() override {}
  void AddPostArg(const char*, const char*) override {}
  std::uint32_t QuerySetCookie(char*, std::uint32_t, std::uint32_t) override { return 1024; }

 private:
  std::string path_;
  FtperFile file_;
  std::uint64_t offset_ = 0;
  ftperImpl* opener_;
};
