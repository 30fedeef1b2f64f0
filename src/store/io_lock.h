#pragma once
// The one process-wide I/O lock that every operation of the store writers holds. Lock order:
// the I/O lock, then the file store's lock, then the locks of the messenger that receives the
// stored-file notices. Writer notifications run inside a writer operation and never take it.
#include <mutex>

// Marker base of the two store writers.
class qorIOLock {
 public:
  static std::mutex& lock();

 protected:
  qorIOLock() = default;
  ~qorIOLock() = default;
};
