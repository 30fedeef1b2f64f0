#pragma once
// The search loop: a loop thread with its own bounded queue that owns the search and login
// pools, the five URL stores, the loaded certificate and the counters of the running search,
// and at the same time the messenger every web job reports to. The facade calls its services;
// each job's abort report, and a page or login job's begin and end, are handed synchronously
// to the loop thread before a copy of the report goes up to the bridge. A download job, the
// bulk of a search, hands its begin and end over without waiting (a wait for the loop thread
// at every file costs two thread switches on a small machine): the loop counts the begins
// before its next message and before the ends it takes, and posts the end's copy up once it
// has counted it.
//
// The road of a stored download, the one way a fetched file gets its name:
//   1. the download job, on a search pool worker, writes the body through the download writer
//      (store/mem_filler.h); its close writes the temp file and hands it to the committer;
//   2. the job's end record goes to the loop through download_ends_ (stored: the close took it);
//   3. the committer (store/download_committer.h), on its own thread, notes the batch in its
//      journal, syncs the files' data, renames them, syncs their folders, and only then
//      reports each through the writer's sink: _DUMP_FILE (the panel's file line) and
//      _DOWNLOAD_KEPT, which reaches the loop through kept_;
//   4. the loop, at TakeKeptDownloads, writes the named files into the download history; at
//      the next start it records what a kill left in the journal (url_stores.h).
// The end (2) and the name's report (3) come on different threads in either order. The rule
// that reconciles them: an end counts as stored at once; a report that the name failed moves
// one stored download to the failed ones, and when its end has not come yet (none counted to
// move), it is owed (unkept_owed_), and that end, arriving stored, is counted as the failure
// it already was.
//
// Threads: the services run on the user-interface thread and reach the loop only through
// synchronous sends; OnEvent, OnTIMER and the scheduling (addService, StartSearch's module
// calls, the end handlers) run on the loop thread, which alone touches the counters, the stores
// and the site module (each of them checks that it runs there: zt::ThreadAffinity, bound by
// the loop thread's first message); handlemessage runs on the reporting job's thread. The
// object outlives every job: closeservice waits for both pools' workers to end.
//
// The service states (ServiceState; state() reads it from any thread, only the functions named
// here write it):
//
//   state       what may happen in it                             left by
//   ----------  ------------------------------------------------  ------------------------------
//   CLOSED      nothing: no pools, reports refused once closed    openservice -> IDLE
//   IDLE        open, no search: pools made, stores closed        startservice -> SEARCHING
//                                                                 closeservice -> CLOSED
//   SEARCHING   jobs run and report; ticks count the idle end;    suspendservice -> SUSPENDED
//               a pending login holds the search pool paused      stopservice, closeservice
//               (logging in is searching with that pool held)
//   SUSPENDED   the pools are paused: running jobs finish,        resumeservice -> SEARCHING,
//               queued ones wait; ticks give the paused notice    set on the loop thread when
//               once no job runs                                  it reaches _ResumedOnLoop
//                                                                 stopservice, closeservice
//   (stopping)  SUSPENDED held while stopservice or closeservice  CutSearch ends the search;
//               cuts the search: jobs are cut, the loop ends      stopservice -> IDLE,
//               the search and releases its resources             closeservice -> CLOSED
//
// Every service move goes through one ServiceMove, which logs the state left and the state
// reached and stops the program on a move the table does not hold; a resume reaches SEARCHING on the loop thread (or at once when no loop runs), so
// ticks queued while suspended are still handled as suspended ones.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netenginer/loop_inbox.h"
#include "netenginer/message_loop.h"
#include "netenginer/types.h"
#include "netenginer/zt/thread_affinity.h"
#include "platform/os/app_settings.h"
#include "store/priority_pool_executor.h"
#include "webengine/search_counters.h"
#include "webengine/site_certificate.h"
#include "webengine/url_stores.h"
#include "webengine/webjob_records.h"
#include "webengine/work_order.h"

// The loop message of the search loop.
struct WEBMsg : TMSG {
  using TMSG::TMSG;
};

// The loop's own codes for work that must run on its thread during a start and a stop.
constexpr uint32_t _StartSearchOnLoop = 0xD1000010;
constexpr uint32_t _EndSearchOnLoop = 0xD1000011;
constexpr uint32_t _ResumedOnLoop = 0xD1000012;  // a resumed search gives its paused notice anew
constexpr uint32_t _ExpandRuleOnLoop = 0xD1000013;  // a rule walk goes on past known addresses
constexpr uint32_t _DownloadsKeptOnLoop = 0xD1000014;  // the download writer finished files
constexpr uint32_t _DownloadEndsOnLoop = 0xD1000015;  // download jobs ended

