// Time: 64-bit seconds since 1970 (UTC), local calendar fields through localtime_r, and
// dates stepped by calendar arithmetic (never by adding 86400 s).
//
// The current time comes from the process's Clock; tests replace it with a fake through
// ScopedClockForTesting. Safe from any thread (replacing the clock is for tests that own
// every thread that reads it).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970 (UTC).
  virtual int64_t Now() const = 0;
};

// The clock in force: the system clock unless a test installed another.
const Clock& CurrentClock();

// Seconds since 1970 from the clock in force.
int64_t NowSeconds();

// Installs `clock` for the lifetime of this object, then restores the previous one.
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(const Clock& clock);
  ~ScopedClockForTesting();
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  const Clock* previous_;
};

// A clock that returns what a test sets.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t now = 0) : now_(now) {}
  int64_t Now() const override;
  void Set(int64_t now);
  void Advance(int64_t seconds);

 private:
  int64_t now_;
};

// Local calendar fields (month 1-12, day 1-31, weekday 0 = Sunday, yearday 0-365).
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;
  int yearday = 0;
};

// The local calendar fields of `seconds`.
LocalTime ToLocalTime(int64_t seconds);

// Seconds since 1970 of a local calendar time (mktime; DST resolved by the C library).
int64_t FromLocalTime(const LocalTime& local);

// `seconds` in local time, formatted with a strftime pattern.
std::string FormatLocalTime(int64_t seconds, const char* pattern);

// A calendar date.
struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// The local date of `seconds`.
Date LocalDate(int64_t seconds);

// `date` moved by `days` calendar days (negative moves back).
Date AddDays(const Date& date, int days);

}  // namespace platform
