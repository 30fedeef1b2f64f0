#include "store/download_committer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// The committer under a clock that moves only when the test moves it, so a gathering ends
// exactly when the test says, and what it reported.
class Committer : public testing::Test {
 protected:
  void Make() {
    committer_ = std::make_unique<DownloadCommitter>([this](const DownloadCommitter::File& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      reported_.push_back({f.origin, f.file.error});
    });
  }
  // A written temp file handed over as a download's close hands it.
  std::string Add(int n) {
    DownloadCommitter::File f;
    f.file.path = (dir_.path() / ("picture" + std::to_string(n) + ".jpg")).string();
    f.file.fd = tess::CreateTempFileBeside(f.file.path, 0644, &f.file.temp);
    f.origin = "http://h.test/" + std::to_string(n) + ".jpg";
    EXPECT_EQ(write(f.file.fd, f.origin.data(), f.origin.size()), static_cast<ssize_t>(f.origin.size()));
    const std::string path = f.file.path;
    committer_->Add(std::move(f));
    return path;
  }
  size_t Reported() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_.size();
  }
  // Until the committer waits in a gathering (a wait with a deadline) rather than for files.
  bool Gathering() { return clock_.NextDeadline() != std::numeric_limits<std::uint64_t>::max(); }
  size_t FilesIn() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }

  tess_test::ScopedFakeClock clock_;
  tess_test::TempDir dir_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> reported_;
  std::unique_ptr<DownloadCommitter> committer_;
};

}  // namespace

// Files that wait in a gathering when the committer is destroyed are named and reported before
// it is gone; files whose gathering ended before are named once, and a committer with nothing
// waiting reports nothing.
TEST_F(Committer, DestroyedWithFilesStillWaitingNamesAndReportsEachOnce) {
  struct Case {
    const char* what;
    int gathered;  // named in a gathering that ended before the destruction
    int waiting;   // still gathering at the destruction
  };
  for (const Case& c : {Case{"nothing", 0, 0}, Case{"waiting", 0, 3}, Case{"gathered", 2, 0}, Case{"both", 2, 3}}) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    reported_.clear();
    Make();
    std::vector<std::string> paths;
    for (int i = 0; i < c.gathered; ++i) paths.push_back(Add(i));
    if (c.gathered > 0) {
      ASSERT_TRUE(tess_test::WaitUntil([&] { return Gathering(); }));
      clock_.Advance(DownloadCommitter::kGatherMs);
      ASSERT_TRUE(tess_test::WaitUntil([&] { return Reported() == static_cast<size_t>(c.gathered); }));
    }
    for (int i = 0; i < c.waiting; ++i) paths.push_back(Add(c.gathered + i));
    // The committer gathers on a clock that no longer moves: nothing it holds is named yet.
    if (c.waiting > 0) ASSERT_TRUE(tess_test::WaitUntil([&] { return Gathering(); }));
    EXPECT_EQ(Reported(), static_cast<size_t>(c.gathered));
    committer_.reset();
    ASSERT_EQ(reported_.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(reported_[i].first, "http://h.test/" + std::to_string(i) + ".jpg");
      EXPECT_EQ(reported_[i].second, 0);
      EXPECT_EQ(tess_test::TempDir::Read(paths[i]), reported_[i].first);
    }
    EXPECT_EQ(FilesIn(), paths.size());  // no temp file left
  }
}

// A drain cuts a gathering short: it returns once every file added before it is named, with
// the clock standing still.
TEST_F(Committer, ADrainNamesWhatWaitsWithoutWaitingForTheGathering) {
  Make();
  const std::string a = Add(0), b = Add(1);
  ASSERT_TRUE(tess_test::WaitUntil([&] { return Gathering(); }));
  committer_->Drain();
  EXPECT_EQ(Reported(), 2u);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}
