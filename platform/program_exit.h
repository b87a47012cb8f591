// The utility's "end the program" paths go through here so tests can intercept them.
#pragma once

#include <functional>

namespace platform {

// Ends the process with `code`, unless a test hook is installed: then the hook is called and
// this returns.
void EndProgram(int code);

// Installs a hook (empty restores the real exit). Returns the previous one.
std::function<void(int)> SetExitHookForTesting(std::function<void(int)> hook);

}  // namespace platform
