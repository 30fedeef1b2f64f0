#pragma once
// A report entry for web jobs that keeps a deep copy of every report, in order, from any
// thread: text lines, begin and end records (with copies of the texts they point to),
// progress records and abort requests; any other code (a stored-file notice) keeps p1's text
// and p2.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netenginer/types.h"
#include "webengine/engine_codes.h"
#include "webengine/webjob_records.h"

namespace tess_test {

struct JobReport {
  std::uint32_t code = 0;
  MsgParam p2 = 0;
  std::string text;  // text lines and stored-file paths
  JobResultRecord record;
  std::string headers, data, whole_url, content_type;
  JobStatusRecord status;
  AddServiceRequest abort;
  std::vector<std::uint8_t> abort_options;
};

class RecordingMessenger : public qorMessager {
 public:
  int handlemessage(std::uint32_t code, MsgParam p1, MsgParam p2) override {
    JobReport r;
    r.code = code;
    r.p2 = p2;
    switch (code) {
      case _SEARCHING_BEG: case _SEARCHING_END: case _DOWNLOAD_BEG: case _DOWNLOAD_END:
      case _LOGINING_BEG: case _LOGINING_END: {
        r.record = *reinterpret_cast<const JobResultRecord*>(p1);
        if (r.record.headers) r.headers = r.record.headers;
        if (r.record.data) r.data.assign(r.record.data, r.record.size);
        if (r.record.whole_url) r.whole_url = r.record.whole_url;
        if (r.record.content_type) r.content_type = r.record.content_type;
        r.record.headers = r.record.data = r.record.whole_url = r.record.content_type = nullptr;
        break;
      }
      case _WEBJOB_STATUS: case _WEBJOB_STATUS_PAGE:
        std::memcpy(&r.status, reinterpret_cast<const void*>(p1),
                    p2 ? kJobStatusShortBytes : sizeof(JobStatusRecord));
        break;
      case _WEBJOB_ABORT: case _WEBJOB_ABORT_PAGE: case _WEBJOB_ABORT_LOGIN: {
        const auto* a = reinterpret_cast<const AddServiceRequest*>(p1);
        r.abort = *a;
        if (a->options) r.abort_options.assign(a->options, a->options + kJobOptionBytes);
        r.abort.options = nullptr;
        break;
      }
      default:
        r.text = reinterpret_cast<const char*>(p1);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(r);
    }
    if (on_report) on_report(r);
    return 1;
  }
  int sendmessage(std::uint32_t code, MsgParam p1, MsgParam p2) override {
    return handlemessage(code, p1, p2);
  }
  int postmessage(std::uint32_t code, MsgParam p1, MsgParam p2) override {
    return handlemessage(code, p1, p2);
  }

  // Called on the reporting thread after each report is kept; set before the jobs run.
  std::function<void(const JobReport&)> on_report;

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }
  std::vector<JobReport> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // The text lines, in order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const JobReport& r : reports())
      if (r.code == _SEARCHING_TEXT || r.code == _DOWNLOAD_TEXT || r.code == _LOGINING_TEXT)
        out.push_back(r.text);
    return out;
  }
  std::vector<JobReport> of(std::uint32_t code) {
    std::vector<JobReport> out;
    for (const JobReport& r : reports())
      if (r.code == code) out.push_back(r);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<JobReport> reports_;
};

}  // namespace tess_test
