// 300 simulated devices polled at a 60 s interval with the service's own timing: is every
// device read within each minute, and how late is each reading against its interval?
// Usage: device_manager_bench [minutes]   (default 2)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "server/device_manager.h"
#include "server/device_simulator.h"
#include "tests/fixtures/temp_home.h"

namespace {

constexpr int kDevices = 300;
constexpr int kInterval = 60;
constexpr int kSimulators = 3;

// Writes dacs.cfg, which lists every id, and one <id>.cfg per device, with CRLF line endings, a
// kInterval log interval and alarm limits of 80 and -20. Device i uses ports[i % ports.size()], so
// with three simulators device 3 goes to ports[0] and device 1 to ports[1]. main calls this before
// Init, then checks that all kDevices devices were loaded.
void WriteConfiguration(const testing_support::TempHome& home, const std::vector<int>& ports) {
  std::string list = "[DACSLIST]\r\nnumberDACS=" + std::to_string(kDevices) + "\r\n";
  for (int i = 1; i <= kDevices; ++i) {
    list += "dacs" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    testing_support::WriteTextFile(
        home.config() + "/" + std::to_string(i) + ".cfg",
        "[DACS]\r\nid=" + std::to_string(i) + "\r\npseudoName=Dev" + std::to_string(i) +
            "\r\nIPAddress=127.0.0.1\r\nIPPort=" + std::to_string(ports[i % ports.size()]) +
            "\r\nlogInterval=" + std::to_string(kInterval) +
            "\r\nStage1AlarmInterval=600\r\nStage2AlarmInterval=1800\r\n"
            "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=80\r\n"
            "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=-20\r\n");
  }
  testing_support::WriteTextFile(home.config() + "/dacs.cfg", list);
}

}  // namespace

int main(int argc, char** argv) {
  // A count below one, or text that strtol cannot read as a number (giving 0), becomes one minute.
  const long minutes = argc > 1 ? std::max(1L, strtol(argv[1], nullptr, 10)) : 2;
  testing_support::TempHome home;

  std::vector<std::unique_ptr<DeviceSimulator>> simulators;
  std::vector<int> ports;
  for (int i = 0; i < kSimulators; ++i) {
    DeviceSimulator::Options options;
    options.drift = 0.01;
    simulators.push_back(std::make_unique<DeviceSimulator>(options));
    if (!simulators.back()->Start()) {
      fprintf(stderr, "cannot start a device simulator\n");
      return 1;
    }
    ports.push_back(simulators.back()->port());
  }
  WriteConfiguration(home, ports);

  DeviceManager manager;
  if (!manager.Init() || manager.GetCount() != kDevices || !manager.Start()) {
    fprintf(stderr, "device manager did not start\n");
    return 1;
  }
  // The per-minute windows below start from this wall-clock second, because reading times are
  // compared with it. The steady clock only bounds the polling loop and the first-pass time.
  const int64_t start = platform::NowSeconds();
  const auto steady_start = std::chrono::steady_clock::now();
  printf("%d devices, interval %d s, %ld minute(s), %d simulators\n", kDevices, kInterval, minutes,
         kSimulators);

  // Every reading time seen per device, by polling the statuses as a monitor client would.
  std::vector<std::vector<int64_t>> readings(kDevices + 1);
  // Polling runs two seconds past the last minute, so a reading near that minute's end is still
  // seen. For example, 2 minutes give 122 s.
  const auto end = steady_start + std::chrono::minutes(minutes) + std::chrono::seconds(2);
  double first_pass = -1;
  while (std::chrono::steady_clock::now() < end) {
    int read = 0;
    for (int id = 1; id <= kDevices; ++id) {
      const int64_t time = manager.GetDeviceStatusById(id).reading_time;
      // A reading time of 0 means the device has not been read yet. A time is stored only when it
      // differs from the last one seen, so the 200 ms polling does not count one reading several
      // times.
      if (time != 0 && (readings[id].empty() || readings[id].back() != time)) {
        readings[id].push_back(time);
      }
      if (!readings[id].empty()) ++read;
    }
    // This is set once, when every device has at least one reading. It stays -1 if that never
    // happens, which makes the run fail.
    if (first_pass < 0 && read == kDevices) {
      first_pass =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  manager.Stop();
  for (auto& simulator : simulators) simulator->Stop();

  printf("first pass: all %d devices read after %.2f s\n", kDevices, first_pass);
  bool all_ok = first_pass >= 0;
  for (long minute = 0; minute < minutes; ++minute) {
    // The windows are half-open. With start 1000, the second minute covers 1060 through 1119.
    const int64_t from = start + minute * 60;
    const int64_t to = from + 60;
    int read = 0;
    for (int id = 1; id <= kDevices; ++id) {
      const auto& times = readings[id];
      if (std::any_of(times.begin(), times.end(), [&](int64_t t) { return t >= from && t < to; })) {
        ++read;
      }
    }
    printf("minute %ld: %d of %d devices read\n", minute + 1, read, kDevices);
    if (read != kDevices) all_ok = false;
  }

  // Lateness: how much longer than the interval passed between two readings of one device.
  std::vector<int64_t> lateness;
  for (int id = 1; id <= kDevices; ++id) {
    for (size_t i = 1; i < readings[id].size(); ++i) {
      // Lateness is the gap minus the interval. Readings at 1000 and 1062 give 2 s, and an early
      // reading gives a negative value.
      lateness.push_back(readings[id][i] - readings[id][i - 1] - kInterval);
    }
  }
  if (!lateness.empty()) {
    // Sorting makes front() the minimum and back() the maximum. The p99 index is size * 99 / 100,
    // so 300 gaps give index 297.
    std::sort(lateness.begin(), lateness.end());
    double sum = 0;
    for (int64_t late : lateness) sum += static_cast<double>(late);
    printf("lateness over %zu intervals: min %lld s, mean %.2f s, p99 %lld s, max %lld s\n",
           lateness.size(), static_cast<long long>(lateness.front()),
           sum / static_cast<double>(lateness.size()),
           static_cast<long long>(lateness[lateness.size() * 99 / 100]),
           static_cast<long long>(lateness.back()));
  }
  printf("%s\n", all_ok ? "every device read within every minute" : "SOME DEVICES MISSED");
  // The exit code is 2 when any minute missed a device or the first full pass never happened.
  return all_ok ? 0 : 2;
}
