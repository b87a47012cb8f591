// The installed service under monitor load, side by side with a minimal monitor server of the
// bench's own that sends the same bytes from memory (a thread per connection, one send per
// reply). HalvorineService is started with svcctl under temporary roots (real ports 80 and
// 3010: run inside `unshare -n`) with 300 simulated devices configured and a day of one-minute
// readings stored for each, and a year of one-minute readings for one more device id.
//
// Prints, for the service and the minimal server and their ratio:
//   - 199 clients connecting at once: how many got no first reply, and the slowest one
//     (target: none lost, slowest under 100 ms);
//   - 199 clients x 100 requests, status and one hour of readings alternating: requests per
//     second (target: the service at least 50 % of the minimal server);
//   - readings of 1, 30 and 365 days: end-to-end time per record against the time per line of
//     splitting the same day files into lines (target: at most 20x);
//   - the service's peak resident memory while 20 clients each ask for 365 days (target:
//     under 64 MB);
//   - the service restarted under an address-space limit of 1 GiB (`ulimit -v 1048576`):
//     199 clients connecting at once on port 3010, then 199 posting at once on port 80, each
//     served or not (target: 199 of 199 on each port).
//
//   monitor_server_bench [requests per client, default 100]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/service_manager.h"
#include "server/data_paths.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "server/service_host.h"
#include "tests/fixtures/local_seconds.h"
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
constexpr int kYearDevice = 999;  // not configured: its readings are only read
constexpr int kYearDays = 365;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// VmRSS of `pid` in KiB, 0 when unknown.
long ResidentKiB(uint32_t pid) {
  const std::string status =
      testing_support::ReadTextFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

CSample Reading(int64_t time, int seed) {
  CSample sample;
  sample.Set(4.0f + static_cast<float>(seed % 10) / 10.0f, time, "Celsius", 0.0f);
  return sample;
}

// Writes the day files of `device` for the minutes [first, last), as the sampling thread
// writes them; returns the readings for the minimal server.
std::vector<CSample> StoreMinutes(int device, int64_t first, int64_t last) {
  std::vector<CSample> samples;
  std::string path;
  std::string text;
  for (int64_t time = first; time < last; time += 60) {
    const std::string day_path = GetSampleFilePath(time, device);
    if (day_path != path) {
      if (!path.empty()) testing_support::WriteTextFile(path, text);
      path = day_path;
      text.clear();
    }
    samples.push_back(Reading(time, static_cast<int>(time / 60)));
    text += samples.back().FormatLine(2);
  }
  if (!path.empty()) testing_support::WriteTextFile(path, text);
  return samples;
}

// ---- the minimal server ----------------------------------------------------------------

// Answers status requests with one fixed record and readings from memory, a thread per
// connection, each reply with one send.
class MinimalServer {
 public:
  explicit MinimalServer(const std::map<int, std::vector<CSample>>* samples) : samples_(samples) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, SOMAXCONN);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~MinimalServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
  }
  int port() const { return port_; }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    MonitorRequestBytes request;
    std::vector<uint8_t> reply;
    while (ReadAll(fd, request.data(), request.size())) {
      reply.clear();
      const MonitorRequest decoded = DecodeMonitorRequest(request);
      if (decoded.command == kMonitorReadings) {
        AddReadings(decoded, reply);
      } else {
        uint8_t payload[64] = {};
        PutMonitorInt32(decoded.device_id, payload);
        reply.push_back(kMonitorAccepted);
        const MonitorRecord record =
            MakeMonitorRecord(decoded.command, true, true, payload, sizeof payload);
        reply.insert(reply.end(), record.begin(), record.end());
      }
      if (!SendAll(fd, reply.data(), reply.size())) break;
    }
    close(fd);
  }

  void AddReadings(const MonitorRequest& request, std::vector<uint8_t>& reply) const {
    const auto found = samples_->find(request.device_id);
    if (found == samples_->end()) {
      reply.push_back(kMonitorRefused);
      return;
    }
    const std::vector<CSample>& samples = found->second;
    const auto first = std::lower_bound(
        samples.begin(), samples.end(), request.from,
        [](const CSample& sample, int64_t time) { return sample.GetTime() < time; });
    const auto last = std::upper_bound(
        samples.begin(), samples.end(), request.to,
        [](int64_t time, const CSample& sample) { return time < sample.GetTime(); });
    if (first == last) {
      reply.push_back(kMonitorRefused);
      return;
    }
    reply.reserve(1 + static_cast<size_t>(last - first) * kMonitorRecordSize);
    reply.push_back(kMonitorAccepted);
    for (auto it = first; it != last; ++it) {
      const CSample::Wire wire = it->ToWire();
      const MonitorRecord record = MakeMonitorRecord(kMonitorReadings, it == first, it + 1 == last,
                                                     wire.data(), wire.size());
      reply.insert(reply.end(), record.begin(), record.end());
    }
  }

  static bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t got = recv(fd, data, size, 0);
      if (got <= 0) return false;
      data += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  static bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  const std::map<int, std::vector<CSample>>* samples_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// ---- clients ---------------------------------------------------------------------------

