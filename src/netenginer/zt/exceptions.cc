/*
 * Prints the exception's fixed text as a flushed line on standard output, then throws that
 * exception.
 */
#include "netenginer/zt/exceptions.h"

#include <cstdio>

namespace zt {

namespace {
void WriteLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

void RaiseCanceled() {
  WriteLine("Canceled");
  throw Cancellation();
}

void RaiseInvalidOp() {
  WriteLine("Invalid operation");
  throw InvalidOp();
}

}  // namespace zt
