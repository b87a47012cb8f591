/*
 * Starts pthreads with a stack of a chosen size, handing each a heap copy of its body that the new
 * thread frees. running_ records whether a started thread still awaits Join; moves transfer it,
 * and destroying or overwriting an object while it is set terminates the process. A separate call
 * bounds the allocator's arenas through mallopt.
 */
#include "platform/thread.h"

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <system_error>

namespace platform {

namespace {

void* RunBody(void* argument) {
  // The thread takes ownership of the heap body and frees it when the body returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

std::size_t AcceptedStackSize(std::size_t stack_bytes) {
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  // Rounds up to whole pages, e.g. 100000 bytes with 4096-byte pages gives 102400; anything below
  // PTHREAD_STACK_MIN is raised to it.
  const std::size_t rounded = (stack_bytes + page - 1) / page * page;
  const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  return rounded < least ? least : rounded;
}

}  // namespace

void LimitHeapArenas(int count) { mallopt(M_ARENA_MAX, count); }

Thread::Thread(std::size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, AcceptedStackSize(stack_bytes));
    if (error == 0) error = pthread_create(&id_, &attributes, RunBody, owned.get());
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  // Released only after pthread_create succeeded; on every failure the unique_ptr frees the body
  // before the throw.
  owned.release();  // the thread owns its body now
  running_ = true;
}

Thread::Thread(Thread&& other) noexcept : id_(other.id_), running_(other.running_) {
  other.running_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (running_) std::terminate();
    id_ = other.id_;
    running_ = other.running_;
    other.running_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (running_) std::terminate();
}

void Thread::Join() {
  if (!running_) return;
  pthread_join(id_, nullptr);
  // Cleared after the join, so a second Join returns at once and the destructor no longer
  // terminates.
  running_ = false;
}

// An empty or joined object is never current, even if its stale id_ matches this thread.
bool Thread::IsCurrent() const { return running_ && pthread_equal(id_, pthread_self()) != 0; }

}  // namespace platform