constexpr size_t kSearchQueueBound = 250;
constexpr uint32_t kIdleTicksToFinish = 15;

class weblooperserver : public sThread<WEBMsg>, public qorMessager {
 public:
  // `upstream` receives the copies of the reports (the facade's implementation).
  weblooperserver(qorMessager* upstream, size_t queue_bound = kSearchQueueBound);
  ~weblooperserver() override;
  weblooperserver(const weblooperserver&) = delete;
  weblooperserver& operator=(const weblooperserver&) = delete;

  // Services (user-interface thread).
  bool openservice(const AppSettingsRecord& settings);
  bool startservice(const WorkOrder& order);
  bool stopservice();
  uint32_t suspendservice();
  void resumeservice();
  bool closeservice();
  void _updateservice(bool pause);
  uint32_t state() const { return state_.load(); }

  // The report entry of the jobs; -1 once the loop is leaving or closed.
  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  // Synchronous and posted delivery into the own queue.
  int sendmessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  int postmessage(uint32_t code, MsgParam p1, MsgParam p2) override;

  int dispatch(WEBMsg& message) override { return OnEvent(message); }
  int OnEvent(const WEBMsg& message);
  void OnTIMER();
  // The handlers of OnEvent, one per message.
  void OnLoopControl(uint32_t code);
  void OnAddService(const AddServiceRequest& request);
  void OnServiceRunning(uint32_t running);
  void OnRuleStep();
  void OnResumed();
  // Counts the download jobs that began since the last call (loop thread).
  void CountDownloadBegins();
  void OnSearchingBegin(const JobResultRecord* record);
  void OnLoginBegin(const JobResultRecord* record);
  void OnProgress(uint32_t code);
  void OnJobAbort(uint32_t code, const AddServiceRequest& request);

  // Scheduling (loop thread).
  // Whether a job may be made for the URL; a link refused for its length is named in the
  // search log.
  bool UrlFetchable(const std::string& url);
  void addService(const AddServiceRequest& request);
  // Queues at most `most` of the URLs (those before them in the list first).
  void InsertUrls(const std::vector<std::string>& urls, const char* parent, uint32_t kind,
                  const uint8_t* options, size_t most);
  // The most links one page may queue: a page holds at most WebGetJobService::kMaxPageBytes of
  // links, and a queued job with its client takes about 2 KB, so one page's jobs stay within
  // some 200 MB.
  static constexpr size_t kMostLinksPerPage = 100000;
  // The consumer of the batch expansion and the link callback: 1 when the address was queued
  // as a download, 0 when it was known.
  static int _CB_Batch_GetURL(void* loop, const char* url);
  // Queues the rule's next new address as a download. A run of known addresses is walked in
  // bounded steps, one per loop message, so stops and ticks get their turn in between; the
  // steps follow each other by themselves, and every address asked for is queued in the end
  // unless the rule runs out.
  void ExpandRule(UrlRule* rule);
  size_t ParsePage(const JobResultRecord& record);
  void OnSearchingEnd(const JobResultRecord* record);
  void OnDownloadEnd(const JobResultRecord* record);
  // The downloads the writer has finished since the last call: a file that took its name
  // enters the download history only now, so that a power loss never leaves a history entry
  // without its file; one that did not counts as failed after all.
  void TakeKeptDownloads();
  // The ends that download jobs handed over since the last call, handled in order.
  void TakeDownloadEnds();
  void OnLoginEnd(const JobResultRecord* record);
  // `asked` is the address the page job was given, which a redirect may have left behind.
  void Relogin(const JobResultRecord& record, const std::string& asked);

  // Seen by tests and the facade.
  const SearchCounters& counters() const { return counters_; }
  const DownloadFailureTally& failures() const { return failures_; }
  UrlStoreSet* stores() { return &stores_; }
  const std::string& entry() const { return entry_; }

