// Service start: the installed HalvorineService is started with svcctl under temporary roots,
// and the time from the start call to the first answer of the monitor server on port 3010 is
// measured (target: under 1 s), in three cases:
// - many device files (default 3,000) and an empty data folder, the devices pointing at a
//   loopback port where nothing listens;
// - 300 devices at 1 s answering from a simulated device, with an empty data folder (the
//   rounds add a few readings each);
// - the same 300 devices, each with a full day of readings at 1 s in today's day file
//   (86,400 lines, about 3 MB each). For this case the bench also prints when every device
//   has its first reading after the start: each device checks its day file then.
// Uses the real ports 80 and 3010: run inside `unshare -n`.
//
//   service_start_bench [device files, default 3000] [rounds, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/service_manager.h"
#include "platform/socket.h"
#include "server/crc16.h"
#include "server/day_file_check.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "server/service_host.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/service_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Asks 3010 for the server time until it answers; the time since `start`, or a negative
// value when it never answered within a minute.
double MillisecondsToFirstAnswer(Clock::time_point start) {
  while (Clock::now() - start < 60s) {
    MonitorClient client(1s);
    MonitorRequest request;
    request.command = kMonitorServerTime;
    MonitorClient::Reply reply;
    if (client.Connect("127.0.0.1", 3010) && client.Ask(request, &reply) &&
        reply.status == kMonitorAccepted) {
      return MillisecondsSince(start);
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// The reading time of device `id` as port 3010 reports it; 0 when it has none or no answer.
int32_t ReadingTime(int id) {
  MonitorClient client(1s);
  MonitorRequest request;
  request.command = kMonitorDeviceStatus;
  request.device_id = id;
  MonitorClient::Reply reply;
  if (!client.Connect("127.0.0.1", 3010) || !client.Ask(request, &reply) ||
      reply.records.size() != 1) {
    return 0;
  }
  return GetMonitorInt32(reply.records[0].payload.data() + 68);
}

// Waits until devices 1..count have a reading taken at or after `since`; the time since
// `start`, or a negative value after two minutes.
double MillisecondsToAllRead(Clock::time_point start, int count, int64_t since) {
  for (int id = 1; id <= count;) {
    if (ReadingTime(id) >= since) {
      ++id;
      continue;
    }
    if (Clock::now() - start > 120s) return -1;
    std::this_thread::sleep_for(5ms);
  }
  return MillisecondsSince(start);
}

// Today's day file of `device_id` with a reading for every second of the day, and its .crc.
void WriteFullDay(int device_id) {
  const platform::Date today = platform::LocalDate(platform::NowSeconds());
  platform::LocalTime midnight;
  midnight.year = today.year;
  midnight.month = today.month;
  midnight.day = today.day;
  const int64_t start = platform::FromLocalTime(midnight);
  std::string content;
  CSample sample;
  for (int second = 0; second < 86400; ++second) {
    sample.Set(-18.25f + static_cast<float>(second % 1000) / 10.0f, start + second, "Celsius",
               0.0f);
    content += sample.FormatLine(2);
  }
  platform::CreateFolderChain(GetSampleDirectory(start, device_id));
  std::ofstream(GetSampleFilePath(start, device_id), std::ios::binary) << content;
  std::ofstream(GetChecksumFilePath(start, device_id), std::ios::binary)
      << ChecksumFileBytes(Crc16Kermit(content));
}

struct Round {
  double answered_ms = 0;
  double all_read_ms = 0;
};

// Starts and stops the service `rounds` times; false when it failed.
bool RunRounds(testing_support::ServiceMachine& machine, int rounds, int devices_to_read,
               std::vector<Round>* results) {
  for (int round = 1; round <= rounds; ++round) {
    const int64_t since = platform::NowSeconds();
    const auto start = Clock::now();
    if (machine.Svcctl({"start", kServiceName}).exit_code != 0) {
      std::fprintf(stderr, "the service did not start\n");
      return false;
    }
    Round result;
    result.answered_ms = MillisecondsToFirstAnswer(start);
    if (result.answered_ms < 0) {
      std::fprintf(stderr, "port 3010 never answered\n");
      return false;
    }
    if (devices_to_read > 0) {
      result.all_read_ms = MillisecondsToAllRead(start, devices_to_read, since);
    }
    results->push_back(result);
    machine.Svcctl({"stop", kServiceName});
    machine.WaitForState(kServiceName, platform::kServiceStopped);
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs one case and prints its line; false when it failed.
bool RunCase(testing_support::ServiceMachine& machine, const char* name, int rounds,
             int devices_to_read) {
  std::vector<Round> results;
  if (!RunRounds(machine, rounds, devices_to_read, &results)) return false;
  std::vector<double> answered;
  std::vector<double> all_read;
  for (const Round& round : results) {
    answered.push_back(round.answered_ms);
    all_read.push_back(round.all_read_ms);
  }
  std::printf("%s: port 3010 answering after %.0f ms (median of %d; target < 1000 ms)", name,
              Median(answered), rounds);
  if (devices_to_read > 0) {
    std::printf(", every device read after %.0f ms", Median(all_read));
  }
  std::printf("\n");
  return true;
}

std::vector<testing_support::ConfiguredDevice> Devices(int count, int port, int interval) {
  std::vector<testing_support::ConfiguredDevice> devices;
  for (int id = 1; id <= count; ++id) {
    char name[16];
    std::snprintf(name, sizeof name, "D%04d", id);
    devices.push_back({.id = id, .name = name, .port = port, .log_interval = interval});
  }
  return devices;
}

}  // namespace

int main(int argc, char** argv) {
  const int device_files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  constexpr int kFullDayDevices = 300;

  testing_support::ServiceMachine machine;
  if (machine.HalvorineService({"-install"}).exit_code != 0) {
    std::fprintf(stderr, "the service could not be installed\n");
    return 1;
  }

  // A port that was free a moment ago: every device is refused at once.
  const int closed_port = [] {
    auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
    return listener ? listener->port() : 1;
  }();
  testing_support::WriteDeviceConfiguration(machine.home().config(),
                                            Devices(device_files, closed_port, 600));
  char name[96];
  std::snprintf(name, sizeof name, "%d device files, empty data folder", device_files);
  if (!RunCase(machine, name, rounds, 0)) return 1;

  DeviceSimulator simulator{DeviceSimulator::Options{}};
  if (!simulator.Start()) {
    std::fprintf(stderr, "no simulated device\n");
    return 1;
  }
  testing_support::WriteDeviceConfiguration(machine.home().config(),
                                            Devices(kFullDayDevices, simulator.port(), 1));
  std::snprintf(name, sizeof name, "%d devices at 1 s, empty data folder", kFullDayDevices);
  if (!RunCase(machine, name, rounds, kFullDayDevices)) return 1;

  std::filesystem::remove_all(machine.home().data());
  for (int id = 1; id <= kFullDayDevices; ++id) WriteFullDay(id);
  std::snprintf(name, sizeof name, "%d devices at 1 s, each with a full day at 1 s",
                kFullDayDevices);
  if (!RunCase(machine, name, rounds, kFullDayDevices)) return 1;

  machine.HalvorineService({"-remove"});
  return 0;
}
