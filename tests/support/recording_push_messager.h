#pragma once
// A listener for the snap centre that records every push (code, argument, object), from any
// thread, and the receiver of the loading-progress signal.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "catalogue/loading_progress.h"
#include "catalogue/push_messager.h"

namespace tess_test {

struct PushRecord {
  int code;
  uintptr_t argument;
  void* object;
  bool operator==(const PushRecord&) const = default;
};

class RecordingPushMessager : public IPushMessager {
 public:
  int push(int code, uintptr_t argument, void* object) override {
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back({code, argument, object});
    return 1;
  }
  std::vector<PushRecord> records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  // How many pushes of `code` (to `object`, when given) were made.
  int Count(int code, const void* object = nullptr) {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const PushRecord& r : records_)
      if (r.code == code && (!object || r.object == object)) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<PushRecord> records_;
};

// Records the percentages of SigLoadingProgress while it lives.
class ProgressReceiver : public sigc::trackable {
 public:
  ProgressReceiver() { SigLoadingProgress.connect(sigc::mem_fun(*this, &ProgressReceiver::OnProgress)); }
  std::vector<int> percents() {
    std::lock_guard<std::mutex> hold(lock_);
    return percents_;
  }

 private:
  void OnProgress(int percent) {
    std::lock_guard<std::mutex> hold(lock_);
    percents_.push_back(percent);
  }
  std::mutex lock_;
  std::vector<int> percents_;
};

}  // namespace tess_test
