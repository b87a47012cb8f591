/*
 * Checks the calendar helpers, local-time conversion, strftime-style formatting and clock
 * substitution in the platform clock. AddDays is tested against a table, a four-year day-by-day
 * walk, and daylight-saving changes where stepping by 86400 seconds goes wrong. ScopedTimeZone
 * selects the zone for one block, so each case sees the offsets it expects. The last test shows
 * that ScopedClockForTesting scopes nest, each restoring the clock that was current before it.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using platform_fixture::ScopedTimeZone;

// The table covers month and year ends, both leap rules (2000 is leap, 1900 and 2100 are not),
// negative and zero steps, the 1970 epoch, and 146097 days (400 Gregorian years), which lands on
// the same month and day.
TEST(AddDays, StepsAcrossMonthYearAndLeapDayBoundaries) {
  struct Case {
    Date from;
    int days;
    Date expected;
  };
  const Case cases[] = {
      {{2022, 1, 31}, 1, {2022, 2, 1}},    {{2022, 4, 30}, 1, {2022, 5, 1}},
      {{2021, 12, 31}, 1, {2022, 1, 1}},   {{2022, 1, 1}, -1, {2021, 12, 31}},
      {{2024, 2, 28}, 1, {2024, 2, 29}},   {{2024, 2, 29}, 1, {2024, 3, 1}},
      {{2023, 2, 28}, 1, {2023, 3, 1}},    {{2024, 3, 1}, -1, {2024, 2, 29}},
      {{2000, 2, 28}, 1, {2000, 2, 29}},   {{1900, 2, 28}, 1, {1900, 3, 1}},
      {{2100, 2, 28}, 1, {2100, 3, 1}},    {{2024, 1, 1}, 366, {2025, 1, 1}},
      {{2023, 1, 1}, 365, {2024, 1, 1}},   {{2022, 6, 13}, 0, {2022, 6, 13}},
      {{1969, 12, 31}, 1, {1970, 1, 1}},   {{1970, 1, 1}, -1, {1969, 12, 31}},
      {{2038, 1, 19}, 1, {2038, 1, 20}},   {{2022, 3, 15}, 146097, {2422, 3, 15}},
      {{2022, 3, 15}, -30, {2022, 2, 13}},
  };
  for (const Case& c : cases) {
    const Date got = AddDays(c.from, c.days);
    // The message prints input, step and result, so a failing row can be told apart from the
    // others.
    EXPECT_EQ(got, c.expected) << c.from.year << "-" << c.from.month << "-" << c.from.day << " + "
                               << c.days << " gave " << got.year << "-" << got.month << "-"
                               << got.day;
  }
}

// Expected dates come from the test's own month lengths, so the first skipped or repeated day
// stops the walk at the ASSERT_EQ.
TEST(AddDays, WalkingFourYearsDayByDayVisitsEveryCalendarDateOnce) {
  const int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Date date{2023, 1, 1};
  for (int year = 2023; year <= 2026; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // February 2024 is the only leap February in the walk: 28 + 1 = 29.
      const int last = days_in_month[month - 1] + (month == 2 && year == 2024 ? 1 : 0);
      for (int day = 1; day <= last; ++day) {
        ASSERT_EQ(date, (Date{year, month, day}));
        date = AddDays(date, 1);
      }
    }
  }
  // After 365 + 366 + 365 + 365 = 1461 steps, the date is the day after the last one visited.
  EXPECT_EQ(date, (Date{2027, 1, 1}));
}

TEST(AddDays, NoDayIsSkippedOrRepeatedAcrossDaylightSavingChanges) {
  ScopedTimeZone berlin("Europe/Berlin");
  // 00:30 on the day the clocks go back is followed by a 25-hour day: adding 86400 s would
  // land on the same date, and near the spring change it would skip one.
  const int64_t autumn = FromLocalTime(LocalTime{2022, 10, 30, 0, 30, 0});
  // This asserts that the seconds shortcut really fails here (00:30 plus 24 hours is 23:30 on the
  // same date), so the AddDays check below means something.
  ASSERT_EQ(LocalDate(autumn + 86400), (Date{2022, 10, 30}));
  EXPECT_EQ(AddDays(LocalDate(autumn), 1), (Date{2022, 10, 31}));

  const int64_t spring = FromLocalTime(LocalTime{2022, 3, 26, 23, 30, 0});
  // 23:30 on 26 March plus 24 hours is 00:30 on the 28th, because the 27th lasts only 23 hours.
  ASSERT_EQ(LocalDate(spring + 86400), (Date{2022, 3, 28}));
  EXPECT_EQ(AddDays(LocalDate(spring), 1), (Date{2022, 3, 27}));

  // Local midnights of a whole year, reached by stepping dates, are each a distinct day in
  // order, and their spacing shows both changes.
  Date date{2022, 1, 1};
  int64_t previous_midnight = FromLocalTime(LocalTime{2022, 1, 1, 0, 0, 0});
  std::set<int64_t> spacings;
  // 2022 is not a leap year, so 365 steps from 1 January end on 1 January 2023.
  for (int i = 0; i < 365; ++i) {
    date = AddDays(date, 1);
    const int64_t midnight = FromLocalTime(LocalTime{date.year, date.month, date.day, 0, 0, 0});
    ASSERT_EQ(LocalDate(midnight), date);
    spacings.insert(midnight - previous_midnight);
    previous_midnight = midnight;
  }
  EXPECT_EQ(date, (Date{2023, 1, 1}));
  // 82800 is the 23-hour spring day, 90000 the 25-hour autumn day, and 86400 every other day; no
  // fourth spacing may appear.
  EXPECT_EQ(spacings, (std::set<int64_t>{82800, 86400, 90000}));
}

TEST(LocalTime, FieldsFollowTheTimeZone) {
  {
    ScopedTimeZone utc("UTC");
    const LocalTime local = ToLocalTime(1655129109);
    EXPECT_EQ(local.year, 2022);
    EXPECT_EQ(local.month, 6);
    EXPECT_EQ(local.day, 13);
    EXPECT_EQ(local.hour, 14);
    EXPECT_EQ(local.minute, 5);
    EXPECT_EQ(local.second, 9);
    // June 13 comes after 151 days of January to May, so a zero-based yearday is 151 + 13 − 1 =
    // 163.
    EXPECT_EQ(local.weekday, 1);  // a Monday
    EXPECT_EQ(local.yearday, 163);
    EXPECT_EQ(FromLocalTime(local), 1655129109);
  }
  {
    ScopedTimeZone berlin("Europe/Berlin");
    const LocalTime local = ToLocalTime(1655129109);
    // 14:05 UTC plus Berlin's two-hour summer offset gives 16.
    EXPECT_EQ(local.hour, 16);  // summer time, two hours ahead
    EXPECT_EQ(FromLocalTime(local), 1655129109);
    // Near midnight the local date differs from the UTC date.
    EXPECT_EQ(LocalDate(1655157599 + 1), (Date{2022, 6, 14}));
    EXPECT_EQ(LocalDate(1655157599), (Date{2022, 6, 13}));
  }
}

TEST(FormatLocalTime, FormatsStrftimePatternsInLocalTime) {
  struct Case {
    const char* zone;
    int64_t seconds;
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", 1655129109, "%Y-%m-%d %H:%M:%S", "2022-06-13 14:05:09"},
      {"UTC", 1655129109, "log_%Y_%m_%d.log", "log_2022_06_13.log"},
      {"UTC", 1672887845, "%Y-%m-%d %H:%M:%S", "2023-01-05 03:04:05"},
      {"UTC", 1672887845, "log_%Y_%m_%d.log", "log_2023_01_05.log"},
      {"Europe/Berlin", 1655157599, "%Y-%m-%d %H:%M:%S", "2022-06-13 23:59:59"},
      {"Europe/Berlin", 1655157600, "log_%Y_%m_%d.log", "log_2022_06_14.log"},
      {"UTC", 0, "%Y", "1970"},
      {"UTC", 1655129109, "", ""},
  };
  for (const Case& c : cases) {
    // The zone is set inside the loop, so each case gets the offset its expectation assumes.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatLocalTime(c.seconds, c.pattern), c.expected) << c.zone << " " << c.pattern;
  }
}

TEST(FormatLocalTime, LongResultsAreNotCut) {
  ScopedTimeZone utc("UTC");
  std::string pattern;
  std::string expected;
  // 100 repetitions make a 500-character result, which any fixed output buffer smaller than that
  // would truncate.
  for (int i = 0; i < 100; ++i) {
    pattern += "%Y-";
    expected += "2022-";
  }
  EXPECT_EQ(FormatLocalTime(1655129109, pattern.c_str()), expected);
}

TEST(ScopedClockForTesting, InstallsTheFakeAndRestoresThePreviousClock) {
  const int64_t before = NowSeconds();
  EXPECT_GT(before, 1600000000);  // the system clock
  FakeClock outer(1000);
  {
    // The fake is installed by reference, so the later Advance and Set calls show through
    // NowSeconds.
    ScopedClockForTesting use_outer(outer);
    EXPECT_EQ(NowSeconds(), 1000);
    outer.Advance(5);
    EXPECT_EQ(NowSeconds(), 1005);
    FakeClock inner(42);
    {
      ScopedClockForTesting use_inner(inner);
      EXPECT_EQ(NowSeconds(), 42);
      // CurrentClock hands back the installed object itself, not a copy of its time.
      EXPECT_EQ(&CurrentClock(), &inner);
    }
    // Leaving the inner scope restores the outer fake with its advanced value, not the system
    // clock.
    EXPECT_EQ(NowSeconds(), 1005);
    outer.Set(7);
    EXPECT_EQ(NowSeconds(), 7);
  }
  // GE rather than EQ, since the restored system clock kept running.
  EXPECT_GE(NowSeconds(), before);
}

}  // namespace
}  // namespace platform
