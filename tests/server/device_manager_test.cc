#include "server/device_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "server/alarm_logger.h"
#include "server/crc16.h"
#include "server/day_file_check.h"
#include "server/device_simulator.h"
#include "server/sample_file.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/small_file_system.h"
#include "tests/fixtures/temp_home.h"

namespace {

using std::chrono::milliseconds;
using testing_support::ReadTextFile;
using testing_support::TempHome;
using testing_support::WriteTextFile;

constexpr char kRestartLine[] = "level 1:Restarting DeviceManager thread";

struct DeviceSpec {
  int id;
  std::string name;
  int port;
  int interval = 60;
  std::string address = "127.0.0.1";
};

// Writes dacs.cfg and one device file per spec, in order.
void WriteConfiguration(const TempHome& home, const std::vector<DeviceSpec>& devices) {
  std::string list = "[DACSLIST]\r\nnumberDACS=" + std::to_string(devices.size()) + "\r\n";
  for (size_t i = 1; i <= devices.size(); ++i) {
    list += "dacs" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    const DeviceSpec& device = devices[i - 1];
    WriteTextFile(home.config() + "/" + std::to_string(i) + ".cfg",
                  "[DACS]\r\nid=" + std::to_string(device.id) + "\r\npseudoName=" + device.name +
                      "\r\nIPAddress=" + device.address +
                      "\r\nIPPort=" + std::to_string(device.port) +
                      "\r\nlogInterval=" + std::to_string(device.interval) +
                      "\r\nStage1AlarmInterval=600\r\nStage2AlarmInterval=1800\r\n"
                      "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=80\r\n"
                      "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=-20\r\n");
  }
  WriteTextFile(home.config() + "/dacs.cfg", list);
}

// `count` devices with ids 1..count spread over the given ports.
std::vector<DeviceSpec> Devices(int count, const std::vector<int>& ports, int interval) {
  std::vector<DeviceSpec> devices;
  for (int i = 1; i <= count; ++i) {
    devices.push_back({i, "Dev" + std::to_string(i), ports[i % ports.size()], interval});
  }
  return devices;
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Short waits for the scheduling tests; the watchdog stays out of the way.
DeviceManagerTiming FastTiming() {
  DeviceManagerTiming timing;
  timing.watchdog_wait = milliseconds(3600 * 1000);
  timing.min_sleep = milliseconds(1);
  timing.max_sleep = milliseconds(20);
  timing.device_pause = milliseconds(1);
  return timing;
}

std::unique_ptr<DeviceSimulator> StartSimulator() {
  auto simulator = std::make_unique<DeviceSimulator>(DeviceSimulator::Options{});
  EXPECT_TRUE(simulator->Start());
  return simulator;
}

// A clock that tests move while the worker reads it.
class SteppedClock : public platform::Clock {
 public:
  explicit SteppedClock(int64_t now) : now_(now) {}
  int64_t Now() const override { return now_.load(); }
  void Advance(int64_t seconds) { now_ += seconds; }

 private:
  std::atomic<int64_t> now_;
};

// A manager with fast timing polling one simulated device (id 1) that answers; counts the
// worker's visits. Install a test clock before making it.
struct PolledDevice {
  PolledDevice(const TempHome& home, int interval) : simulator(StartSimulator()) {
    WriteConfiguration(home, {{1, "Only", simulator->port(), interval}});
    manager.SetDeviceStepHookForTesting([this](int, bool entering) {
      if (!entering) ++visits;
    });
    EXPECT_TRUE(manager.Init());
    EXPECT_TRUE(manager.Start());
  }

  // True once the worker has made 20 more visits (passes, with one device).
  bool PassesGoBy() {
    const int seen = visits.load();
    return WaitUntil([&] { return visits.load() >= seen + 20; });
  }
  int64_t ReadingTime() const { return manager.GetDeviceStatusById(1).reading_time; }

  std::unique_ptr<DeviceSimulator> simulator;
  std::atomic<int> visits{0};
  DeviceManager manager{FastTiming()};
};

TEST(DeviceListEntryTest, NamesTakeTenBytesAndTheEntrySixteen) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"", std::string(10, '\0')},
      {"Fridge", std::string("Fridge\0\0\0\0", 10)},
      {"ABCDEFGHI", std::string("ABCDEFGHI\0", 10)},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    const CDeviceListEntry::Wire wire = CDeviceListEntry(-2, c.name).ToWire();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()), 4), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()) + 4, 10), c.bytes) << c.name;
    EXPECT_EQ(wire[14], 0);
    EXPECT_EQ(wire[15], 0);
  }
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  TempHome home_;
};

