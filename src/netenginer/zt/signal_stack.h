#pragma once
// A stack of the calling thread's own for signal handlers, so that the crash report is still
// written when the thread's stack has overflowed. Installed for the object's lifetime; the stack
// the thread had before (a sanitizer's, say) comes back when it ends. Every thread that runs our
// code keeps one for its whole run; the object belongs to that thread.
#include <signal.h>

#include <cstddef>
#include <memory>

namespace zt {

class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  static constexpr size_t kSize = 64 * 1024;

 private:
  std::unique_ptr<char[]> memory_;
  stack_t previous_{};
  bool installed_ = false;
};

}  // namespace zt
