// The installed service under monitor load: HalvorineService started with svcctl under
// temporary roots (real ports 80 and 3010) with 300 simulated devices configured, then 199
// monitor clients at once asking for device status and an hour of readings.
//
// Prints the service's resident memory once every device has been read (target: under 64 MB)
// and its peak under load, the requests per second, and the median, 99th percentile and
// slowest reply; and how long a burst of 199 connections waits for its first reply.
//
//   monitor_server_bench [--burst] [seconds of load, default 10]
//
// The clients connect one after another (each once served) unless --burst is given: then all
// 199 connect at the same moment, and the time to their first reply shows how the listen
// backlog of 1 copes with a burst.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "server/service_host.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/service_machine.h"
#include "tests/fixtures/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDevices = 300;
constexpr int kClients = 199;
constexpr int kStoredMinutes = 24 * 60;

// VmRSS of `pid` in KiB, 0 when unknown.
long ResidentKiB(uint32_t pid) {
  const std::string status =
      testing_support::ReadTextFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// A day of one-minute readings for every device, written as the sampling thread writes them.
void StoreReadings(int64_t now) {
  for (int id = 1; id <= kDevices; ++id) {
    std::map<std::string, std::string> files;
    for (int minute = kStoredMinutes; minute > 0; --minute) {
      CSample sample;
      const int64_t time = now - minute * 60;
      sample.Set(4.0f + static_cast<float>(minute % 10) / 10.0f, time, "Celsius", 0.0f);
      files[GetSampleFilePath(time, id)] += sample.FormatLine(2);
    }
    for (const auto& [path, text] : files) testing_support::WriteTextFile(path, text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool burst = false;
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--burst") {
      burst = true;
    } else {
      seconds = std::max(1, std::atoi(argv[i]));
    }
  }
  testing_support::ServiceMachine machine;
  DeviceSimulator simulator(DeviceSimulator::Options{});
  if (!simulator.Start()) {
    std::fprintf(stderr, "cannot start the device simulator\n");
    return 1;
  }
  std::vector<testing_support::ConfiguredDevice> devices;
  for (int id = 1; id <= kDevices; ++id) {
    char name[16];
    std::snprintf(name, sizeof name, "D%03d", id);
    devices.push_back({.id = id, .name = name, .port = simulator.port(), .log_interval = 60});
  }
  testing_support::WriteDeviceConfiguration(machine.home().config(), devices);
  StoreReadings(platform::NowSeconds());

  if (machine.HalvorineService({"-install"}).exit_code != 0 ||
      machine.Svcctl({"start", kServiceName}).exit_code != 0 ||
      !machine.WaitForState(kServiceName, platform::kServiceRunning)) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  platform::ServiceStatus status;
  machine.Query(kServiceName, &status);
  const uint32_t pid = status.process_id;
  if (!testing_support::WaitUntil([&] { return simulator.requests() >= kDevices; }, 120s)) {
    std::fprintf(stderr, "only %d of %d devices were read\n", simulator.requests(), kDevices);
  }
  std::printf("resident memory with %d devices, all read: %.1f MB (target < 64 MB)\n", kDevices,
              ResidentKiB(pid) / 1024.0);

  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<long> requests{0};
  std::atomic<long> failures{0};
  std::atomic<int> ready{0};
  std::mutex latencies_mutex;
  std::vector<double> latencies;      // milliseconds
  std::vector<double> first_replies;  // from connect to the first reply, milliseconds
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    if (!burst) {
      testing_support::WaitUntil([&] { return ready.load() == c; }, 180s);
    }
    clients.emplace_back([&, c] {
      // Generous: with a listen backlog of 1, a burst of connections waits for the kernel's
      // handshake retransmissions before the server sees it.
      MonitorClient client(120s);
      const auto connecting = Clock::now();
      MonitorRequest first;
      first.command = kMonitorServerTime;
      MonitorClient::Reply first_reply;
      const bool connected = client.Connect("127.0.0.1", 3010) && client.Ask(first, &first_reply);
      {
        const std::lock_guard<std::mutex> lock(latencies_mutex);
        first_replies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - connecting).count());
      }
      ready.fetch_add(1);
      if (!connected) {
        if (failures++ == 0) std::fprintf(stderr, "first failure: %s\n", client.error().c_str());
        return;
      }
      std::vector<double> mine;
      while (!go.load()) std::this_thread::sleep_for(10ms);
      for (int i = 0; !done.load(); ++i) {
        MonitorRequest request;
        request.device_id = 1 + (c * 7 + i) % kDevices;
        if (i % 2 == 0) {
          request.command = kMonitorDeviceStatus;
        } else {
          request.command = kMonitorReadings;
          request.to = platform::NowSeconds();
          request.from = request.to - 3600;
        }
        MonitorClient::Reply reply;
        const auto began = Clock::now();
        if (!client.Ask(request, &reply) || reply.status != kMonitorAccepted) {
          if (failures++ == 0) {
            std::fprintf(stderr, "first failure: command %d: %s (status %d)\n", request.command,
                         client.error().c_str(), reply.status);
          }
          return;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        ++requests;
      }
      const std::lock_guard<std::mutex> lock(latencies_mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  // Every client served once (or failed) before the load starts.
  testing_support::WaitUntil([&] { return ready.load() == kClients; }, 180s);
  std::sort(first_replies.begin(), first_replies.end());
  std::printf("%d clients connecting %s: first reply after median %.1f ms, slowest %.1f ms\n",
              kClients, burst ? "at once" : "one after another",
              first_replies[first_replies.size() / 2], first_replies.back());
  const auto began = Clock::now();
  go = true;
  long peak = 0;
  while (Clock::now() - began < std::chrono::seconds(seconds)) {
    peak = std::max(peak, ResidentKiB(pid));
    std::this_thread::sleep_for(100ms);
  }
  done = true;
  for (std::thread& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();

  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  std::printf(
      "%d clients for %.1f s: %ld requests (status and 60 readings, alternating), "
      "%.0f requests/s, %ld failures\n",
      kClients, elapsed, requests.load(), requests.load() / elapsed, failures.load());
  std::printf("reply time: median %.2f ms, 99%% %.2f ms, slowest %.2f ms\n", at(0.5), at(0.99),
              latencies.empty() ? 0.0 : latencies.back());
  std::printf("resident memory under load: peak %.1f MB\n", peak / 1024.0);

  const auto stop_began = Clock::now();
  machine.Svcctl({"stop", kServiceName});
  machine.WaitForState(kServiceName, platform::kServiceStopped);
  std::printf("stop took %.2f s\n",
              std::chrono::duration<double>(Clock::now() - stop_began).count());
  machine.HalvorineService({"-remove"});
  simulator.Stop();
  return 0;
}