TEST_F(DeviceManagerTest, InitLoadsTheDevicesAndLookupsFollowTheTable) {
  WriteConfiguration(home_, {{5, "Alpha", 4001}, {3, "Beta", 4002}, {5, "Gamma", 4003}});
  DeviceManager manager;
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.GetCount(), 3);
  EXPECT_EQ(manager.GetHome(), home_.home());
  EXPECT_FALSE(manager.Init());
  EXPECT_EQ(manager.GetCount(), 3);

  const std::vector<CDeviceListEntry> list = manager.GetDeviceList();
  ASSERT_EQ(list.size(), 3u);
  const int ids[] = {5, 3, 5};
  const char* names[] = {"Alpha", "Beta", "Gamma"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].GetId(), ids[i]);
    EXPECT_EQ(std::string(list[i].GetName().data()), names[i]);
  }

  struct Lookup {
    const char* what;
    CDacsStatus status;
    int port;  // 0: the empty status
  };
  const Lookup lookups[] = {
      {"id 5: the later of two", manager.GetDeviceStatusById(5), 4003},
      {"id 3", manager.GetDeviceStatusById(3), 4002},
      {"unknown id", manager.GetDeviceStatusById(9), 0},
      {"name", manager.GetDeviceStatusByName("Alpha"), 4001},
      {"name in other case", manager.GetDeviceStatusByName("alpha"), 0},
      {"name prefix", manager.GetDeviceStatusByName("Alph"), 0},
  };
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.what);
    EXPECT_EQ(lookup.status.IPPort, lookup.port);
    if (lookup.port == 0) {
      std::array<uint8_t, CDacsStatus::kWireSize> wire;
      lookup.status.ToWire(wire.data());
      EXPECT_EQ(std::string(wire.begin(), wire.end()), std::string(wire.size(), '\0'));
    }
  }
}

TEST_F(DeviceManagerTest, InitFailsWithoutHomeOrConfiguration) {
  {
    TempHome no_registry(TempHome::Options{.write_registry = false});
    DeviceManager manager;
    EXPECT_FALSE(manager.Init());
    EXPECT_EQ(manager.GetInitFailure(), "No home folder: registry value HALVORINEHOME not found");
  }
  {
    DeviceManager manager;  // no dacs.cfg
    EXPECT_FALSE(manager.Init());
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_EQ(manager.GetInitFailure(),
              "Configuration not loaded: " + home_.config() + "/dacs.cfg: file not found");
  }
  {
    WriteConfiguration(home_, {{1, "Good", 4001}, {2, "Bad", 4002}});
    WriteTextFile(home_.config() + "/2.cfg", "[DACS]\r\nid=2\r\n");  // no name, no address
    DeviceManager manager;
    EXPECT_FALSE(manager.Init());
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_TRUE(manager.GetDeviceList().empty());
    EXPECT_FALSE(manager.Start());
    EXPECT_EQ(manager.GetInitFailure(),
              "Configuration not loaded: " + home_.config() + "/2.cfg: key pseudoName missing");
  }
}

