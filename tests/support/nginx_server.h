#pragma once
// A real nginx on 127.0.0.1 serving a folder of the test, over plain HTTP and over TLS with a
// certificate made for 127.0.0.1 and "localhost" by openssl when the server starts. Its
// config, logs, pid file and temp folders live in a temp folder of its own; it stops when the
// object goes. `extra` is put inside both server blocks (locations of the test's own).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tess_test {

class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& root, const std::string& extra = "",
                       int workers = 1);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  std::string Url(const std::string& path) const;
  std::string TlsUrl(const std::string& path) const;
  // The certificate to trust (PEM), for the client's certificate bundle.
  std::string certificate() const { return (prefix_.path() / "cert.pem").string(); }

 private:
  bool StartOnce(const std::filesystem::path& root, const std::string& extra, int workers);
  void Stop();

  TempDir prefix_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
};

// Runs a program (no shell) and waits; its exit status, -1 when it could not run.
int RunCommand(const std::vector<std::string>& argv);

}  // namespace tess_test
