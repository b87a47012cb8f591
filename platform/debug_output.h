// Diagnostics for a developer: one line on standard error per call. Safe from any thread.
#pragma once

#include <string_view>

namespace platform {

void DebugOutput(std::string_view text);

}  // namespace platform