TEST_F(DeviceManagerTest, KeepsTheFirst300DevicesAndSaysHowManyWereLeftOut) {
  WriteConfiguration(home_, Devices(302, {4001}, 60));
  DeviceManager manager;
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.GetCount(), 300);
  const std::vector<CDeviceListEntry> list = manager.GetDeviceList();
  ASSERT_EQ(list.size(), 300u);
  EXPECT_EQ(list.back().GetId(), 300);
  EXPECT_EQ(manager.GetDeviceStatusById(301).IPPort, 0);
  const std::string logs = home_.ReadAllLogs();
  EXPECT_EQ(Count(logs, "level 1:"), 1) << logs;
  EXPECT_NE(logs.find("2 left out"), std::string::npos) << logs;
}

TEST_F(DeviceManagerTest, StartAndStopFollowTheLifecycle) {
  WriteConfiguration(home_, {});
  DeviceManager manager(FastTiming());
  EXPECT_FALSE(manager.Start());  // nothing loaded
  manager.Stop();                 // not running: returns at once
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.GetCount(), 0);
  EXPECT_TRUE(manager.Start());
  EXPECT_FALSE(manager.Start());
  manager.Stop();
  manager.Stop();
  EXPECT_TRUE(manager.Start());
  manager.Stop();
}

TEST_F(DeviceManagerTest, Polls300DevicesAgainAndAgain) {
  std::vector<std::unique_ptr<DeviceSimulator>> simulators;
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    simulators.push_back(StartSimulator());
    ports.push_back(simulators.back()->port());
  }
  WriteConfiguration(home_, Devices(300, ports, 1));
  DeviceManager manager(FastTiming());
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());

  std::vector<int64_t> first(301, 0);
  auto all_read_after = [&](const std::vector<int64_t>& times) {
    for (int id = 1; id <= 300; ++id) {
      if (manager.GetDeviceStatusById(id).reading_time <= times[id]) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil([&] { return all_read_after(first); }));
  for (int id = 1; id <= 300; ++id) first[id] = manager.GetDeviceStatusById(id).reading_time;
  EXPECT_TRUE(WaitUntil([&] { return all_read_after(first); }));
  manager.Stop();

  for (int id : {1, 150, 300}) {
    const CDacsStatus status = manager.GetDeviceStatusById(id);
    EXPECT_FLOAT_EQ(status.value, 23.45f) << id;
    EXPECT_FALSE(ReadSamples(id, 0, status.reading_time).empty()) << id;
  }
  int connections = 0;
  for (const auto& simulator : simulators) connections += simulator->connections();
  EXPECT_EQ(connections, 300);  // each device keeps its connection between readings
}

TEST_F(DeviceManagerTest, AnAnsweringDeviceIsReadOncePerInterval) {
  constexpr int64_t kT0 = 1655100000;
  SteppedClock clock(kT0);
  platform::ScopedClockForTesting use_clock(clock);
  PolledDevice polled(home_, 600);
  DeviceSimulator& simulator = *polled.simulator;
  DeviceManager& manager = polled.manager;

  ASSERT_TRUE(WaitUntil([&] { return polled.ReadingTime() == kT0; }));
  EXPECT_EQ(simulator.requests(), 1);
  EXPECT_EQ(manager.GetDeviceStatusById(1).next_due_time, kT0 + 600);
  ASSERT_TRUE(polled.PassesGoBy());
  EXPECT_EQ(simulator.requests(), 1);
  clock.Advance(599);
  ASSERT_TRUE(polled.PassesGoBy());
  EXPECT_EQ(simulator.requests(), 1);
  clock.Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return polled.ReadingTime() == kT0 + 600; }));
  manager.Stop();
  EXPECT_EQ(simulator.requests(), 2);
}

