// Seconds since 1970 of a local calendar time, for the tests of the files named by local
// dates (sample files, alarm logs).
#pragma once

#include <cstdint>

#include "platform/clock.h"

inline int64_t LocalSeconds(int year, int month, int day, int hour = 12, int minute = 0,
                            int second = 0) {
  platform::LocalTime local;
  local.year = year;
  local.month = month;
  local.day = day;
  local.hour = hour;
  local.minute = minute;
  local.second = second;
  return platform::FromLocalTime(local);
}
