#include "netenginer/zt/condition.h"

#include "netenginer/zt/wait.h"

namespace zt {

namespace {
// The caller already holds the mutex; the wait borrows it and hands it back held.
class Borrowed {
 public:
  explicit Borrowed(std::mutex& m) : lock_(m, std::adopt_lock) {}
  ~Borrowed() { lock_.release(); }
  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};
}  // namespace

void Condition::wait() {
  Borrowed lock(mutex_.native());
  const std::uint64_t seen = generation_;
  zt::Wait(cv_, lock.get(), [&] { return generation_ != seen; });
}

bool Condition::wait(std::uint64_t timeout_ms) {
  Borrowed lock(mutex_.native());
  const std::uint64_t seen = generation_;
  return zt::WaitFor(cv_, lock.get(), timeout_ms, [&] { return generation_ != seen; });
}

void Condition::signal() {
  ++generation_;
  cv_.notify_one();
}

void Condition::broadcast() {
  ++generation_;
  cv_.notify_all();
}

}  // namespace zt