// The clock set back an hour: the device is read at the worker's next turn, with the reading
// time from the new clock, and then at its interval again; a device that falls silent after a
// step back goes into its communication alarm counted from when the step was noticed.
TEST_F(DeviceManagerTest, AClockSetBackKeepsTheIntervalAndTheCommunicationAlarm) {
  constexpr int64_t kT0 = 1655100000;
  constexpr int kInterval = 60;
  constexpr int kCommTimeout = kInterval + 600;
  SteppedClock clock(kT0);
  platform::ScopedClockForTesting use_clock(clock);
  PolledDevice polled(home_, kInterval);
  DeviceSimulator& simulator = *polled.simulator;

  ASSERT_TRUE(WaitUntil([&] { return polled.ReadingTime() == kT0; }));
  clock.Advance(30);
  ASSERT_TRUE(polled.PassesGoBy());
  EXPECT_EQ(simulator.requests(), 1);

  clock.Advance(-3600);
  const int64_t back = kT0 + 30 - 3600;
  ASSERT_TRUE(WaitUntil([&] { return polled.ReadingTime() == back; }));
  EXPECT_EQ(simulator.requests(), 2);
  clock.Advance(kInterval - 1);
  ASSERT_TRUE(polled.PassesGoBy());
  EXPECT_EQ(simulator.requests(), 2);
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return polled.ReadingTime() == back + kInterval; }));
  EXPECT_EQ(simulator.requests(), 3);

  // Silent from now on, and the clock goes back again: the last reading lies in the future.
  simulator.Stop();
  clock.Advance(-3600);
  ASSERT_TRUE(polled.PassesGoBy());
  clock.Advance(kCommTimeout);
  ASSERT_TRUE(polled.PassesGoBy());
  EXPECT_EQ(polled.manager.GetDeviceStatusById(1).alarm_status, 0);
  clock.Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return polled.manager.GetDeviceStatusById(1).alarm_status == 2; }));
  polled.manager.Stop();
  EXPECT_EQ(polled.ReadingTime(), back + kInterval);  // still in the future: none made up
}

// An exception out of one device's step ends that step only: the device's connection is
// closed, the failure logged at level 1, and the other devices go on being polled.
TEST_F(DeviceManagerTest, AThrowingDeviceStepEndsOnlyThatStep) {
  auto simulator = StartSimulator();
  WriteConfiguration(home_,
                     {{1, "Fails", simulator->port(), 1}, {2, "Fine", simulator->port(), 1}});
  DeviceManager manager(FastTiming());
  std::atomic<int> throws_left{3};
  manager.SetDeviceStepHookForTesting([&](int index, bool entering) {
    if (index == 0 && entering && throws_left.load() > 0) {
      --throws_left;
      throw std::runtime_error("no room\n2026-12-13 10:00:00 level 1:forged");
    }
  });
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(WaitUntil([&] { return throws_left.load() == 0; }));
  // Device 2 is read on, and device 1 is read once its steps stop failing.
  const int64_t read_during_failures = manager.GetDeviceStatusById(2).reading_time;
  EXPECT_NE(read_during_failures, 0);
  EXPECT_TRUE(WaitUntil([&] { return manager.GetDeviceStatusById(1).reading_time != 0; }));
  manager.Stop();

  const std::string logs = home_.ReadAllLogs();
  EXPECT_EQ(Count(logs,
                  "level 1:Device 1 step ended by an error, connection closed: no room\\n"
                  "2026-12-13 10:00:00 level 1:forged\r\n"),
            3)
      << logs;
  EXPECT_EQ(Count(logs, "\r\n2026-12-13 10:00:00 level 1:forged"), 0);
  EXPECT_EQ(Count(logs, kRestartLine), 0);
}

TEST_F(DeviceManagerTest, AFailingDeviceStaysDueOnEveryPass) {
  constexpr int64_t kT0 = 1655100000;
  SteppedClock clock(kT0);  // never moves: only the due test can bring the device back
  platform::ScopedClockForTesting use_clock(clock);
  int closed_port = 0;
  {
    auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
    ASSERT_TRUE(listener.has_value());
    closed_port = listener->port();
  }
  WriteConfiguration(home_, {{1, "Gone", closed_port, 600}});
  DeviceManager manager(FastTiming());
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  // Without a good reading the device is due on every pass, although each failed attempt
  // moves its next due time a minute ahead.
  EXPECT_TRUE(WaitUntil(
      [&] { return Count(home_.ReadAllLogs(), "level 2:Attempting to connect to device") >= 3; }));
  manager.Stop();
  const CDacsStatus status = manager.GetDeviceStatusById(1);
  EXPECT_EQ(status.reading_time, 0);
  EXPECT_EQ(status.next_due_time, kT0 + 60);
  EXPECT_EQ(status.alarm_status, 0);
}

