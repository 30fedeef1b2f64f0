// Kills a process while it stores downloads, at moments spread over its work, and reads what
// it left as the next start would: no file may lie under its name outside both the download
// history and the committer's journal, and no history record may stand without its file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "store/mem_file.h"
#include "store/mem_filler.h"
#include "store/naming_journal.h"
#include "store/save_name.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Appends the URL of each download that took its name to the history file, as the engine's
// loop records it.
class HistorySink : public qorMessager {
 public:
  explicit HistorySink(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override {
    if (code != _DOWNLOAD_KEPT || p2 != 0) return 0;
    const std::string line = std::string(reinterpret_cast<const char*>(p1)) + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    return 0;
  }
  int sendmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int postmessage(uint32_t, MsgParam, MsgParam) override { return 0; }

 private:
  int fd_;
};

// The child: stores downloads whose bytes are their URL until it is killed.
[[noreturn]] void StoreUntilKilled(const std::string& folder, const std::string& history, const std::string& journal) {
  HistorySink sink(history);
  auto filler = std::make_shared<qorMemFiller>(std::make_shared<qorMemFile>());
  filler->setSink(&sink);
  if (!filler->capacity(folder.c_str(), 50, true) || !filler->startJournal(journal)) _exit(2);
  for (int i = 0;; ++i) {
    const std::string url = "http://h.test/" + std::to_string(i) + ".jpg";
    std::string name, sub;
    if (!MakeSaveName(url.c_str(), name, sub)) _exit(2);
    const std::string path = sub + "/" + name;
    const int slot = filler->openDownload(path.c_str(), url.c_str());
    if (slot < 0 || filler->write(url.data(), static_cast<uint32_t>(url.size()), slot) != static_cast<int>(url.size()))
      _exit(2);
    filler->close(slot);
  }
}

// Named downloads: URL (their bytes) -> path.
std::map<std::string, std::string> NamedFiles(const fs::path& folder) {
  std::map<std::string, std::string> named;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.rfind(".tess-", 0) != 0)
      named[tess_test::TempDir::Read(it->path())] = it->path().string();
  }
  return named;
}

}  // namespace

TEST(DownloadKill, AKillLeavesNoNamedFileOutsideTheHistoryAndItsJournal) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    tess_test::TempDir dir;
    const fs::path folder = dir.path() / "downloads";
    const std::string history = (dir.path() / "history").string(), journal = (dir.path() / "journal").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) StoreUntilKilled(folder.string(), history, journal);
    // Each round kills a little later into the work.
    const size_t before_kill = 1 + static_cast<size_t>(round) * 6;
    EXPECT_TRUE(tess_test::WaitUntil([&] { return NamedFiles(folder).size() >= before_kill; }));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    const std::map<std::string, std::string> named = NamedFiles(folder);
    std::set<std::string> recorded;
    std::istringstream lines(tess_test::TempDir::Read(history));
    for (std::string url; std::getline(lines, url);) recorded.insert(url);
    std::set<std::pair<std::string, std::string>> journaled;
    for (const NamingRecord& r : ReadNamingJournal(journal)) journaled.insert({r.path, r.origin});
    for (const auto& [url, path] : named)
      EXPECT_TRUE(recorded.count(url) || journaled.count({path, url})) << path << " named outside both";
    for (const std::string& url : recorded) EXPECT_TRUE(named.count(url)) << url << " recorded without its file";
  }
}
