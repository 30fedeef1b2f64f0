#include "netenginer/zt/signal_stack.h"

namespace zt {

SignalStack::SignalStack() : memory_(std::make_unique<char[]>(kSize)) {
  stack_t ss{};
  ss.ss_sp = memory_.get();
  ss.ss_size = kSize;
  installed_ = sigaltstack(&ss, &previous_) == 0;
}

SignalStack::~SignalStack() {
  if (!installed_) return;
  if (previous_.ss_flags & SS_DISABLE) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  } else {
    sigaltstack(&previous_, nullptr);
  }
}

}  // namespace zt
