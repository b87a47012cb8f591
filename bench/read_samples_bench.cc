// ForEachSample, the reader behind a readings reply, over one year of one-minute readings of
// one device (525 600 lines in 365 day files), against reading the same files and splitting
// them into lines. Target: at least 1 000 000 lines/s.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "server/data_paths.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/temp_home.h"

int main() {
  testing_support::TempHome home;
  constexpr int kDevice = 7;
  const int64_t start = LocalSeconds(2022, 1, 1, 0);

  // The day files are written directly: the appends are not what is measured here.
  int64_t lines = 0;
  int64_t time = start;
  for (int day = 0; day < 365; ++day) {
    // Each day's start comes from its calendar date rather than start + day * 86400, so every file
    // begins at that day's local midnight even across a daylight-saving change.
    const platform::Date date = platform::AddDays(platform::LocalDate(start), day);
    time = LocalSeconds(date.year, date.month, date.day, 0);
    std::string content;
    for (int minute = 0; minute < 1440; ++minute) {
      CSample sample;
      // The value rises by 0.1 each minute from -18.25 to -8.35 and starts again every 100
      // minutes; each line is 60 s after the one before it.
      sample.Set(-18.25f + static_cast<float>(minute % 100) / 10.0f, time + 60 * minute, "Celsius",
                 0.0f);
      content += sample.FormatLine(2);
      ++lines;
    }
    testing_support::WriteTextFile(GetSampleFilePath(time, kDevice), content);
  }
  // After the loop, time holds the last day's midnight, so end is one day later and the range
  // covers all 365 files.
  const int64_t end = time + 86400;

  constexpr int kRuns = 5;
  double best_seconds = 1e9;
  size_t read = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto began = std::chrono::steady_clock::now();
    read = 0;
    // The callback returns ++read > 0, which is always true, so ForEachSample never stops early
    // and counts every sample in the range.
    ForEachSample(kDevice, start, end, [&](const CSample&) { return ++read > 0; });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // Only the fastest of the 5 runs is kept.
    if (took.count() < best_seconds) best_seconds = took.count();
  }
  double split_seconds = 1e9;
  size_t split = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto began = std::chrono::steady_clock::now();
    split = 0;
    std::string content;
    for (int day = 0; day < 365; ++day) {
      const platform::Date date = platform::AddDays(platform::LocalDate(start), day);
      if (!platform::ReadWholeFile(
              GetSampleFilePath(LocalSeconds(date.year, date.month, date.day), kDevice), content)) {
        // A day file that cannot be read is skipped, so split then counts fewer lines.
        continue;
      }
      // This baseline only splits the content into lines without parsing them, which gives the
      // ratio printed below.
      data_paths::ForEachLine(content, [&](std::string_view) { ++split; });
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (took.count() < split_seconds) split_seconds = took.count();
  }
  std::printf(
      "ForEachSample: %zu of %lld lines in %.3f s (best of %d): %.0f lines/s (target 1000000); "
      "splitting %zu lines: %.3f s, %.1fx of that\n",
      read, static_cast<long long>(lines), best_seconds, kRuns, read / best_seconds, split,
      split_seconds, best_seconds / split_seconds);
  // Exits 1 unless ForEachSample returned exactly the 525,600 lines written (365 × 1440).
  return read == static_cast<size_t>(lines) ? 0 : 1;
}
