// The search loop's scheduling: the job factory with its pools and priorities, the start of a
// search, the filtering of found URLs through the stores, and the handlers of ended jobs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "netenginer/net_log.h"
#include "netenginer/zt/exceptions.h"
#include "webengine/batch_generator.h"
#include "webengine/download_limits.h"
#include "webengine/fileget_job.h"
#include "webengine/page_parser_binding.h"
#include "webengine/plugin_lists.h"
#include "webengine/webget_job.h"
#include "webengine/weblogin_job.h"
#include "webengine/weblooperserver.h"

namespace {

constexpr char kStartBanner[] = "======|| 开始搜索 ||======";
constexpr char kLoggedOut[] = "提示: 用户可能处于未登录状态";
constexpr char kRelogging[] = "提示: 正在尝试重新登录";
constexpr char kLoginFailed[] = "提示: 登录失败, 不登录继续搜索";
constexpr char kLongUrl[] = "Refused Long URL : ";
constexpr uint32_t kFoundDownload = _JOB_DOWNLOAD + kJobSubKindEngine;

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

bool Succeeded(const JobResultRecord& r) { return r.ok != 0 && r.size != 0; }

// The store a URL of this kind is checked in: the deferred twin while it holds the history.
UrlStore* CheckStore(UrlStoreSet* s, bool download) {
  UrlStore* deferred = download ? &s->deferred_datacache : &s->deferred_hrefcache;
  if (UrlStore_HasIndex(deferred)) return deferred;
  return download ? &s->datacache : &s->hrefcache;
}

}  // namespace

bool weblooperserver::UrlFetchable(const std::string& url) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  if (JobUrlAcceptable(url)) return true;
  if (url.empty()) return false;
  NETLOG(1, "[Refused] " << url);
  const std::string line = kLongUrl + url;
  PostText(_SEARCHING_TEXT, line.c_str(), kReportTextBytes, 0);
  return false;
}

std::shared_ptr<zt::Runnable> weblooperserver::MakeJob(const AddServiceRequest& r) const {
  qorMessager* sink = const_cast<weblooperserver*>(this);
  const char* user = user_.c_str();
  const char* password = password_.c_str();
  std::shared_ptr<WebjobService> job;
  switch (JobKindOf(r.kind)) {
    case _JOB_DOWNLOAD:
      job = std::make_shared<FileGetJobService>(sink, r.url.c_str(), user, password, r.kind,
                                                OrNull(r.extra));
      break;
    case _JOB_LOGIN:
      job = std::make_shared<WebLoginJobService>(sink, r.url.c_str(), user, password, r.kind,
                                                 OrNull(r.extra), kNoLogin);
      break;
    default:
      job = std::make_shared<WebGetJobService>(sink, r.url.c_str(), user, password, r.kind,
                                               nullptr);
      break;
  }
  if (r.options) job->SetOptions(r.options);
  return job;
}

void weblooperserver::addService(const AddServiceRequest& r) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  if (!Running()) return;
  const JobPool pool = JobPoolOf(r.kind);
  if (pool == JobPool::none || !UrlFetchable(r.url)) return;
  const bool visited = JobKindOf(r.kind) == _JOB_INDEXPAGE || JobKindOf(r.kind) == _JOB_CONTENTPAGE
                           ? IsKnownPage(&stores_, r.url.c_str())
                           : false;
  const int priority = JobPriorityOf(r.kind, visited);
  try {
    if (pool == JobPool::login) {
      login_pool_->execute(MakeJob(r), priority);
      _updateservice(true);
      counters_.logins_queued++;
      return;
    }
    search_pool_->execute(MakeJob(r), priority);
  } catch (const zt::Cancellation&) {
    return;
  }
  if (JobKindOf(r.kind) == _JOB_DOWNLOAD)
    counters_.downloads_queued++;
  else
    counters_.pages_queued++;
}

