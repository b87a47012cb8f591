// AppendSample over one whole simulated day of one device at 1 s intervals (86 400 readings
// into one day file). Prints the mean and median append time of the first and of the last
// hour, and the mean over the day; the target is a last hour within 1.5x of the first: the
// checksum runs on from the last append instead of re-reading the day file, and is written
// into the existing .crc in place. The medians show the cost apart from the pauses that other
// load on the machine adds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "platform/clock.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/temp_home.h"

namespace {

double Mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  testing_support::TempHome home;
  constexpr int kDevice = 7;
  constexpr int kSeconds = 86400;
  constexpr int kHour = 3600;
  const int64_t start = LocalSeconds(2022, 6, 13, 0);

  std::vector<double> first_hour;
  std::vector<double> last_hour;
  double day = 0;
  int failures = 0;
  for (int second = 0; second < kSeconds; ++second) {
    CSample sample;
    sample.Set(-18.25f + static_cast<float>(second % 1000) / 10.0f, start + second, "Celsius",
               0.0f);
    const auto began = std::chrono::steady_clock::now();
    if (!AppendSample(sample, kDevice)) ++failures;
    const double took =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    day += took;
    if (second < kHour) first_hour.push_back(took);
    if (second >= kSeconds - kHour) last_hour.push_back(took);
  }
  std::printf(
      "AppendSample, %d readings at 1 s into one day file: first hour %.1f us (median %.1f), "
      "last hour %.1f us (median %.1f) per append, ratio %.2f (target <= 1.5); day %.1f us; "
      "%d failures\n",
      kSeconds, Mean(first_hour), Median(first_hour), Mean(last_hour), Median(last_hour),
      Mean(last_hour) / Mean(first_hour), day / kSeconds, failures);
  return failures == 0 ? 0 : 1;
}