TEST_F(DeviceManagerTest, StopEndsALongSleepAtOnce) {
  auto simulator = StartSimulator();
  WriteConfiguration(home_, {{1, "Only", simulator->port(), 3600}});
  DeviceManagerTiming timing = FastTiming();
  timing.max_sleep = milliseconds(3600 * 1000);
  timing.min_sleep = milliseconds(100);
  DeviceManager manager(timing);
  std::atomic<int> visits{0};
  manager.SetDeviceStepHookForTesting([&](int, bool entering) {
    if (!entering) ++visits;
  });
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(WaitUntil([&] { return visits.load() == 1; }));
  // The device is next due in an hour, so the worker is about to sleep for the longest time.
  const auto start = std::chrono::steady_clock::now();
  manager.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(visits.load(), 1);
}

// Records the device steps of every worker thread.
struct StepLog {
  struct Step {
    std::thread::id thread;
    int index;
    bool entering;
  };
  std::mutex mutex;
  std::vector<Step> steps;
  int in_step = 0;
  int most_in_step = 0;

  void Record(int index, bool entering) {
    const std::lock_guard<std::mutex> guard(mutex);
    steps.push_back({std::this_thread::get_id(), index, entering});
    in_step += entering ? 1 : -1;
    most_in_step = std::max(most_in_step, in_step);
  }
  size_t size() {
    const std::lock_guard<std::mutex> guard(mutex);
    return steps.size();
  }
};

TEST_F(DeviceManagerTest, AStalledWorkerIsReplacedWithoutTwoWorkersOnTheDevices) {
  auto simulator = StartSimulator();
  WriteConfiguration(home_, Devices(3, {simulator->port()}, 1));
  DeviceManagerTiming timing = FastTiming();
  timing.watchdog_wait = milliseconds(150);
  DeviceManager manager(timing);

  StepLog log;
  std::mutex stall_mutex;
  std::condition_variable stall_released;
  bool released = false;
  std::atomic<bool> stalled{false};
  manager.SetDeviceStepHookForTesting([&](int index, bool entering) {
    log.Record(index, entering);
    if (entering && !stalled.exchange(true)) {
      // The first step hangs until the test lets it go.
      std::unique_lock<std::mutex> lock(stall_mutex);
      stall_released.wait(lock, [&] { return released; });
    }
  });
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());

  ASSERT_TRUE(WaitUntil([&] { return Count(home_.ReadAllLogs(), kRestartLine) >= 1; }));
  // Not a wait for an event: a window of several watchdog waits in which a successor that
  // was not held off would reach the devices, or a second replacement would be made.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(Count(home_.ReadAllLogs(), kRestartLine), 1);

  {
    const std::lock_guard<std::mutex> lock(stall_mutex);
    released = true;
  }
  stall_released.notify_all();
  ASSERT_TRUE(WaitUntil([&] {
    for (int id = 1; id <= 3; ++id) {
      if (manager.GetDeviceStatusById(id).reading_time == 0) return false;
    }
    return log.size() >= 30;
  }));
  manager.Stop();

  const std::lock_guard<std::mutex> guard(log.mutex);
  EXPECT_EQ(log.most_in_step, 1);
  const std::thread::id stalled_thread = log.steps[0].thread;
  // The stalled worker ends its step and touches no device again.
  ASSERT_GE(log.steps.size(), 2u);
  EXPECT_EQ(log.steps[1].thread, stalled_thread);
  EXPECT_FALSE(log.steps[1].entering);
  for (size_t i = 2; i < log.steps.size(); ++i) {
    EXPECT_NE(log.steps[i].thread, stalled_thread) << i;
  }
}

