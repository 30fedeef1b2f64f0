#pragma once
// The engine facade: the one object through which the user interface opens and closes the
// engine and starts, stops, suspends and resumes its searches. Messages go down through
// handlemessage to the search loop; the engine's reports come up through sendmessage and
// postmessage, which the bridge (qorNetEnginerEx) implements.
//
// Threads: every operation is called on the user-interface thread; the implementation's
// upward forwarding runs on whichever engine thread reports.
#include <cstdint>
#include <memory>
#include <string>

#include "netenginer/types.h"
#include "platform/os/app_settings.h"
#include "webengine/work_order.h"

class qorNetEnginerImpl;  // the loop thread and the search loop, in qor_net_enginer.cc

class qorNetEnginer : public qorMessager {
 public:
  qorNetEnginer();
  ~qorNetEnginer() override;
  qorNetEnginer(const qorNetEnginer&) = delete;
  qorNetEnginer& operator=(const qorNetEnginer&) = delete;

  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override;

  // Creates the search loop and its thread and opens its services. An open facade keeps its
  // loop and answers with the loop's open.
  bool open(const AppSettingsRecord& settings);
  // Closes the services (every job has ended when it returns), then ends the loop thread.
  void close();
  // Starts a search from the order; the order's login is wiped once the loop holds its copy.
  // False: the reason has arrived as a _NET_EXCEPTION text.
  bool start(WorkOrder* order);
  bool stop();
  bool suspend();
  bool resume();
  uint32_t getstate();
  // The download folder the download writer fills, without its numbered sub-folder; empty
  // while the writer is not set up.
  std::string getfolder();

 private:
  std::unique_ptr<qorNetEnginerImpl> impl_;
};
