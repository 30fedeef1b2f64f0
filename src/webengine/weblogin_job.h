#pragma once
// The login job: posts the site module's form data (the extra text) to the login URL, or the
// bare post name when the module gave no form, and counts the login as done when the reply
// sets a cookie; the cookies stay in the HTTP layer for every later request. The login
// URL's scheme and port are honoured, and what the search log, the records and the referrer
// show of it carries no query and no user or password.
//
// Threads: runs on the one-thread login pool; otherwise as every web job.
#include "webengine/webjob_service.h"

class WebLoginJobService : public WebjobService {
 public:
  static constexpr std::size_t kMaxReplyBytes = 1u << 20;

  WebLoginJobService(qorMessager* messenger, const char* url, const char* user,
                     const char* password, std::uint32_t kind, const char* extra,
                     const char* post_name);
  void run() override;

 private:
  void Judge();

  std::string post_name_;
  std::string reply_;
  bool ok_ = false;
};