void weblooperserver::StartSearch() {
  ZT_CHECK_ON_THREAD(loop_thread_);
  PostBanner(_SEARCHING_TEXT, kStartBanner, kLoopBannerBytes);
  const TessSiteOps* ops = cert_.ops();
  if (ops == nullptr) return;
  PluginStrList login;
  uint32_t word = 0;
  if (ops->login_request(user_.c_str(), password_.c_str(), login.view(), &word) == 1 &&
      login.items().size() >= 2)
    addService({login.items()[0], login.items()[1], _JOB_LOGIN + kJobSubKindEngine, nullptr});

  const bool batch = job_type_ == JOBTYPE_BATCH;
  const std::string start = StartAddress();
  uint32_t limits[2] = {min_size_, max_size_};
  ops->start_url(this, batch ? nullptr : start.c_str(), 1, &payload_, limits);
  // A channel's module may set the sizes and the length of the site's "gone" page.
  if (job_type_ == JOBTYPE_WEBCHANNEL) {
    DownloadLimits l = GetDownloadLimits();
    l.min_size = static_cast<int32_t>(limits[0]);
    l.max_size = static_cast<int32_t>(limits[1]);
    l.magic_length = payload_.rule.magic_length;
    SetDownloadLimits(l);
  }
  if (job_type_ != JOBTYPE_WEBENTRY && job_type_ != JOBTYPE_WEBCHANNEL) return;
  // The start page is one of the search's pages: a link to it, from itself or any other page,
  // is known and not fetched again.
  UrlStore_LoadHost(CheckStore(&stores_, false), start.c_str());
  UrlStore_Insert(&stores_.search, start.c_str());
  addService({start, "", _JOB_STARTPAGE + kJobSubKindEngine, nullptr});
}

void weblooperserver::InsertUrls(const std::vector<std::string>& urls, const char* parent,
                                 uint32_t kind, const uint8_t* options, size_t most) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  const bool download = JobKindOf(kind) == _JOB_DOWNLOAD;
  UrlStore* check = CheckStore(&stores_, download);
  UrlStore* insert = download ? &stores_.datacache : &stores_.search;
  for (const std::string& url : urls) {
    if (most-- == 0) break;
    NETLOG(3, "[Insert " << std::hex << kind << std::dec << "] " << url);
    if (!UrlFetchable(url)) continue;
    UrlStore_LoadHost(check, url.c_str());
    if (UrlStore_Insert(insert, url.c_str())) {
      addService({url, parent ? parent : "", kind, options});
    } else {
      NETLOG(3, "Insert Fail");
      counters_.refused++;
    }
  }
}

int weblooperserver::_CB_Batch_GetURL(void* context, const char* url) {
  auto* loop = static_cast<weblooperserver*>(context);
  if (loop == nullptr || url == nullptr) return 0;
  NETLOG(5, "_CB_Batch_GetURL : " << url);
  if (!loop->UrlFetchable(url)) return 0;
  UrlStore_LoadHost(CheckStore(&loop->stores_, true), url);
  if (!UrlStore_Insert(&loop->stores_.datacache, url)) {
    loop->counters_.refused++;
    return 0;
  }
  loop->addService({url, "", kFoundDownload, loop->payload_.bytes + kRuleOptionsOffset});
  return 1;
}

void weblooperserver::ExpandRule(UrlRule* rule) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  if (!Running() || rule == nullptr) return;
  walking_rule_ = rule;
  rule_owed_++;
  WalkRule();
}

// Each address asked for is owed until the walk queues one or runs out; a walk that met its
// bound of known addresses goes on in the next step, still owing what it owed.
void weblooperserver::WalkRule() {
  while (rule_owed_ > 0) {
    const int walked = ExpandBatch(walking_rule_, this, _CB_Batch_GetURL, 0);
    if (walked == kBatchGoOn) {
      PostRuleStep();
      return;
    }
    if (walked != 0) break;
    rule_owed_--;
  }
  rule_owed_ = 0;
  walking_rule_ = nullptr;
}

void weblooperserver::PostRuleStep() {
  if (!rule_step_queued_) rule_step_queued_ = TryPostOwn(_ExpandRuleOnLoop);
}

bool weblooperserver::TryPostOwn(uint32_t code) {
  try {
    return queue_->tryAdd(WEBMsg(code, nullptr, 0, 0));
  } catch (const zt::Cancellation&) {
    return false;
  }
}

