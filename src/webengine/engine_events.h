#pragma once
// The ring of engine events between the engine's threads and the user interface: reports
// posted on job and loop threads become EngineUiEvents, and the bottom panel drains them on
// its own thread when it is woken. A full ring drops its oldest event rather than block the
// engine, and counts it, so that the panel can say how many it never showed; the engine's
// last error text is kept for the panel beside it.
//
// Threads: Push and Post from any thread; Drain and TakeDropped from the user-interface
// thread; the wake callback runs on the pushing thread, outside the ring's lock.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

#include "netenginer/types.h"
#include "webengine/webjob_records.h"

// Event ids the bottom panel handles.
enum EngineUiEventId : uint32_t {
  UIEV_COUNTDOWN = 1091,
  UIEV_SLOWNET = 1092,
  UIEV_FETCH_BEG = 1093,
  UIEV_FETCH_END = 1094,
  UIEV_NOTICE = 1095,
  UIEV_DOWNLOAD_BEG = 1096,
  UIEV_DOWNLOAD_END = 1097,
  UIEV_DOWNLOAD_STATUS = 1098,
  UIEV_COUNTERS = 1099,
  UIEV_JOB_DONE = 1100,
  UIEV_SEARCHPAUSED = 1101,
  UIEV_FILE_STORED = 1102,
};

// The event a report code becomes, or 0 for a code the user interface never sees.
uint32_t EngineEventOf(uint32_t report_code);

inline constexpr size_t kEngineRingSize = 1024;
inline constexpr size_t kEngineStatusBytes = 312;

class EngineEventRing {
 public:
  // `wake` asks the user interface to drain (it posts WM_ENGINE_EVENT to the panel).
  explicit EngineEventRing(std::function<void()> wake);
  // Frees the payloads of the events still held.
  ~EngineEventRing();
  EngineEventRing(const EngineEventRing&) = delete;
  EngineEventRing& operator=(const EngineEventRing&) = delete;

  // An upward report: mapped to its event and pushed; a code without an event has its payload
  // freed at once. Returns 0.
  int Post(uint32_t code, MsgParam p1, MsgParam p2);
  // A synchronous report: only _NET_EXCEPTION means anything, its text becomes the status.
  int Send(uint32_t code, MsgParam p1, MsgParam p2);

  void Push(uint32_t id, MsgParam p1, MsgParam p2);
  // Copies up to *n events, oldest first, and sets *n to how many were copied.
  size_t Drain(EngineUiEvent* out, size_t* n);

  size_t count();
  // The events dropped since the last call.
  size_t TakeDropped();
  // The last _NET_EXCEPTION text, cut to fit its 312-byte block.
  std::string status();

 private:
  std::function<void()> wake_;
  std::mutex lock_;
  std::array<EngineUiEvent, kEngineRingSize> slots_{};
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
  size_t dropped_ = 0;
  bool empty_ = true;
  std::string status_;
};

// Frees the payload block of a report; p2 is always a number.
void FreeEnginePayload(MsgParam p1);

// One drained event and the payload block it carries, which the holder frees when it goes:
// the one owner of a payload once it has left the ring. The accessors read the payload as what
// the event's report put in it.
class EnginePayload {
 public:
  explicit EnginePayload(const EngineUiEvent& event) : event_(event) {}
  ~EnginePayload() { FreeEnginePayload(event_.p1); }
  EnginePayload(const EnginePayload&) = delete;
  EnginePayload& operator=(const EnginePayload&) = delete;

  uint32_t id() const { return event_.id; }
  MsgParam number() const { return event_.p2; }
  // A text report's line; null when the report carried none.
  const char* text() const { return reinterpret_cast<const char*>(event_.p1); }
  // A copy of the fixed record the report carries (a zeroed one when it carried none).
  template <typename T>
  T record() const {
    static_assert(std::is_trivially_copyable_v<T>);
    T copy{};
    if (event_.p1) std::memcpy(&copy, reinterpret_cast<const void*>(event_.p1), sizeof copy);
    return copy;
  }
  // A job's status: its later reports carry only the number fields (the first
  // kJobStatusShortBytes); only the first, state 0, holds the whole record.
  JobStatusRecord status() const;
  // Frees the payload now, before what the caller does next (which may close the engine).
  void reset() {
    FreeEnginePayload(event_.p1);
    event_.p1 = 0;
  }

 private:
  EngineUiEvent event_;
};
