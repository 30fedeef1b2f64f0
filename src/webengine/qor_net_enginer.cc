/*
 * Implements the engine facade over a hidden implementation that owns the search loop and the
 * thread running it. The implementation is the loop's messenger: handlemessage passes messages
 * down to the loop, while sendmessage and postmessage pass the loop's reports up to the owning
 * facade. open creates the loop and thread on first use, and close tears them down, after which
 * every facade call sees no loop and answers with its no-loop default.
 */
#include "webengine/qor_net_enginer.h"

#include "netenginer/net_log.h"
#include "netenginer/zt/thread.h"
#include "store/io_controller.h"
#include "webengine/weblooperserver.h"

// What the facade hides: the loop thread, the search loop, and the messenger that forwards the
// loop's reports up to the facade.
class qorNetEnginerImpl : public qorMessager {
 public:
  explicit qorNetEnginerImpl(qorNetEnginer* owner);
  ~qorNetEnginerImpl() override;

  // Down to the search loop's report entry; -1 while no loop exists.
  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  // Up to the owner.
  int sendmessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  int postmessage(uint32_t code, MsgParam p1, MsgParam p2) override;

  std::unique_ptr<zt::Thread> thread;
  std::shared_ptr<weblooperserver> loop;
  qorNetEnginer* owner;
};

qorNetEnginerImpl::qorNetEnginerImpl(qorNetEnginer* o) : owner(o) {
  NETLOG(3, "Create qorNetEnginerImpl");
}

qorNetEnginerImpl::~qorNetEnginerImpl() { NETLOG(3, "Destroy qorNetEnginerImpl"); }

int qorNetEnginerImpl::handlemessage(uint32_t code, MsgParam p1, MsgParam p2) {
  NETLOG(5, "qorNetEnginerImpl before handlemessage : 0x" << std::hex << code);
  // Without a loop, before open or after close, the message is dropped and -1 returned.
  int rc = loop ? loop->handlemessage(code, p1, p2) : -1;
  NETLOG(5, "qorNetEnginerImpl after handlemessage : 0x" << std::hex << code);
  return rc;
}

int qorNetEnginerImpl::sendmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  NETLOG(5, "qorNetEnginerImpl before sendmessage : 0x" << std::hex << code);
  // owner is the facade that made this object, so this virtual call reaches a subclass's override,
  // such as the bridge's ring.
  int rc = owner->sendmessage(code, p1, p2);
  NETLOG(5, "qorNetEnginerImpl after sendmessage : 0x" << std::hex << code);
  return rc;
}

int qorNetEnginerImpl::postmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  NETLOG(5, "qorNetEnginerImpl before postmessage : 0x" << std::hex << code);
  int rc = owner->postmessage(code, p1, p2);
  NETLOG(5, "qorNetEnginerImpl after postmessage : 0x" << std::hex << code);
  return rc;
}

qorNetEnginer::qorNetEnginer() : impl_(std::make_unique<qorNetEnginerImpl>(this)) {
  NETLOG(3, "Create qorNetEnginer");
}

qorNetEnginer::~qorNetEnginer() { NETLOG(3, "Destroy qorNetEnginer"); }

int qorNetEnginer::handlemessage(uint32_t code, MsgParam p1, MsgParam p2) {
  return impl_->handlemessage(code, p1, p2);
}

bool qorNetEnginer::open(const AppSettingsRecord& settings) {
  if (!impl_->loop) {
    // The loop reports through impl_, not through the facade itself, and the thread is given the
    // same shared loop to run.
    impl_->loop = std::make_shared<weblooperserver>(impl_.get(), kSearchQueueBound);
    impl_->thread = std::make_unique<zt::Thread>(impl_->loop);
  }
  // A second open reuses the loop and thread and only repeats openservice.
  return impl_->loop->openservice(settings);
}

void qorNetEnginer::close() {
  if (!impl_->loop) return;
  impl_->loop->closeservice();
  // Services close first, then the thread is interrupted and awaited, so the loop is freed only
  // after its thread has ended.
  impl_->thread->interrupt();
  impl_->thread->wait();
  impl_->thread.reset();
  impl_->loop.reset();
}

bool qorNetEnginer::start(WorkOrder* order) {
  if (!impl_->loop || order == nullptr) return false;
  bool started = impl_->loop->startservice(*order);
  // The login is wiped whether or not the start succeeded.
  WorkOrder_WipeLogin(order);
  return started;
}

bool qorNetEnginer::stop() { return impl_->loop && impl_->loop->stopservice(); }

// Always true, with or without a loop; resume behaves the same.
bool qorNetEnginer::suspend() {
  if (impl_->loop) impl_->loop->suspendservice();
  return true;
}

bool qorNetEnginer::resume() {
  if (impl_->loop) impl_->loop->resumeservice();
  return true;
}

// SERVICE_CLOSED while no loop exists.
uint32_t qorNetEnginer::getstate() { return impl_->loop ? impl_->loop->state() : SERVICE_CLOSED; }

std::string qorNetEnginer::getfolder() {
  std::shared_ptr<qorMemFiller> filler = qorIOController::instance()->filler();
  return filler ? filler->folder() : std::string();
}