size_t weblooperserver::ParsePage(const JobResultRecord& r) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  PluginStrList lists[3], downloads;
  uint32_t kinds[3] = {0, 0, 0};
  CallEngineHook(0, reinterpret_cast<std::uintptr_t>(&r), 0);
  const char* url = RecordUrl(r);
  ParserPageScope typed(r.data, r.content_type);
  cert_.ops()->parse_page(url, r.data, r.kind, site_index_, lists[0].view(), &kinds[0],
                          lists[1].view(), &kinds[1], lists[2].view(), &kinds[2],
                          downloads.view(), picture_filter_,
                          reinterpret_cast<TessSearchCounters*>(&counters_));
  NETLOG(3, "[BegAdd--<] " << url);
  // Every link is taken up to the most one page may queue; what lies beyond is named.
  size_t room = kMostLinksPerPage;
  size_t found = 0;
  auto insert = [&](const std::vector<std::string>& urls, uint32_t kind) {
    InsertUrls(urls, url, kind, nullptr, room);
    room -= std::min(room, urls.size());
    found += urls.size();
  };
  insert(downloads.items(), kFoundDownload);
  for (int i = 2; i >= 0; --i) insert(lists[i].items(), kinds[i]);
  NETLOG(3, "[-->] EndAdd" << url);
  if (found > kMostLinksPerPage) {
    const std::string line = "Links not taken: " + std::to_string(found - kMostLinksPerPage) + " of " +
                             std::to_string(found) + ", a page gives at most " +
                             std::to_string(kMostLinksPerPage) + ": " + url;
    PostText(_SEARCHING_TEXT, line.c_str(), kReportTextBytes, 0);
  }
  if (JobKindOf(r.kind) != _JOB_STARTPAGE) LogPageUrl(&stores_, url);
  return found;
}

// Asks the module about an ended job; its 0 drops the queued search jobs.
int weblooperserver::JobStatus(const JobResultRecord& r) {
  TessJobStatus status{};
  status.ok = Succeeded(r) ? 1 : 0;
  status.payload = &payload_;
  status.options = const_cast<uint8_t*>(r.options);
  int answer = cert_.ops()->job_status(this, 2, &status);
  if (answer == 0) ClearSearchQueue();
  return answer;
}

// Dropped jobs never begin, so the queued counts start again from nothing. The clear lifts the
// pool's pause, which a login to come or the user's suspend still wants.
void weblooperserver::ClearSearchQueue() {
  search_pool_->clear_async();
  if (state_ == SERVICE_SUSPENDED || LoginPending()) search_pool_->pause_async();
  counters_.pages_queued = 0;
  counters_.downloads_queued = 0;
}

std::string weblooperserver::TakeAskedPage(const JobResultRecord& r) {
  auto it = asked_pages_.find(r.serial);
  if (it == asked_pages_.end()) return RecordUrl(r);
  std::string asked = std::move(it->second);
  asked_pages_.erase(it);
  return asked;
}

void weblooperserver::RecordRedirect(const JobResultRecord& r, const std::string& asked) {
  const char* target = RecordUrl(r);
  if (asked == target) return;
  UrlStore_LoadHost(CheckStore(&stores_, false), target);
  UrlStore_Insert(&stores_.search, target);
  if (JobKindOf(r.kind) != _JOB_STARTPAGE) LogPageUrl(&stores_, asked.c_str());
}

void weblooperserver::OnSearchingEnd(const JobResultRecord* r) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  NETLOG(4, "weblooperserver: _SEARCHING_END = ");
  if (r == nullptr) return;
  const std::string asked = TakeAskedPage(*r);
  PostEndRecord(_SEARCHING_END, *r);
  const bool live = Running() && cert_.ops() != nullptr;
  if (live) JobStatus(*r);
  if (counters_.pages_running) counters_.pages_running--;
  if (!Succeeded(*r) || r->data == nullptr) {
    counters_.pages_failed++;
    return;
  }
  counters_.pages_fetched++;
  if (!live) return;
  RecordRedirect(*r, asked);
  size_t found = 0;
  try {
    found = ParsePage(*r);
  } catch (const std::exception& e) {
    NETLOG(1, "OnSearchingEnd Error = " << e.what() << "More information\n"
                                        << "OnSearchingEnd : " << RecordUrl(*r) << " Magic=" << std::hex
                                        << r->kind << std::dec << " Size=" << r->size);
    return;
  }
  if (found == 0) {
    NETLOG(1, "OnSearchingEnd : get null validate URL, maybe no-login");
    Relogin(*r, asked);
  }
}

