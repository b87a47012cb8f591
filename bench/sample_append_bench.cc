// AppendSample over one whole simulated day of one device at 1 s intervals (86 400 readings
// into one day file). Prints the mean append time of the first and of the last hour; the
// target is a last hour within 1.5x of the first: the checksum runs on from the last append
// instead of re-reading the day file, and is written into the existing .crc in place.
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/temp_home.h"

int main() {
  testing_support::TempHome home;
  constexpr int kDevice = 7;
  constexpr int kSeconds = 86400;
  constexpr int kHour = 3600;
  const int64_t start = LocalSeconds(2022, 6, 13, 0);

  double first_hour = 0;
  double last_hour = 0;
  int failures = 0;
  for (int second = 0; second < kSeconds; ++second) {
    CSample sample;
    sample.Set(-18.25f + static_cast<float>(second % 1000) / 10.0f, start + second, "Celsius",
               0.0f);
    const auto began = std::chrono::steady_clock::now();
    if (!AppendSample(sample, kDevice)) ++failures;
    const double took =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    if (second < kHour) first_hour += took;
    if (second >= kSeconds - kHour) last_hour += took;
  }
  first_hour /= kHour;
  last_hour /= kHour;
  std::printf(
      "AppendSample, %d readings at 1 s into one day file: first hour %.1f us, last hour %.1f us "
      "per append, ratio %.2f (target <= 1.5), %d failures\n",
      kSeconds, first_hour, last_hour, last_hour / first_hour, failures);
  return failures == 0 ? 0 : 1;
}
