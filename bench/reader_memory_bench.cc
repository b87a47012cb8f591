// The installed service's memory while many clients read large files at once.
// HalvorineService is started with svcctl under temporary roots (real ports 80 and 3010: run
// inside `unshare -n`) with one simulated device configured, and beside it:
//   - a yearly alarm log of 400 000 events (48 bytes each) spread over this year up to now;
//   - a full day file of a device read every second (86 400 readings), yesterday's.
// Prints for each: the service's resident memory before, its peak while the clients asked at
// once for the last hour (target: under 64 MB), and what stayed resident after they were done.
//
//   reader_memory_bench [clients, default 50] [rounds, default 3]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "server/service_host.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/service_machine.h"
#include "tests/fixtures/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAlarmEvents = 400000;
constexpr int kSecondDevice = 900;  // not configured: its readings are only read
constexpr int kServicePort = 3010;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A field of /proc/<pid>/status in KiB, 0 when unknown.
long StatusKiB(uint32_t pid, const char* field) {
  const std::string status =
      testing_support::ReadTextFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(field));
}

// Lets VmHWM start again from the current resident size; false when the system refuses.
bool ResetPeak(uint32_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

void WriteAlarmLog(int64_t now) {
  const platform::Date today = platform::LocalDate(now);
  const int64_t year_start = LocalSeconds(today.year, 1, 1, 0);
  const int64_t span = std::max<int64_t>(now - year_start, kAlarmEvents);
  std::string text;
  text.reserve(static_cast<size_t>(kAlarmEvents) * 48);
  for (int i = 0; i < kAlarmEvents; ++i) {
    const int64_t time = year_start + span * i / kAlarmEvents;
    CAlarmEvent event(i % 2 == 0 ? "Value" : "Comm", i % 4, time);
    event.SetDevice("D" + std::to_string(1 + i % 300), 1 + i % 300);
    text += event.FormatLine();
  }
  testing_support::WriteTextFile(GetYearAlarmLogPath(now), text);
}

// Yesterday's day file of kSecondDevice, a reading every second; returns the day's last second.
int64_t WriteFullDayFile(int64_t now) {
  const platform::Date yesterday = platform::AddDays(platform::LocalDate(now), -1);
  const int64_t start = LocalSeconds(yesterday.year, yesterday.month, yesterday.day, 0);
  const platform::Date today = platform::LocalDate(now);
  const int64_t end = LocalSeconds(today.year, today.month, today.day, 0);
  std::string text;
  for (int64_t time = start; time < end; ++time) {
    CSample sample;
    sample.Set(4.0f + static_cast<float>(time % 10) / 10.0f, time, "Celsius", 0.0f);
    text += sample.FormatLine(2);
  }
  testing_support::WriteTextFile(GetSampleFilePath(start, kSecondDevice), text);
  return end - 1;
}

struct Round {
  long before_kib = 0;
  long peak_kib = 0;
  long after_kib = 0;
  long records = 0;  // of one client
  int failed = 0;
  double seconds = 0;
};

// `clients` clients connect, then all send `request` at the same moment and read the reply.
Round AskAtOnce(uint32_t pid, int clients, const MonitorRequest& request) {
  Round round;
  std::atomic<int> connected{0};
  std::atomic<int> finished{0};
  std::atomic<int> failed{0};
  std::atomic<long> records{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      MonitorClient client(60s);
      const bool ok = client.Connect("127.0.0.1", kServicePort);
      ++connected;
      while (!go.load()) std::this_thread::sleep_for(1ms);
      MonitorClient::Reply reply;
      if (ok && client.Ask(request, &reply) && reply.status == kMonitorAccepted) {
        records = static_cast<long>(reply.records.size());
      } else {
        ++failed;
      }
      ++finished;
    });
  }
  while (connected.load() < clients) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  round.before_kib = StatusKiB(pid, "VmRSS:");
  const bool hwm = ResetPeak(pid);
  long sampled = round.before_kib;
  const auto began = Clock::now();
  go = true;
  while (finished.load() < clients) {
    sampled = std::max(sampled, StatusKiB(pid, "VmRSS:"));
    std::this_thread::sleep_for(2ms);
  }
  round.seconds = Seconds(Clock::now() - began);
  for (std::thread& thread : threads) thread.join();
  round.peak_kib = hwm ? std::max(sampled, StatusKiB(pid, "VmHWM:")) : sampled;
  std::this_thread::sleep_for(1s);
  round.after_kib = StatusKiB(pid, "VmRSS:");
  round.records = records.load();
  round.failed = failed.load();
  return round;
}

// Starts the service, lets `clients` clients ask for `request` at once `rounds` times and
// prints the service's memory, then stops the service; false when it did not start.
bool RunScenario(testing_support::ServiceMachine& machine, const char* what, int clients,
                 int rounds, const MonitorRequest& request) {
  if (machine.Svcctl({"start", kServiceName}).exit_code != 0 ||
      !machine.WaitForState(kServiceName, platform::kServiceRunning)) {
    std::fprintf(stderr, "the service did not start\n");
    return false;
  }
  platform::ServiceStatus status;
  machine.Query(kServiceName, &status);
  const uint32_t pid = status.process_id;
  std::printf("%s: service (pid %u) resident at start %.1f MB\n", what, pid,
              StatusKiB(pid, "VmRSS:") / 1024.0);
  long peak = 0;
  long after = 0;
  int failed = 0;
  for (int r = 0; r < rounds; ++r) {
    const Round round = AskAtOnce(pid, clients, request);
    std::printf(
        "  round %d: %.2f s, %ld records each, %d failed; resident %.1f MB before, peak %.1f MB, "
        "%.1f MB after\n",
        r + 1, round.seconds, round.records, round.failed, round.before_kib / 1024.0,
        round.peak_kib / 1024.0, round.after_kib / 1024.0);
    peak = std::max(peak, round.peak_kib);
    after = std::max(after, round.after_kib);
    failed += round.failed;
  }
  std::printf("%s, %d clients at once: peak %.1f MB resident (target < 64 MB), %.1f MB after, "
              "%d failed\n",
              what, clients, peak / 1024.0, after / 1024.0, failed);
  machine.Svcctl({"stop", kServiceName});
  machine.WaitForState(kServiceName, platform::kServiceStopped);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  testing_support::ServiceMachine machine;
  DeviceSimulator simulator(DeviceSimulator::Options{});
  if (!simulator.Start()) {
    std::fprintf(stderr, "cannot start the device simulator\n");
    return 1;
  }
  testing_support::WriteDeviceConfiguration(
      machine.home().config(), {{.id = 1, .name = "D001", .port = simulator.port(),
                                 .log_interval = 60}});
  const int64_t now = platform::NowSeconds();
  WriteAlarmLog(now);
  const int64_t day_end = WriteFullDayFile(now);

  if (machine.HalvorineService({"-install"}).exit_code != 0) {
    std::fprintf(stderr, "the service could not be installed\n");
    return 1;
  }
  MonitorRequest alarms;
  alarms.command = kMonitorAlarmEvents;
  alarms.from = now - 3600;
  alarms.to = now + 1;
  MonitorRequest readings;
  readings.command = kMonitorReadings;
  readings.device_id = kSecondDevice;
  readings.from = day_end - 3599;
  readings.to = day_end;
  const bool ok =
      RunScenario(machine, "last hour of a 400,000-event alarm log", clients, rounds, alarms) &&
      RunScenario(machine, "last hour of a 1 s device's full day file", clients, rounds, readings);
  machine.HalvorineService({"-remove"});
  simulator.Stop();
  return ok ? 0 : 1;
}
