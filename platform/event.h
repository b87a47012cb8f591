// An event that threads wait on: set, reset, and wait with or without a time-out.
//
// A manual-reset event stays set until Reset, releasing every waiter; an auto-reset event
// releases one waiter and clears itself as that waiter returns. A wait with a time-out
// tells a signalled event from a time-out. Safe from any thread; not copyable or movable
// (waiters hold its address).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
 public:
  enum class ResetMode { kManual, kAuto };
  enum class WaitResult { kSignalled, kTimedOut };

  explicit Event(ResetMode mode, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event. Safe from any thread.
  void Set();
  // Clears the event. Safe from any thread.
  void Reset();
  // True while the event is set (an auto-reset event is not consumed by this test).
  bool IsSet() const;

  // Waits without limit until the event is set; consumes it when auto-reset.
  void Wait();
  // Waits at most `timeout` (0 tests without waiting; the wait uses a steady clock, so
  // changes of the wall clock do not shorten or stretch it).
  WaitResult Wait(std::chrono::milliseconds timeout);

 private:
  const bool auto_reset_;
  mutable std::mutex mutex_;
  std::condition_variable signalled_;
  // Guarded by mutex_.
  bool set_;
};

}  // namespace platform
