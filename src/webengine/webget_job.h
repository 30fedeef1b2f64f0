#pragma once
// The page job: reads one page into a buffer of its own; the end report carries the text to
// the search loop. Eight attempts for an empty, cut or failed transfer; a whole page is read
// once, however short. A page is never held beyond kMaxPageBytes, whatever the task's largest
// download may be.
//
// Threads: as every web job (webjob_service.h).
#include "webengine/webjob_service.h"

class WebGetJobService : public WebjobService {
 public:
  static constexpr std::uint32_t kMaxPageBytes = 8u << 20;

  WebGetJobService(qorMessager* messenger, const char* url, const char* user,
                   const char* password, std::uint32_t kind, const char* extra);
  void run() override;

  std::uint32_t capacity() const { return capacity_; }

 private:
  void Judge(std::uint32_t serial, JobStatusRecord& status, FetchProgress& progress);
  // Makes room for `more` bytes beyond the received ones; false when the page would pass
  // its limit.
  bool Grow(std::uint32_t more, std::uint64_t limit);
  // A UTF-16 page becomes the UTF-8 text the loop hands to the parser and the site module.
  void TakeUtf16Page();

  std::uint32_t received_ = 0;
  std::uint32_t capacity_ = 0;
  std::string response_url_;  // where a redirect led the last response read; empty: nowhere
  std::string content_type_;  // the Content-Type of the last response read
};
