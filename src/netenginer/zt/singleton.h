#pragma once
// Lazy singleton: the instance is created on first use (under the lock of a function-local
// static) and destroyed by an exit handler.
#include <cstdlib>

namespace zt {

template <class T>
class Singleton {
 public:
  static T* instance() {
    static T* const object = create();
    return object;
  }

 private:
  static T* create() {
    T* object = new T();
    std::atexit([] { delete instance(); });
    return object;
  }
};

}  // namespace zt
