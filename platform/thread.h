// A joinable thread with a stack of a chosen size, for servers that run many threads at once:
// the system's default stack (8 MB of address space each) would exhaust a limited address
// space long before memory runs out.
//
// Like std::thread: it must be joined before it is destroyed or assigned to (otherwise
// std::terminate), and a thread that cannot start throws std::system_error.
//
// Thread safety: one object is used by one thread at a time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace platform {

class Thread {
 public:
  // No thread.
  Thread() = default;
  // Runs `body` on a new thread whose stack holds `stack_bytes` (rounded up to what the
  // system accepts). Throws std::system_error (with resource_unavailable_try_again when the
  // system has no room for it) and std::bad_alloc.
  Thread(std::size_t stack_bytes, std::function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // True from the start until Join.
  bool Joinable() const { return running_; }
  // Waits for the thread to end. Only on a joinable thread, never from the thread itself.
  void Join();
  // True when called on this object's own thread.
  bool IsCurrent() const;

 private:
  pthread_t id_{};
  bool running_ = false;
};

}  // namespace platform
