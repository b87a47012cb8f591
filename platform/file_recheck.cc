/*
 * Turns file timestamps and check times into keep-or-reread decisions, on wall-clock nanoseconds
 * and steady-clock time respectively.
 */
#include "platform/file_recheck.h"

#include <time.h>

#include <algorithm>

namespace platform::file_recheck {
namespace {

constexpr int64_t kRacyWindowNs = 100'000'000;
constexpr auto kRecheckAfter = std::chrono::milliseconds(1);

}  // namespace

int64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool Settled(const FileVersion& version, int64_t read_start_ns) {
  // Example: a file changed at 1,000,000,000 ns is settled only for reads starting after
  // 1,100,000,000 ns, since the comparison is strict.
  return std::max(version.modified_ns, version.changed_ns) < read_start_ns - kRacyWindowNs;
}

bool CheckedRecently(std::optional<SteadyTime> checked, SteadyTime now) {
  // A check time later than now is rejected rather than taken as current.
  return checked.has_value() && *checked <= now && now - *checked < kRecheckAfter;
}

}  // namespace platform::file_recheck
