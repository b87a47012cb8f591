// ReadSamples over one year of one-minute readings of one device (525 600 lines in 365 day
// files). Target: at least 1 000 000 lines/s.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "tests/fixtures/temp_home.h"

int main() {
  testing_support::TempHome home;
  constexpr int kDevice = 7;
  platform::LocalTime first_day;
  first_day.year = 2022;
  first_day.month = 1;
  first_day.day = 1;
  const int64_t start = platform::FromLocalTime(first_day);

  // The day files are written directly: through AppendSample every line would reread its
  // whole day file for the checksum, which is not what is measured here.
  int64_t lines = 0;
  int64_t time = start;
  for (int day = 0; day < 365; ++day) {
    const platform::Date date = platform::AddDays(platform::LocalDate(start), day);
    platform::LocalTime midnight;
    midnight.year = date.year;
    midnight.month = date.month;
    midnight.day = date.day;
    time = platform::FromLocalTime(midnight);
    std::string content;
    for (int minute = 0; minute < 1440; ++minute) {
      CSample sample;
      sample.Set(-18.25f + static_cast<float>(minute % 100) / 10.0f, time + 60 * minute,
                 "Celsius", 0.0f);
      content += sample.FormatLine(2);
      ++lines;
    }
    testing_support::WriteTextFile(GetSampleFilePath(time, kDevice), content);
  }
  const int64_t end = time + 86400;

  constexpr int kRuns = 5;
  double best_seconds = 1e9;
  size_t read = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto began = std::chrono::steady_clock::now();
    read = ReadSamples(kDevice, start, end).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (took.count() < best_seconds) best_seconds = took.count();
  }
  std::printf("ReadSamples: %zu of %lld lines in %.3f s (best of %d): %.0f lines/s (target 1000000)\n",
              read, static_cast<long long>(lines), best_seconds, kRuns, read / best_seconds);
  return read == static_cast<size_t>(lines) ? 0 : 1;
}
