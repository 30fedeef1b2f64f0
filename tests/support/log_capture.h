#pragma once
// Collects the engine log lines (enabled at level 2) while it lives; lines may come from any
// thread. Restores the printer's sink and switches engine logging off when it goes.
#include <mutex>
#include <string>
#include <vector>

#include "netenginer/net_log.h"

namespace tess_test {

class LogCapture : public IPrinter {
 public:
  explicit LogCapture(int level = 2) {
    NetLog_Enable(1);
    NetLog_SetLevel(level);
    qorNetPrinter::instance()->setSink(this);
  }
  ~LogCapture() override {
    qorNetPrinter::instance()->setSink(nullptr);
    NetLog_Enable(0);
  }
  void print(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }
  void show(const char*) override {}

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tess_test