 private:
  class ServiceMove;
  // Holds the state SUSPENDED while the running search is cut: jobs are told to stop, both
  // pools are cleared and interrupted, and the loop thread ends the search.
  void CutSearch();
  // The entry text of the payload: the start address, or a batch rule's pattern.
  std::string StartAddress() const;
  std::string TaskHost() const;
  bool MakeResultFolder();
  bool OpenStoresAndLogs();
  bool LoadCertificate();
  void CloseSearchResources();
  // The start banner and the module's first calls (loop thread).
  void StartSearch();
  void ClearSearchQueue();
  // Walks the rule on while addresses are owed.
  void WalkRule();
  // Posts the next step of a rule walk to the own queue (never waiting: a full queue leaves it
  // to the next tick).
  void PostRuleStep();
  // Posts a message without payload to the own queue, never waiting (any thread); false when
  // the queue is full or gone.
  bool TryPostOwn(uint32_t code);
  // A download job's end, for TakeDownloadEnds (the job's thread).
  int HandDownloadEnd(const JobResultRecord& record);
  int JobStatus(const JobResultRecord& record);
  // The address the ended page job was given (its record's when it began in no other search).
  std::string TakeAskedPage(const JobResultRecord& record);
  // A page fetched through a redirect is visited under both addresses.
  void RecordRedirect(const JobResultRecord& record, const std::string& asked);
  bool Running() const { return running_.load(std::memory_order_relaxed) != 0; }
  bool PoolsBusy();
  // A login is queued or running: the search pool waits for it.
  bool LoginPending();
  std::shared_ptr<zt::Runnable> MakeJob(const AddServiceRequest& request) const;

  // Copies a block for the bridge and posts it; nothing is posted when the pool has no room.
  int PostUp(uint32_t code, const void* source, size_t bytes, MsgParam p2);
  // An ended job's record for the user interface, with the count of stored files.
  int PostEndRecord(uint32_t code, const JobResultRecord& r);
  // A job's text in a zeroed block of `block` bytes, cut on a character to fit.
  int PostText(uint32_t code, const char* text, size_t block, MsgParam p2);
  // One of the loop's own texts, in a block of at least `block` bytes.
  int PostBanner(uint32_t code, const char* text, size_t block);
  int PostCopy(uint32_t code, const char* text, size_t length, size_t bytes, MsgParam p2);
  int PostCounters();
  void SendException(const char* format, const char* argument);

  UrlStoreSet stores_;
  bool stores_open_ = false;  // the stores were opened by this search and are to be merged
  std::shared_ptr<PriorityPoolExecutor> search_pool_;
  std::shared_ptr<PriorityPoolExecutor> login_pool_;
  qorMessager* upstream_;
  std::atomic<uint32_t> state_{SERVICE_CLOSED};
  std::atomic<uint32_t> running_{0};
  std::atomic<bool> closed_{false};
  zt::ThreadAffinity loop_thread_;

  // Settings taken at open.
  uint32_t picture_filter_ = 0;
  uint32_t min_size_ = 0;
  uint32_t max_size_ = 0;
  uint32_t threads_ = 1;
  uint32_t files_per_folder_ = 0;
  uint8_t history_filter_ = 0;
  std::string download_folder_;

  // The running search's order.
  uint32_t job_type_ = 0;
  int site_index_ = 0;
  std::string certificate_;
  std::string entry_;
  std::string user_;
  std::string password_;
  TaskPayload payload_{};
  uint32_t net_mode_ = 0;
  uint32_t request_delay_ = 0;

  SearchCounters counters_;
  // The failed downloads of counters_ by reason; kept beside them, since the module's view of
  // the counters has a fixed layout.
  DownloadFailureTally failures_;
  // Download jobs that began since the loop last counted them.
  std::atomic<uint32_t> downloads_begun_{0};
  // Mirrors the successful downloads for the end reports, which read it on job threads.
  std::atomic<uint32_t> downloads_ok_{0};
  // The rule whose walk goes on at the next step, the addresses it still owes, and whether
  // that step is queued.
  UrlRule* walking_rule_ = nullptr;
  uint32_t rule_owed_ = 0;
  bool rule_step_queued_ = false;
  // What the download writer reports from its own thread for TakeKeptDownloads.
  struct KeptDownload {
    std::string url;
    int error = 0;
  };
  LoopInbox<KeptDownload> kept_;
  // A download job's end as its thread handed it over for TakeDownloadEnds, with the whole URL
  // its record points to (nothing on the loop reads a download's headers).
  struct DownloadEnd {
    JobResultRecord record;
    std::string whole_url;
  };
  LoopInbox<DownloadEnd> download_ends_;
  // Files the writer could not name whose job's end has not been counted yet (the road above).
  uint32_t unkept_owed_ = 0;
  // Pages that already led to a relogin in this search.
  std::unordered_set<std::string> relogged_;
  // The address each running page job was given, by serial, from its begin to its end: the
  // end record names where a redirect led instead.
  std::unordered_map<uint32_t, std::string> asked_pages_;
  qorCert cert_;
};