struct BurstResult {
  int lost = 0;
  double slowest_ms = 0;
  double median_ms = 0;
};

// kClients clients connect at the same moment and each asks for the server time once.
BurstResult Burst(int port) {
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::vector<double> times;
  std::vector<std::thread> clients;
  int lost = 0;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      MonitorClient client(30s);
      const auto began = Clock::now();
      MonitorRequest request;
      request.command = kMonitorServerTime;
      MonitorClient::Reply reply;
      const bool ok = client.Connect("127.0.0.1", port) && client.Ask(request, &reply) &&
                      reply.status == kMonitorAccepted;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      const std::lock_guard<std::mutex> lock(mutex);
      if (ok) {
        times.push_back(ms);
      } else {
        ++lost;
      }
    });
  }
  std::this_thread::sleep_for(200ms);
  go = true;
  for (std::thread& client : clients) client.join();
  std::sort(times.begin(), times.end());
  BurstResult result;
  result.lost = lost;
  if (!times.empty()) {
    result.slowest_ms = times.back();
    result.median_ms = times[times.size() / 2];
  }
  return result;
}

struct LoadResult {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? requests / seconds : 0; }
};

// kClients clients, each connected once, ask `per_client` requests: status and one hour of
// readings alternating.
LoadResult MixedLoad(int port, int per_client, int64_t now) {
  std::atomic<int> connected{0};
  std::atomic<bool> go{false};
  std::atomic<long> requests{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      MonitorClient client(60s);
      const bool ok = client.Connect("127.0.0.1", port);
      connected.fetch_add(1);
      if (!ok) {
        failures += per_client;
        return;
      }
      while (!go.load()) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < per_client; ++i) {
        MonitorRequest request;
        request.device_id = 1 + (c * 7 + i) % kDevices;
        if (i % 2 == 0) {
          request.command = kMonitorDeviceStatus;
        } else {
          request.command = kMonitorReadings;
          request.to = now - 60;
          request.from = request.to - 3600;
        }
        MonitorClient::Reply reply;
        if (!client.Ask(request, &reply) || reply.status != kMonitorAccepted) {
          failures += per_client - i;
          return;
        }
        ++requests;
      }
    });
    // One after another, so that the connections themselves are not measured.
    while (connected.load() <= c) std::this_thread::sleep_for(1ms);
  }
  const auto began = Clock::now();
  go = true;
  for (std::thread& client : clients) client.join();
  LoadResult result;
  result.seconds = Seconds(Clock::now() - began);
  result.requests = requests.load();
  result.failures = failures.load();
  return result;
}

// A connected socket to the loopback `port`, or -1.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

// Asks for the readings of [from, to] on the connected `fd` and reads the reply as it streams
// in, without keeping it; returns the number of records, or -1 on failure.
long AskReadings(int fd, int device, int64_t from, int64_t to) {
  long records = -1;
  if (fd >= 0) {
    MonitorRequest request;
    request.command = kMonitorReadings;
    request.device_id = device;
    request.from = from;
    request.to = to;
    const MonitorRequestBytes bytes = EncodeMonitorRequest(request);
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
      std::vector<uint8_t> buffer(1 << 16);
      size_t have = 0;  // bytes of the current record
      bool status_read = false;
      bool done = false;
      long count = 0;
      while (!done) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        size_t at = 0;
        if (!status_read) {
          status_read = true;
          if (buffer[0] != kMonitorAccepted) break;
          at = 1;
        }
        while (at < static_cast<size_t>(got)) {
          const size_t take = std::min(kMonitorRecordSize - have, static_cast<size_t>(got) - at);
          // Byte 5 of a record is its last flag.
          if (have <= 5 && have + take > 5 && buffer[at + 5 - have] != 0) done = true;
          have += take;
          at += take;
          if (have == kMonitorRecordSize) {
            ++count;
            have = 0;
          }
        }
      }
      if (done && have == 0) records = count;
    }
  }
  return records;
}

