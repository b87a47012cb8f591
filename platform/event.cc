/*
 * Guards a flag with a mutex and a condition variable. Set raises the flag and wakes waiters, both
 * Wait overloads sleep until it is raised, and in auto-reset mode a waiter clears it again inside
 * the lock as it leaves.
 */
#include "platform/event.h"

namespace platform {

Event::Event(ResetMode mode, bool initially_set)
    : auto_reset_(mode == ResetMode::kAuto), set_(initially_set) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag changes under the lock before the notify, so a waiter testing it cannot miss the
    // signal.
    set_ = true;
  }
  // An auto-reset event lets one waiter through; waking them all would only make the
  // others go back to sleep.
  if (auto_reset_) {
    signalled_.notify_one();
  } else {
    signalled_.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate absorbs spurious wake-ups and returns at once if Set came before the wait.
  signalled_.wait(lock, [this] { return set_; });
  if (auto_reset_) set_ = false;
}

Event::WaitResult Event::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative time-out becomes zero, which only polls.
  if (timeout < std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds::zero();
  if (!signalled_.wait_for(lock, timeout, [this] { return set_; })) {
    return WaitResult::kTimedOut;
  }
  if (auto_reset_) set_ = false;
  return WaitResult::kSignalled;
}

}  // namespace platform
