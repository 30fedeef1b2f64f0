/*
 * Starts a real nginx for a test and stops it again. The constructor makes a self-signed
 * certificate through RunCommand, then calls StartOnce up to five times; each attempt picks two
 * loopback ports, writes nginx.conf into the object's temp folder, spawns nginx and polls until
 * both ports accept or the child has exited. pid_ is the shared state: it names a live child while
 * it is not -1, and Stop, also run by the destructor, kills and reaps that child once.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/scripted_http_server.h"

extern char** environ;

namespace tess_test {

namespace {

// With an `output` file the child writes there, not to the test's own output: a server that
// outlives a test process dying without stopping it (a sanitizer halts it) must not hold the
// pipe CTest reads, or CTest waits on it until its time-out.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (!output.empty()) {
    // These actions run in the child in this order: stdin from /dev/null, stdout opened on
    // `output`, then stderr copied from that stdout, so both streams land in one file. O_APPEND
    // keeps every start attempt's output in the same log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = -1;
  // posix_spawnp looks args[0] up on PATH and returns an error number instead of setting errno;
  // any failure becomes -1 below.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

bool Accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string ServerBlock(const std::string& listen, const std::filesystem::path& root,
                        const std::string& tls, const std::string& extra) {
  return "  server {\n    listen " + listen + ";\n    root " + root.string() + ";\n" + tls +
         extra + "\n  }\n";
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

NginxServer::NginxServer(const std::filesystem::path& root, const std::string& extra,
                         int workers) {
  std::string dir = prefix_.str();
  if (RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                  dir + "/key.pem", "-out", dir + "/cert.pem"}) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  // Ports are picked free and may be taken before nginx binds them; then try new ones.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (StartOnce(root, extra, workers)) return;
  throw std::runtime_error("nginx did not start; see " + dir + "/error.log");
}

bool NginxServer::StartOnce(const std::filesystem::path& root, const std::string& extra,
                            int workers) {
  std::filesystem::path p = prefix_.path();
  std::filesystem::create_directories(p / "tmp");
  port_ = FreeLoopbackPort();
  tls_port_ = FreeLoopbackPort();
  std::string user;
  if (::geteuid() == 0) user = "user root;\n";  // workers must read the test's 0700 folders
  std::string tls = "    ssl_certificate " + certificate() + ";\n    ssl_certificate_key " +
                    (p / "key.pem").string() + ";\n";
  std::string conf = user + "worker_processes " + std::to_string(workers) +
                     ";\npid " + (p / "nginx.pid").string() + ";\nerror_log " +
                     (p / "error.log").string() +
                     " warn;\nevents { worker_connections 4096; }\nhttp {\n"
                     "  access_log off;\n  sendfile on;\n  keepalive_timeout 30;\n"
                     "  default_type application/octet-stream;\n"
                     "  types { text/html html; image/jpeg jpg; image/png png; }\n";
  // Each of the five temp paths goes under the prefix's tmp folder, so nginx writes nothing
  // outside its own temp folder.
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + t + "_temp_path " + (p / "tmp" / t).string() + ";\n";
  conf += ServerBlock("127.0.0.1:" + std::to_string(port_), root, "", extra);
  conf += ServerBlock("127.0.0.1:" + std::to_string(tls_port_) + " ssl", root, tls, extra);
  conf += "}\n";
  std::ofstream(p / "nginx.conf") << conf;
  // "daemon off;" keeps nginx in the foreground, so pid_ is the master process that waitpid and
  // kill reach.
  pid_ = Spawn({"nginx", "-p", p.string(), "-c", (p / "nginx.conf").string(), "-e",
                (p / "error.log").string(), "-g", "daemon off;"},
                (p / "error.log").string());
  if (pid_ < 0) throw std::runtime_error("nginx could not be started");
  // Readiness: nginx answers on both ports, or it has exited (a port was taken).
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    // The child has exited and is reaped here; pid_ becomes -1 so Stop never signals that number.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port_) && Accepts(tls_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running but not answering in time: it is stopped before the caller's next attempt.
  Stop();
  return false;
}

void NginxServer::Stop() {
  // Returns at once when no child runs, so a second call, or one after a failed start, does
  // nothing.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The body runs before members are destroyed, so nginx has exited before prefix_ and its folder
// go.
NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::TlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
}

}  // namespace tess_test
