#pragma once
// What a search is started with: the task registry fills one process-wide `WorkOrder` from a
// task (qorBinder::MakeWorkOrder) and the engine takes a copy when the search starts.
//
// Threads: the registry fills it on the user-interface thread; the engine copies it there at
// start and then wipes the login from the shared instance (WorkOrder_WipeLogin).
#include <cstdint>

#include "webengine/engine_codes.h"
#include "webengine/task_record.h"

struct WorkOrder {
  uint32_t job_type;  // JOBTYPE_*
  // The certificate file inside the module folder ("<letter>-<name>.xml").
  char certificate[kCertificateCopyBytes];
  // The task's label at first; loading the certificate puts the chosen entry's URL here.
  char entry[kEntryTextBytes];
  char user[kLoginFieldBytes];
  char password[kLoginFieldBytes];
  TaskPayload payload;  // for every kind but a forum page, bytes 92 on hold the entry text
  uint32_t net_mode;    // NETMODE_*
  uint32_t request_delay;  // ms slept before each emulated or local open
};

// Clears the login of an order once it has been copied, so the password does not stay in the
// shared instance.
void WorkOrder_WipeLogin(WorkOrder* order);
