#include "netenginer/zt/signal_stack.h"

namespace zt {

// Left unfilled: the stack's pages are touched only when a handler runs on it, so a thread that
// never takes a signal never maps them.
SignalStack::SignalStack() : memory_(std::make_unique_for_overwrite<char[]>(kSize)) {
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
