#pragma once
// The download job: fetches one file and stores it through the download writer under a
// generated name in the current save folder. Three attempts; redirect pages and files outside
// the task's size limits end it at once, as does an error page: a body of an error page's
// length (1 to 2 KB) whose first bytes show no picture. A file is kept only when it is
// complete, large enough, no larger than the maximum, and what its first bytes show it to be
// may be stored (download_type.h). A file that the disk refuses is not fetched again. The end
// record of a job that stored nothing says why its last attempt failed (download_failure.h).
//
// Threads: as every web job (webjob_service.h); the download writer, the naming and the speed
// meter serialise themselves.
#include "webengine/webjob_service.h"

class FileGetJobService : public WebjobService {
 public:
  FileGetJobService(qorMessager* messenger, const char* url, const char* user,
                    const char* password, std::uint32_t kind, const char* extra);
  void run() override;

  // The search log's line for a file the disk refused: the reason, then the URL.
  static constexpr char kCannotStore[] = "Cannot store (%s): Data %s";

 private:
  struct Fetch;
  // What became of one response.
  enum class Outcome {
    kStored,        // the file is on its way to the disk
    kStoppedEarly,  // its length (and for an error page's length its first bytes) shows no
                    // file worth reading: ok 1, nothing stored
    kUnstorable,    // no name or no slot for it: ok 0, nothing stored
    kRefused,       // not what a download stores (a page, an encoding that cannot be read)
    kTooBig,        // past the largest download
    kDropped,       // cut short, incomplete or too small: fetched again unless it came near
    kWriteFailed,   // the writer could not put it on disk: fetched again, unless the disk refused it
  };

  // The steps of one response, in order.
  void Judge(std::uint32_t serial);
  void BeginFetch(std::uint32_t serial, Fetch& f);
  // Why the stated length ends the job at once; kNone when it does not. A length that error
  // pages have leaves the judgement to the body's first bytes.
  DownloadFailure StoppedByStatedLength(Fetch& f);
  bool ReadBody(Fetch& f);
  // Decides what the file is once its first bytes tell, then opens its slot under its name;
  // false when it is not to be stored (f.outcome says why).
  bool Place(Fetch& f, bool whole);
  bool Flush(Fetch& f);
  void ReportProgress(Fetch& f);
  Outcome Conclude(Fetch& f);
  void Settle(Outcome outcome, const Fetch& f);
  static DownloadFailure FailureOf(Outcome outcome, const Fetch& f);
  // Tells the search log why the disk refused the file (errno `error`).
  void SayWriteFailure(int error);

  std::uint32_t size_ = 0;  // bytes of the last read loop
  // Why the last attempt stored nothing: unreachable until a response is judged.
  DownloadFailure failure_ = DownloadFailure::kUnreachable;
};
