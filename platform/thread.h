// A joinable thread with a stack of a chosen size, for servers that run many threads at once:
// the system's default stack (8 MB of address space each) would exhaust a limited address
// space long before memory runs out. Beside it, the bound on the allocator's arenas, the
// other reservation that grows with the number of threads.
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

// Bounds the allocator's arenas for the whole process to `count`. Each arena reserves 64 MB
// of address space, and the allocator makes up to eight per core for threads that allocate
// at the same time, so many busy threads would exhaust a limited address space on arenas
// alone. Call once at program start, before threads are made.
void LimitHeapArenas(int count);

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
