// Service start with thousands of device files: the installed HalvorineService is started
// with svcctl under temporary roots, and the time from the start call to the first answer of
// the monitor server on port 3010 is measured (target: under 1 s with 3,000 device files).
// The devices point at a loopback port where nothing listens, so polling them costs little.
// Uses the real ports 80 and 3010: run inside `unshare -n`.
//
//   service_start_bench [devices, default 3000] [rounds, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"
#include "platform/socket.h"
#include "server/monitor_client.h"
#include "server/service_host.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/service_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int device_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  testing_support::ServiceMachine machine;
  // A port that was free a moment ago: every device is refused at once.
  const int closed_port = [] {
    auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
    return listener ? listener->port() : 1;
  }();
  std::vector<testing_support::ConfiguredDevice> devices;
  for (int id = 1; id <= device_count; ++id) {
    char name[16];
    std::snprintf(name, sizeof name, "D%04d", id);
    devices.push_back({.id = id, .name = name, .port = closed_port, .log_interval = 600});
  }
  testing_support::WriteDeviceConfiguration(machine.home().config(), devices);
  if (machine.HalvorineService({"-install"}).exit_code != 0) {
    std::fprintf(stderr, "the service could not be installed\n");
    return 1;
  }

  std::vector<double> times;
  for (int round = 1; round <= rounds; ++round) {
    const auto start = Clock::now();
    if (machine.Svcctl({"start", kServiceName}).exit_code != 0) {
      std::fprintf(stderr, "the service did not start\n");
      return 1;
    }
    const double ms = MillisecondsToFirstAnswer(start);
    if (ms < 0) {
      std::fprintf(stderr, "port 3010 never answered\n");
      return 1;
    }
    times.push_back(ms);
    std::printf("round %d: port 3010 answered %.0f ms after the start call\n", round, ms);
    machine.Svcctl({"stop", kServiceName});
    machine.WaitForState(kServiceName, platform::kServiceStopped);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "service start with %d device files: port 3010 answering after %.0f ms "
      "(median of %d; target < 1000 ms)\n",
      device_count, times[times.size() / 2], rounds);
  machine.HalvorineService({"-remove"});
  return 0;
}
