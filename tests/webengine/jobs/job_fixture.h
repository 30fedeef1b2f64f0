#pragma once
// What the job tests share: the skipping clock (retry waits cost nothing), the network mode
// and the cut flag put back after each test, and a job run on a thread of the thread layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netenginer/zt/thread.h"
#include "support/recording_messenger.h"
#include "support/skipping_clock.h"
#include "webengine/download_limits.h"
#include "webengine/transport/transport.h"
#include "webengine/webjob_service.h"

namespace tess_test {

class JobTest : public ::testing::Test {
 protected:
  // Runs the job to its end on a thread of the thread layer, as a pool would.
  static void RunOnThread(std::shared_ptr<WebjobService> job) {
    zt::Thread thread(job);
    thread.wait();
  }

  static int Count(const std::vector<std::string>& texts, const std::string& prefix) {
    int n = 0;
    for (const std::string& t : texts) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  ScopedSkippingClock clock_;
  RecordingMessenger messenger_;
};

}  // namespace tess_test