// AskReadings on a connection of its own.
long StreamReadings(int port, int device, int64_t from, int64_t to) {
  const int fd = ConnectTo(port);
  const long records = AskReadings(fd, device, from, to);
  if (fd >= 0) close(fd);
  return records;
}

// kClients clients connect to `port` at the same moment and each posts a form that relays
// nothing; returns how many got the 200 reply.
int PostBurst(int port) {
  const std::string form = "a=b";
  const std::string request = "POST /other.php HTTP/1.1\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form;
  std::atomic<bool> go{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto socket = platform::Socket::CreateTcp();
      if (!socket ||
          !socket->ConnectWithTimeout(platform::SocketAddress::Loopback(port), 30s).ok() ||
          !socket->SendAll(request, 30s).ok()) {
        return;
      }
      char reply[16] = {};
      size_t have = 0;
      while (have < 15) {
        const platform::IoResult got = socket->ReceiveWithTimeout(reply + have, 15 - have, 30s);
        if (!got.ok()) break;
        have += got.bytes;
      }
      if (std::string(reply, have) == "HTTP/1.1 200 OK") ++answered;
    });
  }
  std::this_thread::sleep_for(200ms);
  go = true;
  for (std::thread& client : clients) client.join();
  return answered.load();
}

// Starts the installed service with its address space limited to `kib` KiB; its pid, 0 when
// it did not start.
uint32_t StartLimited(testing_support::ServiceMachine& machine, long kib) {
  const std::string command = "ulimit -v " + std::to_string(kib) + " && exec " +
                              testing_support::BuiltProgram("tools/svcctl") + " start " +
                              kServiceName;
  if (testing_support::RunProgram("/bin/bash", {"-c", command}).exit_code != 0 ||
      !machine.WaitForState(kServiceName, platform::kServiceRunning)) {
    return 0;
  }
  platform::ServiceStatus status;
  machine.Query(kServiceName, &status);
  return status.process_id;
}

