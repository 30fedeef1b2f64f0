#pragma once
// The jobs of the snap centre's work queue and the snap worker that runs them one at a time.
// Every job can also be run synchronously (SnapWork_Run) on the calling thread.
//
// Threads: the jobs run on the snap worker (CSnapWorker's loop thread); CSnapWorker is owned
// by the user-interface thread, which queues nodes and calls Kick.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "catalogue/snap_centre.h"

class UILooper;

// Job data of the fill job: what to copy into the new database.
struct SnapFillJob {
  VNode* source = nullptr;
  int files_per_folder = 0;
};

VNode* SnapWork_Load(CSnapCenter* centre, VNode* node);
VNode* SnapWork_FillDatabase(VNode* node, CSnapCenter* centre);
VNode* SnapWork_BuildFromFolder(VNode* node, CSnapCenter* centre);
void SnapWork_Delete(VNode* node);
int SnapWork_FindDuplicates(CSnapCenter* centre, VNode* node);
// The number converted, whose nodes the list keeps for FinishFormatConvert (a picture that
// could not be converted is left out); -1 outside the convert state.
int SnapWork_ConvertScan(CSnapCenter* centre, VNode* node);
VNode* SnapWork_ListArchive(VNode* node, CSnapCenter* centre);

// Runs the job named by node->work >> 8 and then gives the node back the kind it had (except
// after a delete, which freed it). Returns the job's result: 1 or 0 for the jobs that return a
// node, the count for the duplicate and convert jobs (negative on failure).
int SnapWork_Run(CSnapCenter* centre, VNode* node);

void SnapProgressHook(void* owner, int percent, VNode* node);
void SnapDbFill_OnRecord(void* writer, int percent, VNode* node);
int IsPictureFilter(const char* name);
// Moves a catalogue file into "[(broken)]" beside it. True when it was moved.
bool SnapMoveToBroken(const char* catalogue_path);

// The snap worker: one loop thread with a queue of 100 messages. The user-interface thread
// queues nodes on the centre and calls Kick; the worker then takes queued nodes until none is
// left and reports each finished job and the idle state through the callbacks (on the worker).
// A kick is posted only when none is waiting, so the loop's queue never fills, and the worker
// never posts to its own queue.
class CSnapWorker {
 public:
  // `node` is null after a delete (it was freed); `item` is the view handle it carried.
  using JobDone = std::function<void(VNode* node, void* item, uint32_t kind, int result)>;
  using Idle = std::function<void()>;

  CSnapWorker(CSnapCenter* centre, JobDone done, Idle idle);
  ~CSnapWorker();
  CSnapWorker(const CSnapWorker&) = delete;
  CSnapWorker& operator=(const CSnapWorker&) = delete;

  void Start();
  // Asks the worker to run what is queued.
  void Kick();
  // Stops the loop; jobs not started stay queued.
  void Stop();

 private:
  class Handler;
  CSnapCenter* centre_;
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<UILooper> looper_;
  std::atomic<bool> kick_waiting_{false};
};
