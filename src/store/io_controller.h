#pragma once
// Owner of the file store and its two writers while the engine's services run: setup creates
// them, release finishes and drops them. Callers hold the writers through shared pointers, so
// a download job that still runs when the services stop keeps a writer that refuses work
// instead of one that was freed.
//
// Threads: any; the three pointers are guarded by the controller's own lock, which is never
// held while a writer runs.
#include <memory>
#include <mutex>

#include "netenginer/types.h"
#include "store/mem_file.h"
#include "store/mem_filler.h"
#include "store/mem_logger.h"

class qorIOController {
 public:
  static qorIOController* instance();

  // A new store, cache-log writer and download writer (whose sink is `sink`); whatever an
  // earlier setup left is released first.
  bool setup(qorMessager* sink);
  // Finishes and drops the writers and the store: the cache-log writer, the download writer,
  // then the store.
  void release();
  std::shared_ptr<qorMemLogger> logger();
  std::shared_ptr<qorMemFiller> filler();
  // The download writer's flush.
  void flush();

  virtual ~qorIOController();

 private:
  qorIOController() = default;

  std::mutex lock_;
  std::shared_ptr<qorMemLogger> logger_;
  std::shared_ptr<qorMemFiller> filler_;
  std::shared_ptr<qorMemFile> store_;
};