// Seconds to read the day files of the `days` days from `first` and split them into lines;
// the number of lines in `lines`.
double SplitIntoLines(int device, const platform::Date& first, int days, long* lines) {
  const auto began = Clock::now();
  *lines = 0;
  std::string content;
  for (int day = 0; day < days; ++day) {
    const platform::Date date = platform::AddDays(first, day);
    if (!platform::ReadWholeFile(
            GetSampleFilePath(LocalSeconds(date.year, date.month, date.day), device), content)) {
      continue;
    }
    data_paths::ForEachLine(content, [&](std::string_view) { ++*lines; });
  }
  return Seconds(Clock::now() - began);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int per_client = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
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

  const int64_t now = platform::NowSeconds() / 60 * 60;
  std::map<int, std::vector<CSample>> samples;
  for (int id = 1; id <= kDevices; ++id) {
    samples[id] = StoreMinutes(id, now - kStoredMinutes * 60, now);
  }
  // A year of whole days, ending with yesterday.
  const platform::Date today = platform::LocalDate(now);
  const platform::Date first_day = platform::AddDays(today, -kYearDays);
  const int64_t year_start = LocalSeconds(first_day.year, first_day.month, first_day.day, 0);
  const int64_t year_end = LocalSeconds(today.year, today.month, today.day, 0) - 1;
  samples[kYearDevice] = StoreMinutes(kYearDevice, year_start, year_end + 1);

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
  std::printf("service (pid %u) resident memory with %d devices, all read: %.1f MB\n", pid,
              kDevices, ResidentKiB(pid) / 1024.0);
  MinimalServer minimal(&samples);
  constexpr int kServicePort = 3010;

  // Bursts of connections.
  const BurstResult burst_service = Burst(kServicePort);
  const BurstResult burst_minimal = Burst(minimal.port());
  std::printf(
      "%d clients connecting at once: service %d lost, first reply median %.1f ms, slowest "
      "%.1f ms; minimal %d lost, median %.1f ms, slowest %.1f ms (target: none lost, slowest "
      "< 100 ms)\n",
      kClients, burst_service.lost, burst_service.median_ms, burst_service.slowest_ms,
      burst_minimal.lost, burst_minimal.median_ms, burst_minimal.slowest_ms);

  // Mixed requests.
  const LoadResult load_service = MixedLoad(kServicePort, per_client, now);
  const LoadResult load_minimal = MixedLoad(minimal.port(), per_client, now);
  std::printf(
      "%d clients x %d requests (status and 1 h of readings): service %.0f req/s (%ld failed), "
      "minimal %.0f req/s (%ld failed): %.0f %% (target >= 50 %%)\n",
      kClients, per_client, load_service.PerSecond(), load_service.failures,
      load_minimal.PerSecond(), load_minimal.failures,
      100.0 * load_service.PerSecond() / std::max(1.0, load_minimal.PerSecond()));

  // Long ranges, one client, each request on a connection already made.
  const int service_fd = ConnectTo(kServicePort);
  const int minimal_fd = ConnectTo(minimal.port());
  for (int days : {1, 30, 365}) {
    const int64_t from = year_end + 1 - int64_t{days} * 86400;
    long lines = 0;
    double split = 1e9;
    for (int run = 0; run < 3; ++run) {
      split = std::min(split,
                       SplitIntoLines(kYearDevice, platform::AddDays(today, -days), days, &lines));
    }
    double service = 1e9;
    double mini = 1e9;
    long records = 0;
    long minimal_records = 0;
    for (int run = 0; run < 3; ++run) {
      auto began = Clock::now();
      records = AskReadings(service_fd, kYearDevice, from, year_end);
      service = std::min(service, Seconds(Clock::now() - began));
      began = Clock::now();
      minimal_records = AskReadings(minimal_fd, kYearDevice, from, year_end);
      mini = std::min(mini, Seconds(Clock::now() - began));
    }
    const double per_line = split / std::max(1L, lines);
    const double per_record = service / std::max(1L, records);
    std::printf(
        "readings of %3d days: %ld records: service %.4f s (%.0f ns per record), minimal %.4f s "
        "(%ld records); splitting the %ld lines %.0f ns per line: service %.1fx (target <= 20x)\n",
        days, records, service, per_record * 1e9, mini, minimal_records, lines, per_line * 1e9,
        per_record / per_line);
  }
  close(service_fd);
  close(minimal_fd);

  // Memory under long ranges.
  {
    constexpr int kLongClients = 20;
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    const long before = ResidentKiB(pid);
    const auto began = Clock::now();
    for (int c = 0; c < kLongClients; ++c) {
      clients.emplace_back([&] {
        if (StreamReadings(kServicePort, kYearDevice, year_start, year_end) <= 0) ++failed;
        ++finished;
      });
    }
    long peak = before;
    while (finished.load() < kLongClients) {
      peak = std::max(peak, ResidentKiB(pid));
      std::this_thread::sleep_for(10ms);
    }
    for (std::thread& client : clients) client.join();
    std::printf(
        "%d clients each asking for %d days at once: %.2f s, %d failed; service resident memory "
        "%.1f MB before, peak %.1f MB (target < 64 MB)\n",
        kLongClients, kYearDays, Seconds(Clock::now() - began), failed.load(), before / 1024.0,
        peak / 1024.0);
  }

  const auto stop_began = Clock::now();
  machine.Svcctl({"stop", kServiceName});
  machine.WaitForState(kServiceName, platform::kServiceStopped);
  std::printf("stop took %.2f s\n", Seconds(Clock::now() - stop_began));

  // Bursts under an address-space limit.
  constexpr long kLimitKiB = 1048576;
  const uint32_t limited_pid = StartLimited(machine, kLimitKiB);
  if (limited_pid == 0) {
    std::printf("the service did not start under ulimit -v %ld\n", kLimitKiB);
  } else {
    const BurstResult limited = Burst(kServicePort);
    const int posts = PostBurst(80);
    std::printf(
        "under ulimit -v %ld: %d clients connecting at once on port 3010: %d served; %d posting "
        "at once on port 80: %d served; service still running: %s (target: all served)\n",
        kLimitKiB, kClients, kClients - limited.lost, kClients, posts,
        testing_support::ProcessRuns(limited_pid) ? "yes" : "no");
    machine.Svcctl({"stop", kServiceName});
    machine.WaitForState(kServiceName, platform::kServiceStopped);
  }
  machine.HalvorineService({"-remove"});
  simulator.Stop();
  return 0;
}
