/*
 * Routes the end of the program through an optional hook held under a mutex. EndProgram calls the
 * installed hook and returns, and otherwise exits the process.
 */
#include "platform/program_exit.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex hook_mutex;
// Guarded by hook_mutex.
std::function<void(int)> exit_hook;

}  // namespace

void EndProgram(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    // The hook is copied under the lock and called outside it, so the hook may call
    // SetExitHookForTesting itself.
    hook = exit_hook;
  }
  if (hook) {
    hook(code);
    return;
  }
  std::exit(code);
}

std::function<void(int)> SetExitHookForTesting(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  std::swap(exit_hook, hook);
  return hook;
}

}  // namespace platform