void weblooperserver::OnDownloadEnd(const JobResultRecord* r) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  NETLOG(3, "weblooperserver: _DOWNLOAD_END = ");
  if (r == nullptr) return;
  const bool live = Running() && cert_.ops() != nullptr;
  if (live) JobStatus(*r);
  if (counters_.downloads_running) counters_.downloads_running--;
  if (Succeeded(*r) && unkept_owed_ > 0) {
    unkept_owed_--;  // its file could not be named after all, and was counted as failed then
  } else if (Succeeded(*r)) {
    counters_.downloads_ok++;
  } else {
    counters_.downloads_failed++;
    failures_.Add(DownloadFailureOf(r->failure));
  }
  downloads_ok_ = counters_.downloads_ok;
  PostEndRecord(_DOWNLOAD_END, *r);
}

void weblooperserver::TakeDownloadEnds() {
  ZT_CHECK_ON_THREAD(loop_thread_);
  std::vector<DownloadEnd> ends = download_ends_.Take();
  CountDownloadBegins();  // each end taken comes after its begin
  for (DownloadEnd& end : ends) {
    end.record.whole_url = end.whole_url.c_str();
    OnDownloadEnd(&end.record);
  }
}

void weblooperserver::TakeKeptDownloads() {
  ZT_CHECK_ON_THREAD(loop_thread_);
  const std::vector<KeptDownload> kept = kept_.Take();
  std::vector<const char*> named;
  for (const KeptDownload& k : kept) {
    if (k.error == 0) {
      named.push_back(k.url.c_str());
      continue;
    }
    // Its job ended as stored, or will: that count moves to the failed ones.
    if (counters_.downloads_ok > 0) {
      counters_.downloads_ok--;
    } else {
      unkept_owed_++;
    }
    counters_.downloads_failed++;
    failures_.Add(DownloadFailure::kNotStored);
    downloads_ok_ = counters_.downloads_ok;
    char line[kReportTextBytes];
    snprintf(line, sizeof line, FileGetJobService::kCannotStore, std::strerror(k.error), k.url.c_str());
    PostText(_DOWNLOAD_TEXT, line, kReportTextBytes, 0);
  }
  // A file named while a stop runs is history as well, or the next search fetches it again.
  if (stores_open_) LogDownloadUrls(&stores_, named);
}

void weblooperserver::OnLoginEnd(const JobResultRecord* r) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  NETLOG(2, "weblooperserver: _LOGINING_END = ");
  if (r == nullptr) return;
  PostEndRecord(_LOGINING_END, *r);
  if (Running() && cert_.ops() != nullptr) JobStatus(*r);
  if (counters_.logins_running) counters_.logins_running--;
  if (Succeeded(*r)) {
    counters_.logins_ok++;
  } else if (Running()) {
    PostBanner(_LOGINING_TEXT, kLoginFailed, kLoopBannerBytes);
  }
  // Without a login the pages still get their chance, so a failed login cannot hold the
  // search forever.
  _updateservice(false);
}

void weblooperserver::Relogin(const JobResultRecord& r, const std::string& asked) {
  ZT_CHECK_ON_THREAD(loop_thread_);
  const TessSiteOps* ops = cert_.ops();
  if (ops->need_login(user_.c_str(), r.data) != 0) return;
  // One relogin per page: a page that still yields nothing after it is left alone.
  if (!relogged_.insert(asked).second) return;
  PostBanner(_LOGINING_TEXT, kLoggedOut, kLoopBannerBytes);
  PluginStrList login;
  uint32_t word = 0;
  if (ops->login_request(user_.c_str(), password_.c_str(), login.view(), &word) != 1 ||
      login.items().size() < 2)
    return;
  addService({login.items()[0], login.items()[1], _JOB_LOGIN + kJobSubKindEngine, nullptr});
  // The page asked for, not where a logged-out visit was sent.
  addService({asked, "", r.kind, nullptr});
  PostBanner(_LOGINING_TEXT, kRelogging, kLoopBannerBytes);
}
