#pragma once
// Mutexes of the thread layer: non-recursive, usable with std::lock_guard / std::unique_lock
// and with zt::Guard. Mutex and FastMutex behave the same here; both names are kept because
// callers choose between them.
#include <mutex>

namespace zt {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void acquire() { m_.lock(); }
  void release() { m_.unlock(); }
  bool tryAcquire() { return m_.try_lock(); }

  // BasicLockable, so that the standard guards work.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

class FastMutex : public Mutex {};

template <class Lockable>
using Guard = std::lock_guard<Lockable>;

}  // namespace zt
