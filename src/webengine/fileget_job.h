#pragma once
// The download job: fetches one file and stores it through the download writer under a
// generated name in the current save folder. Three attempts; error pages, redirect pages and
// files outside the task's size limits end it at once; a file is kept only when it is
// complete, large enough and no larger than the maximum. A file that the disk refuses is not
// fetched again.
//
// Threads: as every web job (webjob_service.h); the download writer, the naming and the speed
// meter serialise themselves.
#include "webengine/webjob_service.h"

class FileGetJobService : public WebjobService {
 public:
  FileGetJobService(qorMessager* messenger, const char* url, const char* user,
                    const char* password, std::uint32_t kind, const char* extra);
  void run() override;

 private:
  void Judge(std::uint32_t serial);
  // Ends the job without storing anything: an early stop (ok 1, size 0) or a refusal.
  void Stop(std::uint32_t result);
  // Tells the search log why the disk refused the file (errno `error`).
  void SayWriteFailure(int error);

  std::uint32_t size_ = 0;  // bytes of the last read loop
};
