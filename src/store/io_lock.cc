#include "store/io_lock.h"

std::mutex& qorIOLock::lock() {
  static std::mutex* const io = new std::mutex;  // used by writer threads until exit
  return *io;
}
