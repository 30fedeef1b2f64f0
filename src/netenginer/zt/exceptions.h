#pragma once
// The thread layer's exceptions. Their texts are fixed: callers log and compare them.
#include <exception>

namespace zt {

class Exception : public std::exception {
 public:
  explicit Exception(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// A blocking wait or sleep was ended by Thread::interrupt (or cancel).
class Interrupted : public Exception {
 public:
  Interrupted() : Exception("Thread interrupted") {}
};

// The queue or executor was canceled.
class Cancellation : public Exception {
 public:
  Cancellation() : Exception("Canceled") {}
};

// A timed operation ran out of time.
class Timeout : public Exception {
 public:
  Timeout() : Exception("Timeout") {}
};

// The operation is not valid in the object's state or with these arguments.
class InvalidOp : public Exception {
 public:
  InvalidOp() : Exception("Invalid operation") {}
};

// Write the exception's text on a line of the standard output, then throw it; the runtime's
// fixed texts go to the standard output as well as to the catcher.
[[noreturn]] void RaiseCanceled();
[[noreturn]] void RaiseInvalidOp();

}  // namespace zt
