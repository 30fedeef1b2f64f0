/*
 * Keeps every toolkit timer in one process-wide table keyed by owner and id. Each entry holds its
 * period, its next due time on zt::NowMs and a serial number from a counter. Set and RunDue both
 * re-arm a single single-shot Qt timer for the earliest due time, and its timeout calls RunDue,
 * which fires each due timer once, in order of due time. The serials let RunDue find an entry
 * again after handlers have killed or replaced timers.
 */
#include "platform/ui/ui_timers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "netenginer/zt/clock.h"

namespace DuiLib {
namespace {

struct Timer {
  const void* owner;
  std::uint32_t id;
  std::uint32_t ms;
  std::uint64_t due;
  std::uint64_t serial;  // tells a restarted timer from the one a firing pass picked
  std::function<void()> fire;
};

class TimerTable {
 public:
  void Set(const void* owner, std::uint32_t id, std::uint32_t ms, std::function<void()> fire) {
    // Killing first keeps at most one entry per (owner, id), so the new one replaces it under a
    // fresh serial.
    Kill(owner, id);
    // A period of 0 becomes 1 ms.
    ms = std::max<std::uint32_t>(ms, 1);
    timers_.push_back({owner, id, ms, zt::NowMs() + ms, ++serial_, std::move(fire)});
    Arm();
  }

  bool Kill(const void* owner, std::uint32_t id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.owner == owner && t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
  }

  void KillAll(const void* owner) {
    std::erase_if(timers_, [&](const Timer& t) { return t.owner == owner; });
  }

  bool Has(const void* owner, std::uint32_t id) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.owner == owner && t.id == id; });
  }

  int RunDue() {
    std::uint64_t now = zt::NowMs();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> due;  // (due time, serial)
    for (const Timer& t : timers_)
      if (t.due <= now) due.emplace_back(t.due, t.serial);
    // Sorted by due time, with ties going to the lower serial, that is the older timer.
    std::sort(due.begin(), due.end());
    int fired = 0;
    for (const auto& [when, serial] : due) {
      // A handler may kill or restart any timer, this one included: look it up again.
      auto it = std::find_if(timers_.begin(), timers_.end(),
                             [&](const Timer& t) { return t.serial == serial; });
      // A timer killed by an earlier handler in this pass, or restarted under a new serial, is
      // skipped.
      if (it == timers_.end()) continue;
      // The next due time counts from this pass, not from the missed one: a 100 ms timer due at
      // 1000 and run at 1250 is next due at 1350.
      it->due = now + it->ms;
      std::function<void()> fire = it->fire;  // the handler may replace the entry
      fire();
      ++fired;
    }
    Arm();
    return fired;
  }

 private:
  void Arm() {
    if (!wake_) {
      // Owned by the application object, so it goes with it and never outlives its thread.
      if (!QCoreApplication::instance()) return;
      wake_ = new QTimer(QCoreApplication::instance());
      wake_->setSingleShot(true);
      wake_->setTimerType(Qt::PreciseTimer);
      QObject::connect(wake_.data(), &QTimer::timeout, [this] { RunDue(); });
    }
    if (timers_.empty()) {
      wake_->stop();
      return;
    }
    std::uint64_t next = timers_.front().due;
    for (const Timer& t : timers_) next = std::min(next, t.due);
    std::uint64_t now = zt::NowMs();
    // The delay runs to the earliest due time, is 0 when a timer is overdue and is capped at 2^30
    // ms to fit an int; due at 1500 with now at 1000 gives 500.
    wake_->start(int(std::min<std::uint64_t>(next > now ? next - now : 0, 1u << 30)));
  }

  std::vector<Timer> timers_;
  std::uint64_t serial_ = 0;
  QPointer<QTimer> wake_;
};

TimerTable& Table() {
  // One table for the process, made on first use.
  static TimerTable table;
  return table;
}

}  // namespace

void SetUiTimer(const void* owner, std::uint32_t id, std::uint32_t ms, std::function<void()> fire) {
  Table().Set(owner, id, ms, std::move(fire));
}

bool KillUiTimer(const void* owner, std::uint32_t id) { return Table().Kill(owner, id); }

void KillUiTimers(const void* owner) { Table().KillAll(owner); }

bool HasUiTimer(const void* owner, std::uint32_t id) { return Table().Has(owner, id); }

int RunDueTimers() { return Table().RunDue(); }

}  // namespace DuiLib
