// The committer's report runs on the committer's own thread: a wait for the committer from
// there would wait for itself, so the call stops the program, naming itself, instead of hanging.
#include "store/download_committer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(DownloadCommitterContract, ADrainFromItsOwnReportStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tess_test::TempDir dir;
  EXPECT_DEATH(
      {
        DownloadCommitter* self = nullptr;
        DownloadCommitter committer([&self](const DownloadCommitter::File&) { self->Drain(); });
        self = &committer;
        DownloadCommitter::File f;
        f.file.path = (dir.path() / "picture.jpg").string();
        f.file.fd = tess::CreateTempFileBeside(f.file.path, 0644, &f.file.temp);
        committer.Add(std::move(f));
        committer.Drain();
      },
      "contract broken: Drain called on its own thread");
}

}  // namespace
