// A debug-output plug-in for the logging tests: it keeps every call in memory, and the test
// reads them back through the extra entries below (found with dlsym on the loaded plug-in).
#include <mutex>
#include <string>
#include <vector>

#ifndef INIT_RESULT
#define INIT_RESULT 0
#endif

namespace {
struct Call {
  int a, b, c, d;
  std::string text;
};
std::mutex g_mutex;
std::vector<Call> g_calls;
int g_init_a = 0, g_init_b = 0;
}  // namespace

extern "C" {

int initdbg(int a, int b) {
  g_init_a = a;
  g_init_b = b;
  return INIT_RESULT;
}

int dbg(int a, int b, int c, int d, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back({a, b, c, d, text});
  return 1000 + static_cast<int>(g_calls.size());
}

void exitdbg() {}

// Test entries.
int recording_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_calls.size());
}

// Copies call i; false when there is none.
bool recording_call(int i, int* args, std::string* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (i < 0 || i >= static_cast<int>(g_calls.size())) return false;
  const Call& c = g_calls[static_cast<std::size_t>(i)];
  args[0] = c.a;
  args[1] = c.b;
  args[2] = c.c;
  args[3] = c.d;
  *text = c.text;
  return true;
}

void recording_init_args(int* a, int* b) {
  *a = g_init_a;
  *b = g_init_b;
}
}
