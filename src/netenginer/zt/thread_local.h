#pragma once
// A value per thread and per object: each thread sees its own T, default-constructed on its
// first get(); the values of a thread are destroyed when that thread ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace zt {

namespace detail {
std::uint64_t NextThreadLocalKey();
std::unordered_map<std::uint64_t, std::shared_ptr<void>>& ThreadLocalSlots();
}  // namespace detail

template <class T>
class ThreadLocal {
 public:
  ThreadLocal() : key_(detail::NextThreadLocalKey()) {}
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  T& get() {
    auto& slot = detail::ThreadLocalSlots()[key_];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  void set(T value) { get() = std::move(value); }

 private:
  const std::uint64_t key_;  // never reused, so a new object never sees an old value
};

}  // namespace zt
