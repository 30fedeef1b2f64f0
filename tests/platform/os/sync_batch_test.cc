// Batches of files named by CommitTempFiles from several threads at once, and from a process
// forked from one that has named batches before (as the kill tests' children are): each batch
// names all its files and none waits for threads that are busy elsewhere or gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/atomic_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

std::vector<tess::PendingTempFile> Batch(const std::filesystem::path& folder, const std::string& stem, int files) {
  std::vector<tess::PendingTempFile> batch(static_cast<size_t>(files));
  for (int i = 0; i < files; ++i) {
    tess::PendingTempFile& f = batch[static_cast<size_t>(i)];
    f.path = (folder / (stem + std::to_string(i) + ".jpg")).string();
    f.fd = tess::CreateTempFileBeside(f.path, 0644, &f.temp);
    if (f.fd < 0 || write(f.fd, f.path.data(), f.path.size()) != static_cast<ssize_t>(f.path.size())) f.error = EIO;
  }
  return batch;
}

// True when every file of the batch reports its name and holds its own path as its bytes.
bool AllNamed(const std::vector<tess::PendingTempFile>& batch) {
  for (const tess::PendingTempFile& f : batch)
    if (f.error != 0 || tess_test::TempDir::Read(f.path) != f.path) return false;
  return true;
}

}  // namespace

TEST(SyncBatch, BatchesFromSeveralThreadsAtOnceNameEveryFile) {
  tess_test::TempDir dir;
  std::vector<std::vector<tess::PendingTempFile>> batches;
  for (int t = 0; t < 4; ++t) batches.push_back(Batch(dir.path(), "t" + std::to_string(t) + "-", 24));
  std::vector<std::thread> threads;
  for (auto& batch : batches) threads.emplace_back([&batch] { EXPECT_TRUE(tess::CommitTempFiles(&batch)); });
  for (std::thread& t : threads) t.join();
  for (const auto& batch : batches) EXPECT_TRUE(AllNamed(batch));
}

TEST(SyncBatch, AProcessForkedAfterBatchesNamesItsOwnAlone) {
  tess_test::TempDir dir;
  for (int round = 0; round < 2; ++round) {
    auto batch = Batch(dir.path(), "parent" + std::to_string(round) + "-", 16);
    ASSERT_TRUE(tess::CommitTempFiles(&batch));
    ASSERT_TRUE(AllNamed(batch));
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto batch = Batch(dir.path(), "child-", 16);
    _exit(tess::CommitTempFiles(&batch) && AllNamed(batch) ? 0 : 1);
  }
  int status = -1;
  const bool ended = tess_test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the forked child's batch never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
