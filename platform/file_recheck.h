// When something read from files may be kept without reading the files again: the one policy
// of the profile cache and of the home lookup.
//
// - A reading is kept only when every file it came from was last changed (contents or status)
//   more than 100 ms before the reading began: a file can change again within one timestamp
//   tick without its version showing it.
// - A kept reading is taken as current for 1 ms after its files' versions were last compared
//   with the file system, so that reading many keys one call at a time costs one stat, not one
//   per key.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace platform::file_recheck {

using SteadyTime = std::chrono::steady_clock::time_point;

// Now, in the time base of FileVersion (nanoseconds since 1970).
int64_t WallClockNs();

// True when a file of `version`, read from `read_start_ns` on, may be kept as read.
bool Settled(const FileVersion& version, int64_t read_start_ns);

// True when a reading whose versions were compared at `checked` is still taken as current at
// `now`. No comparison yet (nullopt) is never current.
bool CheckedRecently(std::optional<SteadyTime> checked, SteadyTime now);

}  // namespace platform::file_recheck