TEST_F(DeviceManagerTest, WithoutDevicesTheWatchdogReplacesTheIdleWorker) {
  WriteConfiguration(home_, {});
  DeviceManagerTiming timing = FastTiming();
  timing.watchdog_wait = milliseconds(30);
  DeviceManager manager(timing);
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  EXPECT_TRUE(WaitUntil([&] { return Count(home_.ReadAllLogs(), kRestartLine) >= 3; }));
  manager.Stop();
}

TEST_F(DeviceManagerTest, APortOutsideTheRangeIsNeverConnected) {
  // The name lookup would wrap 97937 onto 32401, where another device answers.
  DeviceSimulator::Options options;
  options.port = 32401;
  DeviceSimulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << "port 32401 taken: run in a private network namespace";
  WriteConfiguration(home_, {{1, "Wrapped", 97937, 1},
                             {2, "Above", 65536, 1},
                             {3, "Zero", 0, 1},
                             {4, "Negative", -5, 1}});
  DeviceManager manager(FastTiming());
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.GetDeviceStatusById(1).IPPort, 97937);  // the file still loads
  ASSERT_TRUE(manager.Start());
  const char* ports[] = {"97937", "65536", "0", "-5"};
  EXPECT_TRUE(WaitUntil([&] {
    const std::string logs = home_.ReadAllLogs();
    for (const char* port : ports) {
      if (Count(logs, std::string("level 3:Could not connect to device 127.0.0.1:") + port +
                          ": port out of range\r\n") < 3) {
        return false;
      }
    }
    return true;
  })) << home_.ReadAllLogs().substr(0, 3000);
  manager.Stop();
  EXPECT_EQ(simulator.connections(), 0);
  for (int id = 1; id <= 4; ++id) {
    const CDacsStatus status = manager.GetDeviceStatusById(id);
    EXPECT_EQ(status.reading_time, 0) << id;
    EXPECT_EQ(status.alarm_status, 0) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(home_.data() + "/001"));
}

TEST_F(DeviceManagerTest, InitCutsTornLinesAndEachDeviceChecksItsDayFileBeforeItsFirstAppend) {
  auto simulator = StartSimulator();
  int closed_port = 0;
  {
    auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
    ASSERT_TRUE(listener.has_value());
    closed_port = listener->port();
  }
  const int64_t yesterday = platform::NowSeconds() - 86400;
  const std::string line = "1655100000  +23.45 Celsius +0.00\r\n";
  // Both devices stopped yesterday in the middle of a line, before the first checksum.
  for (int id : {1, 2}) {
    WriteTextFile(GetSampleFilePath(yesterday, id), line + "16551");
    WriteTextFile(GetChecksumFilePath(yesterday, id) + ".tmp-AbC123", "xx");
  }
  // The yearly alarm log was being written too; an older year's log is not.
  const std::string event = "1655100000,1655100000,001,    Answers, Value,01\r\n";
  const std::string year_log = GetYearAlarmLogPath(platform::NowSeconds());
  const std::string older_year_log = home_.data() + "/alarm_2020.log";
  for (const std::string& log : {year_log, older_year_log}) WriteTextFile(log, event + "165510");
  WriteConfiguration(home_, {{1, "Answers", simulator->port(), 600}, {2, "Silent", closed_port}});
  DeviceManager manager(FastTiming());
  ASSERT_TRUE(manager.Init());
  // Before any client can ask, the torn lines are gone; the checksums wait for the devices.
  for (int id : {1, 2}) {
    EXPECT_EQ(ReadTextFile(GetSampleFilePath(yesterday, id)), line) << id;
    EXPECT_FALSE(std::filesystem::exists(GetChecksumFilePath(yesterday, id))) << id;
  }
  EXPECT_EQ(ReadTextFile(year_log), event);
  EXPECT_EQ(ReadTextFile(older_year_log), event + "165510");
  EXPECT_EQ(Count(home_.ReadAllLogs(), "level 1:Cut a partial last line off "), 3);
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(WaitUntil([&] { return manager.GetDeviceStatusById(1).reading_time != 0; }));
  ASSERT_TRUE(WaitUntil([&] {
    return Count(home_.ReadAllLogs(), "level 2:Attempting to connect to device 127.0.0.1:" +
                                          std::to_string(closed_port)) >= 3;
  }));
  manager.Stop();

  // The device that was read: its old day file with its checksum, and the crash's temporary
  // file gone.
  EXPECT_EQ(ReadTextFile(GetSampleFilePath(yesterday, 1)), line);
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(yesterday, 1)), ChecksumFileBytes(Crc16Kermit(line)));
  EXPECT_FALSE(std::filesystem::exists(GetChecksumFilePath(yesterday, 1) + ".tmp-AbC123"));
  // The device that never answered appended nothing, so its checksum was left alone.
  EXPECT_EQ(ReadTextFile(GetSampleFilePath(yesterday, 2)), line);
  EXPECT_FALSE(std::filesystem::exists(GetChecksumFilePath(yesterday, 2)));
  EXPECT_TRUE(std::filesystem::exists(GetChecksumFilePath(yesterday, 2) + ".tmp-AbC123"));
}

