/*
 * Gives the current time from a process-wide clock pointer that tests can swap, converts seconds
 * to and from local calendar fields through the C library, and steps dates as whole day counts.
 * CurrentClock reads the atomic pointer, and ScopedClockForTesting swaps a clock in and restores
 * the one before it, so nested scopes must end in reverse order. Date arithmetic never goes
 * through seconds, so DST offsets cannot move a date.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <vector>

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  int64_t Now() const override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part is dropped, so the result is truncated to the whole second.
    return static_cast<int64_t>(now.tv_sec);
  }
};

const SystemClock& TheSystemClock() {
  // A function-local static is built once, on the first call, and that start-up is thread-safe.
  static const SystemClock clock;
  return clock;
}

// Null means the system clock. This holds only a pointer, so an installed clock must outlive the
// scope that installed it.
std::atomic<const Clock*> installed_clock{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01 this
  // makes day 306 of year 1969, and the function returns 0. For 1970-03-01 it makes day 0 of 1970,
  // and the function returns 59.
  year -= month <= 2;
  // Rounds down for negative years: -1 gives (-1 - 399) / 400 = -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, which moves the result onto the 1970
  // origin.
  return era * 146097 + day_of_era - 719468;
}

Date CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // shifted_month 0 is March and 11 is February. The next lines map it back to 1-12 and add one
  // year for January and February, so 59 days gives 1970-03-01.
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  Date date;
  date.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  date.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  date.year = static_cast<int>(year_of_era + era * 400 + (date.month <= 2));
  return date;
}

}  // namespace

const Clock& CurrentClock() {
  // Acquire pairs with the stores in ScopedClockForTesting, so a clock installed by another thread
  // is seen fully built.
  const Clock* clock = installed_clock.load(std::memory_order_acquire);
  if (clock != nullptr) return *clock;
  return TheSystemClock();
}

int64_t NowSeconds() { return CurrentClock().Now(); }

ScopedClockForTesting::ScopedClockForTesting(const Clock& clock)
    : previous_(installed_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockForTesting::~ScopedClockForTesting() {
  installed_clock.store(previous_, std::memory_order_release);
}

int64_t FakeClock::Now() const { return now_; }
void FakeClock::Set(int64_t now) { now_ = now; }
void FakeClock::Advance(int64_t seconds) { now_ += seconds; }

LocalTime ToLocalTime(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm fields {};
  LocalTime local;
  // On failure the default LocalTime comes back (1970-01-01 00:00, Thursday), not an error.
  if (localtime_r(&when, &fields) == nullptr) return local;
  local.year = fields.tm_year + 1900;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.weekday = fields.tm_wday;
  local.yearday = fields.tm_yday;
  return local;
}

int64_t FromLocalTime(const LocalTime& local) {
  struct tm fields {};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  // -1 lets mktime decide whether DST applies. mktime also normalizes out-of-range fields and
  // returns -1 when it cannot convert.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

std::string FormatLocalTime(int64_t seconds, const char* pattern) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm fields {};
  if (localtime_r(&when, &fields) == nullptr || pattern == nullptr || *pattern == '\0') return {};
  // strftime returns 0 both for a buffer that is too small and for an empty result, so grow
  // a few times before taking the result as empty.
  std::vector<char> buffer(128);
  // The buffer sizes tried are 128, 1024, 8192, 65536, 524288 and 4194304 bytes.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const size_t length = strftime(buffer.data(), buffer.size(), pattern, &fields);
    if (length > 0) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 8);
  }
  return {};
}

Date LocalDate(int64_t seconds) {
  const LocalTime local = ToLocalTime(seconds);
  return Date{local.year, local.month, local.day};
}

// Example: 2024-02-28 plus 2 days gives 2024-03-01, because 2024 has a 29 February.
Date AddDays(const Date& date, int days) {
  return CivilFromDays(DaysFromCivil(date.year, date.month, date.day) + days);
}

}  // namespace platform
