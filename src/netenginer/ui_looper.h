#pragma once
// The loops the views and the chat client own: UILooper (one thread on its own bounded queue)
// and UILoopBus (n threads sharing one bounded queue). Both run a UIHandler on their own
// threads. The owner constructs, sets `handler`, starts, posts and stops from its own thread;
// any thread may post or send.
//
// Guards beyond the plain loop: a handler that sends to, suspends or stops its own loop gets
// LOOP_ERR_SELF instead of waiting for itself; posting or sending to a loop that has ended
// returns LOOP_ERR_STOPPED at once; stop is idempotent and safe before start. Once the owner
// is destroyed its loop thread never calls back into it.
#include <cstdint>
#include <memory>
#include <vector>

#include "netenginer/message_loop.h"
#include "netenginer/types.h"

class UILooperImpl;
class UILoopBusImpl;

// The seven handler operations of a loop owner, called on its loop thread(s): each forwards
// to `handler`; without one they do nothing and onmessage returns -1.
class UILoopOwner {
 public:
  virtual ~UILoopOwner() = default;
  virtual int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void onenter(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void onleave(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void onpause(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void oncontinue(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void onreserved(std::uint32_t id, MsgParam p1, MsgParam p2);
  virtual void oninterrupt(std::uint32_t id, MsgParam p1, MsgParam p2);

  UIHandler* handler = nullptr;  // set by the owner after construction, before start
};

class UILooper : public UILoopOwner {
 public:
  // `name` names the loop in the engine log line written when a handler throws.
  explicit UILooper(std::uint32_t capacity, const char* name = "UILooper");
  ~UILooper() override;
  UILooper(const UILooper&) = delete;
  UILooper& operator=(const UILooper&) = delete;

  void start();
  // Queues the message; blocks while the queue is full. 0, or LOOP_ERR_STOPPED.
  int post(const TMSGArgs* args);
  // Queues the message and waits for the handler's result (or a LOOP_ERR_ code).
  int send(const TMSGArgs* args);
  // True while the queue holds at least one message.
  bool pending();
  // Sends MSG_PAUSE, then holds the loop thread at its next wait. 0, or a LOOP_ERR_ code.
  int suspend();
  // Releases the loop thread, then sends MSG_CONTINUE; returns its result (0).
  int resume();
  // Sends MSG_LEAVE, then cancels the thread and waits for it. 0, or LOOP_ERR_SELF.
  int stop();
  // The loop thread's state (zt::ThreadState).
  int threadState() const;
  // Tests shorten the sleep after a MSG_LEAVE that nobody follows with a stop.
  void setLeaveSleep(std::uint64_t ms);

 private:
  std::shared_ptr<UILooperImpl> impl_;
};

class UILoopBus : public UILoopOwner {
 public:
  UILoopBus(std::uint32_t threads, std::uint32_t capacity, const char* name = "UILoopBus");
  ~UILoopBus() override;
  UILoopBus(const UILoopBus&) = delete;
  UILoopBus& operator=(const UILoopBus&) = delete;

  void start();
  // As UILooper; whichever bus thread is free takes the message.
  int post(const TMSGArgs* args);
  int send(const TMSGArgs* args);
  // Posts one MSG_LEAVE per thread, then cancels each thread and waits for it; messages no
  // thread took are dropped. 0, or LOOP_ERR_SELF when called on a bus thread.
  int stop();
  std::uint32_t threadCount() const { return count_; }

 private:
  std::uint32_t count_;
  std::vector<std::shared_ptr<UILoopBusImpl>> impls_;
  std::shared_ptr<sQueue<TMSG>> queue_;
  bool started_ = false;
  bool stopped_ = false;
};
