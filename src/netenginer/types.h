#pragma once
// Types shared by every layer: message parameters wide enough for a pointer, the loop
// messages and their control codes, the cross-thread event records and the common result
// codes. Nothing here owns memory.
#include <cstdint>

// A message parameter: either a number or a pointer to a block the sender allocated.
using MsgParam = std::uintptr_t;

// Common results of plain functions.
enum : int {
  RESULT_OK = 0,
  RESULT_FAILED = -1,        // catalogue failure
  RESULT_VERSION = -3,       // version mismatch
  RESULT_ROOM = 1,           // dorovor: output room too small
  RESULT_BAD_ARGUMENT = 2,   // bad or null argument
  RESULT_TOO_SMALL = 3,      // buffer too small (the size needed is returned beside it)
  RESULT_CIPHER = 65538,     // dorovor: cipher failure
};

// Control codes of the message loops; ordinary message ids avoid them.
constexpr std::uint32_t MSG_ENTER = 0x10000000;
constexpr std::uint32_t MSG_LEAVE = 0x10000001;
constexpr std::uint32_t MSG_INTERRUPT = 0x10000002;
constexpr std::uint32_t MSG_PAUSE = 0x10000003;
constexpr std::uint32_t MSG_CONTINUE = 0x10000004;

// The reply of one synchronous send: the sender owns it on its stack and waits on it; the
// loop thread stores the handler's result and signals. Defined in netenginer/message_loop.h.
struct TReply;

// Polymorphic base of the loop messages.
struct _MSG {
  virtual ~_MSG() = default;
};

// The loop message, held by value in a loop's queue. `reply` is null for a posted message.
struct TMSG : _MSG {
  TMSG() = default;
  TMSG(std::uint32_t id_, TReply* reply_, MsgParam p1_, MsgParam p2_)
      : id(id_), reply(reply_), p1(p1_), p2(p2_) {}
  std::uint32_t id = 0;
  TReply* reply = nullptr;
  MsgParam p1 = 0;
  MsgParam p2 = 0;
};

// What posting callers fill on the stack.
struct TMSGArgs {
  std::uint32_t id = 0;
  MsgParam p1 = 0;
  MsgParam p2 = 0;
};

// The three-operation message interface between the web engine and its bridge. The receiver
// of an engine message frees the block in p1; p2 is a number.
class qorMessager {
 public:
  virtual ~qorMessager() = default;
  virtual int handlemessage(std::uint32_t code, MsgParam p1, MsgParam p2) = 0;
  virtual int sendmessage(std::uint32_t code, MsgParam p1, MsgParam p2) = 0;
  virtual int postmessage(std::uint32_t code, MsgParam p1, MsgParam p2) = 0;
};

// One engine report in the bridge's event ring: p1 is the message-pool payload or null.
struct EngineUiEvent {
  std::uint32_t id = 0;
  MsgParam p1 = 0;
  MsgParam p2 = 0;
};

// What the snap tree's worker posts to the left panel with WM_TREE_EVENT; allocated by the
// poster, freed by the receiver.
struct TreeUserEvent {
  std::uint32_t type = 0;
  MsgParam pointer = 0;  // a catalogue node or a text
  std::int32_t integer = 0;
};

// Window-message numbers that cross layers.
constexpr std::uint32_t WM_TREE_EVENT = 0x440;
constexpr std::uint32_t WM_ENGINE_EVENT = 0x441;
