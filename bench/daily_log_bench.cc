// Level-3 log lines per second on one thread, as the server writes one per sampling step of
// every device: each line opens, appends to and closes the day's file; the home and the
// stamp come from the writer's caches.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "shared/daily_log.h"
#include "tests/fixtures/temp_home.h"

int main(int argc, char** argv) {
  const long lines = argc > 1 ? strtol(argv[1], nullptr, 10) : 200000;
  testing_support::TempHome machine;
  const std::string message = "Device 12 [Cold room 3]: read 4.25 C, next sample in 60 s";

  for (int i = 0; i < 1000; ++i) WriteLogLevel3(message);  // warm the caches

  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i) WriteLogLevel3(message);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const size_t bytes = machine.ReadAllLogs().size();
  printf("WriteLogLevel3: %ld lines in %.3f s = %.0f lines/s (%zu bytes logged)\n", lines, seconds,
         static_cast<double>(lines) / seconds, bytes);
  return 0;
}