// Devices at 1 s on a small file system that fills up, under a clock that the test moves one
// second at a time.
class FullDiskTest : public DeviceManagerTest {
 protected:
  static constexpr int kDevices = 10;

  void SetUp() override {
    // Mounted before any thread of the test starts.
    disk_ = std::make_unique<testing_support::SmallFileSystem>(home_.data(), 1536 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << "no small file system: " << disk_->error();
  }

  void StartDevices(int64_t start, int interval = 1) {
    clock_ = std::make_unique<SteppedClock>(start);
    use_clock_ = std::make_unique<platform::ScopedClockForTesting>(*clock_);
    simulator_ = StartSimulator();
    WriteConfiguration(home_, Devices(kDevices, {simulator_->port()}, interval));
    manager_ = std::make_unique<DeviceManager>(FastTiming());
    ASSERT_TRUE(manager_->Init());
    ASSERT_TRUE(manager_->Start());
  }

  // Moves the clock one second on and waits until every device has been read at that time
  // (or has been tried, when `answering` is false).
  void NextSecond(bool answering = true) {
    clock_->Advance(1);
    const int64_t now = clock_->Now();
    if (answering) {
      ASSERT_TRUE(WaitUntil([&] {
        for (int id = 1; id <= kDevices; ++id) {
          if (manager_->GetDeviceStatusById(id).reading_time != now) return false;
        }
        return true;
      }));
    } else {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // Every day file of `day` ends in a whole line and matches its .crc; returns how many lines
  // they hold in all.
  int ExpectDayFilesMatch(int64_t day) {
    int lines = 0;
    for (int id = 1; id <= kDevices; ++id) {
      const std::string dat = ReadTextFile(GetSampleFilePath(day, id));
      EXPECT_TRUE(dat.empty() || dat.back() == '\n') << id;
      EXPECT_EQ(ReadTextFile(GetChecksumFilePath(day, id)), ChecksumFileBytes(Crc16Kermit(dat)))
          << "device " << id << ", " << Count(dat, "\n") << " lines";
      lines += Count(dat, "\n");
    }
    return lines;
  }

  std::unique_ptr<testing_support::SmallFileSystem> disk_;
  std::unique_ptr<SteppedClock> clock_;
  std::unique_ptr<platform::ScopedClockForTesting> use_clock_;
  std::unique_ptr<DeviceSimulator> simulator_;
  std::unique_ptr<DeviceManager> manager_;
};

TEST_F(FullDiskTest, AStopWhileTheDiskIsFullLeavesEveryDayFileMatchingItsChecksum) {
  const int64_t start = LocalSeconds(2022, 6, 13, 10);
  StartDevices(start);
  for (int second = 0; second < 20; ++second) NextSecond();
  disk_->Fill();
  // The lines fill the rest of each file's last page, then find no room.
  for (int second = 0; second < 150; ++second) NextSecond();
  manager_->Stop();
  const int lines = ExpectDayFilesMatch(start);
  EXPECT_GT(lines, 21 * kDevices);
  EXPECT_LT(lines, 171 * kDevices);
}

TEST_F(FullDiskTest, ADayThatEndsWhileTheDiskIsFullLeavesThePreviousDayMatching) {
  const int64_t start = LocalSeconds(2022, 6, 30, 23, 57);
  StartDevices(start);
  for (int second = 0; second < 20; ++second) NextSecond();
  disk_->Fill();
  // Past midnight into a new month: no room for the new day's files.
  while (clock_->Now() < LocalSeconds(2022, 7, 1, 0, 0, 5)) NextSecond();
  // The devices fall silent; space comes back.
  simulator_->Stop();
  for (int second = 0; second < 5; ++second) NextSecond(false);
  disk_->Free();
  for (int second = 0; second < 5; ++second) NextSecond(false);
  manager_->Stop();
  EXPECT_GT(ExpectDayFilesMatch(start), 20 * kDevices);
  // The new day kept nothing: its day file is never left without its checksum, which could not
  // be made.
  for (int id = 1; id <= kDevices; ++id) {
    EXPECT_FALSE(std::filesystem::exists(GetSampleFilePath(clock_->Now(), id))) << id;
    EXPECT_FALSE(std::filesystem::exists(GetChecksumFilePath(clock_->Now(), id))) << id;
  }
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Failed to create the checksum file " +
                      GetChecksumFilePath(clock_->Now(), 1) + ": could not be created" +
                      "; the reading was not stored\r\n"),
            std::string::npos)
      << logs.substr(0, 3000);
}

// A checksum the start-up check could not write (a crash before a day's first checksum, then
// a full disk) is written once there is room: on the next pass, or at the latest at the stop.
TEST_F(FullDiskTest, AChecksumLeftBehindIsWrittenOnTheNextPassOrAtTheStop) {
  const int64_t now = LocalSeconds(2022, 6, 13, 10);
  const std::string line = std::to_string(now - 60) + "  +23.45 Celsius +0.00\r\n";
  struct Case {
    const char* name;
    bool passes_go_on;  // false: the worker sleeps for an hour after its first pass
  };
  const Case cases[] = {{"next pass", true}, {"stop", false}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string dat = GetSampleFilePath(now, id);
    const std::string crc = GetChecksumFilePath(now, id);
    WriteTextFile(dat, line);
    disk_->Fill();
    SteppedClock clock(now);
    platform::ScopedClockForTesting use_clock(clock);
    auto simulator = StartSimulator();
    WriteConfiguration(home_, {{id, "Probe", simulator->port(), 3600}});
    DeviceManagerTiming timing = FastTiming();
    if (!c.passes_go_on) timing.max_sleep = milliseconds(3600 * 1000);
    DeviceManager manager(timing);
    ASSERT_TRUE(manager.Init());
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(WaitUntil([&] { return manager.GetDeviceStatusById(id).reading_time == now; }));
    // Let the first pass end with its retry while the disk is still full.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_EQ(Count(ReadTextFile(dat), "\n"), 2);  // the reading is kept
    EXPECT_FALSE(std::filesystem::exists(crc));
    disk_->Free();
    if (c.passes_go_on) {
      EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(crc); }));
    } else {
      std::this_thread::sleep_for(milliseconds(200));
      EXPECT_FALSE(std::filesystem::exists(crc));
    }
    manager.Stop();
    EXPECT_EQ(ReadTextFile(crc), ChecksumFileBytes(Crc16Kermit(ReadTextFile(dat))));
    EXPECT_EQ(simulator->requests(), 1);
  }
}

}  // namespace
