#pragma once
// A thread-affinity check for functions that only one thread may call: the owner binds it to
// the thread that is to call them (or the first check binds it), and every later check from
// another thread stops the program with the function's name. The checks cost a load and a
// compare; they are compiled in wherever assertions are (no NDEBUG), as in the test builds.
//
// Any thread may check; Bind and Unbind belong to the owner, at the moments the owning thread
// starts and ends (a loop thread that ends and is started again binds anew).
#include <atomic>
#include <thread>

namespace zt {

class ThreadAffinity {
 public:
  // Binds to the calling thread, replacing any earlier binding.
  void Bind() { owner_.store(std::this_thread::get_id(), std::memory_order_release); }
  // The next check binds again.
  void Unbind() { owner_.store(std::thread::id(), std::memory_order_release); }

  // Whether the calling thread is the bound one; binds it when nothing is bound yet.
  bool OnBoundThread();
  // Whether the calling thread is the bound one; false when nothing is bound.
  bool IsBoundThread() const {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }

 private:
  std::atomic<std::thread::id> owner_{};
};

// Stops the program, naming the function and the contract it broke: a stated contract that
// does not hold is a fault of the caller, and going on would hide it.
[[noreturn]] void ContractBroken(const char* function, const char* contract);

}  // namespace zt

#ifdef NDEBUG
#define ZT_CHECK_ON_THREAD(affinity) ((void)0)
#define ZT_CHECK_OFF_THREAD(affinity) ((void)0)
#else
// The calling thread is the bound one (binding it when none is).
#define ZT_CHECK_ON_THREAD(affinity) \
  ((affinity).OnBoundThread() ? (void)0 \
                              : ::zt::ContractBroken(__func__, "called off its thread"))
// The calling thread is not the bound one: a wait for that thread from itself never ends.
#define ZT_CHECK_OFF_THREAD(affinity) \
  (!(affinity).IsBoundThread() ? (void)0 \
                               : ::zt::ContractBroken(__func__, "called on its own thread"))
#endif
