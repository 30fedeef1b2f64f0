/*
 * Keeps one controller for the process, made on first use and deleted at exit; setup builds a
 * store and two writers that share it, and release swaps all three out under the lock, then shuts
 * the writers down outside it.
 */
#include "store/io_controller.h"

#include <cstdlib>

#include "netenginer/net_log.h"

qorIOController* qorIOController::instance() {
  static qorIOController* const controller = [] {
    auto* c = new qorIOController();
    // The exit handler's call to instance() returns the pointer already built rather than making
    // another controller.
    std::atexit([] { delete instance(); });
    return c;
  }();
  return controller;
}

qorIOController::~qorIOController() {
  release();
  NETLOG(3, "~qorIOController");
}

bool qorIOController::setup(qorMessager* sink) {
  release();
  auto store = std::make_shared<qorMemFile>();
  auto logger = std::make_shared<qorMemLogger>(store);
  auto filler = std::make_shared<qorMemFiller>(store);
  filler->setSink(sink);
  std::lock_guard<std::mutex> guard(lock_);
  store_ = std::move(store);
  logger_ = std::move(logger);
  filler_ = std::move(filler);
  return true;
}

void qorIOController::release() {
  std::shared_ptr<qorMemLogger> logger;
  std::shared_ptr<qorMemFiller> filler;
  std::shared_ptr<qorMemFile> store;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping empties the members, so logger() and filler() return null from here until the next
    // setup.
    logger.swap(logger_);
    filler.swap(filler_);
    store.swap(store_);
  }
  // Shutting down reports what is still to be stored, then drops the sink.
  if (logger) logger->shutdown();
  if (filler) filler->shutdown();
}

std::shared_ptr<qorMemLogger> qorIOController::logger() {
  std::lock_guard<std::mutex> guard(lock_);
  return logger_;
}

std::shared_ptr<qorMemFiller> qorIOController::filler() {
  std::lock_guard<std::mutex> guard(lock_);
  return filler_;
}

void qorIOController::flush() {
  // A local copy of the pointer keeps the writer alive through its flush even if release runs
  // meanwhile.
  if (std::shared_ptr<qorMemFiller> f = filler()) f->flush();
}
