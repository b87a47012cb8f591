#include "server/monitor_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "server/dacs_status.h"
#include "server/device_manager.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ConfiguredDevice;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

// A fixed past moment (2023-11-14) for stored readings and alarm events.
constexpr int64_t kT = 1700000000;

// A request made of little-endian 32-bit words at offsets 0, 4, 8, ...
Bytes Words(std::initializer_list<int32_t> words) {
  Bytes bytes(kMonitorRequestSize, 0);
  size_t offset = 0;
  for (int32_t word : words) {
    PutMonitorInt32(word, bytes.data() + offset);
    offset += 4;
  }
  return bytes;
}

// A status request by name: flag byte 8 set, the name's bytes from offset 12 (no terminator
// added, so 12 characters fill the field).
Bytes ByName(const std::string& name) {
  Bytes bytes = Words({3, 1});
  bytes[8] = 1;
  std::memcpy(bytes.data() + 12, name.data(), std::min<size_t>(name.size(), 12));
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A client that speaks raw bytes, to control how requests are split into writes.
class RawClient {
 public:
  explicit RawClient(int port, int receive_buffer = 0) {
    socket_ = platform::Socket::CreateTcp();
    if (receive_buffer > 0) {
      setsockopt(socket_->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    const platform::SocketStatus status = socket_->ConnectWithTimeout(
        platform::SocketAddress::Loopback(static_cast<uint16_t>(port)), 10s);
    EXPECT_TRUE(status.ok()) << status.Describe();
  }

  void Send(const Bytes& bytes) {
    const platform::IoResult sent = socket_->SendAll(bytes.data(), bytes.size(), 10s);
    ASSERT_TRUE(sent.ok()) << sent.status.Describe();
  }

  // Exactly `size` bytes, or fewer when the connection ends or nothing comes for 20 s.
  Bytes Read(size_t size) {
    Bytes bytes(size);
    size_t done = 0;
    while (done < size) {
      const platform::IoResult got =
          socket_->ReceiveWithTimeout(bytes.data() + done, size - done, 20s);
      if (!got.ok() || got.bytes == 0) break;
      done += got.bytes;
    }
    bytes.resize(done);
    return bytes;
  }

  // True when no byte arrives within `wait` (the connection stays quiet and open).
  bool QuietFor(std::chrono::milliseconds wait) {
    return !socket_->Wait(platform::Interest::kRead, wait).readable;
  }

  // True when the server closes the connection without sending anything more.
  bool ClosedByServer() {
    uint8_t byte = 0;
    const platform::IoResult got = socket_->ReceiveWithTimeout(&byte, 1, 20s);
    return got.bytes == 0 && (got.status.error == platform::SocketError::kPeerClosed ||
                              got.status.error == platform::SocketError::kConnectionReset);
  }

  platform::Socket& socket() { return *socket_; }

 private:
  std::optional<platform::Socket> socket_;
};

// Reads one reply record and checks its head.
MonitorReplyRecord ReadRecord(RawClient& client, int32_t type, bool first, bool last) {
  const Bytes bytes = client.Read(kMonitorRecordSize);
  EXPECT_EQ(bytes.size(), kMonitorRecordSize);
  if (bytes.size() != kMonitorRecordSize) return {};
  const MonitorReplyRecord record = DecodeMonitorRecord(bytes.data());
  EXPECT_EQ(record.type, type);
  EXPECT_EQ(record.first, first);
  EXPECT_EQ(record.last, last);
  return record;
}

uint8_t ReadStatus(RawClient& client) {
  const Bytes byte = client.Read(1);
  return byte.empty() ? 0 : byte[0];
}

// Reads a whole accepted reply of records [first..last] and returns their payloads.
std::vector<MonitorReplyRecord> ReadAccepted(RawClient& client, int32_t type, size_t count) {
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  std::vector<MonitorReplyRecord> records;
  for (size_t i = 0; i < count; ++i) {
    records.push_back(ReadRecord(client, type, i == 0, i + 1 == count));
  }
  return records;
}

void ExpectTimeReply(RawClient& client) {
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  ReadRecord(client, kMonitorServerTime, true, true);
}

const Bytes kTimeRequest = Words({3, 4});

CServer::Tuning Loopback() {
  CServer::Tuning tuning;
  tuning.loopback_only = true;
  return tuning;
}

class MonitorServerTest : public ::testing::Test {
 protected:
  void StartWith(const std::vector<ConfiguredDevice>& devices) {
    testing_support::WriteDeviceConfiguration(home_.config(), devices);
    ASSERT_TRUE(manager_.Init());
    server_.SetDeviceManager(&manager_);
    server_.Start();
    port_ = server_.GetListeningPort();
    ASSERT_NE(port_, 0);
  }

  // Writes a sample line for device `id` at `time` the way the sampling thread does.
  static void StoreReading(int id, int64_t time, float value) {
    CSample sample;
    sample.Set(value, time, "Celsius", 0.0f);
    ASSERT_TRUE(AppendSample(sample, id));
  }

  // Writes one alarm change into the yearly log.
  static void LogAlarm(int id, const std::string& name, const std::string& alarm, int state,
                       int64_t time) {
    CAlarmEvent event(alarm, state, time);
    event.SetDevice(name, id);
    std::ofstream(GetYearAlarmLogPath(time), std::ios::binary | std::ios::app)
        << event.FormatLine();
  }

  testing_support::TempHome home_;
  DeviceManager manager_;
  CMonitorServer server_{0, Loopback()};
  int port_ = 0;
};

TEST_F(MonitorServerTest, SixRequestsInOneWriteAreAnsweredInOrder) {
  StartWith({{.id = 3, .name = "Three"}, {.id = 5, .name = "Five"}});
  StoreReading(5, kT, 21.5f);
  RawClient client(port_);
  // 144 bytes: the server reads 128 (five requests and 8 bytes) and then 16.
  client.Send(Join({kTimeRequest, Words({3, 1, 0, 5}), Words({3, 0}), Words({3, 3, 5, kT, kT}),
                    Words({3, 2, kT, kT}), kTimeRequest}));

  ExpectTimeReply(client);
  const auto status = ReadAccepted(client, kMonitorDeviceStatus, 1);
  EXPECT_EQ(GetMonitorInt32(status[0].payload.data()), 5);
  EXPECT_EQ(GetMonitorText(status[0].payload.data() + 4, 10), "Five");
  const auto list = ReadAccepted(client, kMonitorDeviceList, 2);
  EXPECT_EQ(GetMonitorInt32(list[1].payload.data()), 5);
  const auto readings = ReadAccepted(client, kMonitorReadings, 1);
  EXPECT_EQ(GetMonitorInt32(readings[0].payload.data()), kT);
  EXPECT_FLOAT_EQ(GetMonitorFloat(readings[0].payload.data() + 4), 21.5f);
  EXPECT_EQ(ReadStatus(client), kMonitorRefused);  // no alarm events: the connection stays
  ExpectTimeReply(client);
  EXPECT_TRUE(client.QuietFor(200ms));
}

TEST_F(MonitorServerTest, PartialRequestsWaitForTheirLastBytes) {
  StartWith({});
  RawClient client(port_);
  // Five requests and 8 bytes of a sixth: five answers, then the sixth once it is whole.
  const Bytes six =
      Join({kTimeRequest, kTimeRequest, kTimeRequest, kTimeRequest, kTimeRequest, kTimeRequest});
  client.Send(Bytes(six.begin(), six.begin() + 128));
  for (int i = 0; i < 5; ++i) ExpectTimeReply(client);
  EXPECT_TRUE(client.QuietFor(200ms));
  client.Send(Bytes(six.begin() + 128, six.end()));
  ExpectTimeReply(client);

  // One request split 10 + 14 is answered once, after the second part.
  client.Send(Bytes(kTimeRequest.begin(), kTimeRequest.begin() + 10));
  EXPECT_TRUE(client.QuietFor(200ms));
  client.Send(Bytes(kTimeRequest.begin() + 10, kTimeRequest.end()));
  ExpectTimeReply(client);
  EXPECT_TRUE(client.QuietFor(200ms));
}

TEST_F(MonitorServerTest, BadRequestsCloseTheConnectionAfterTheOthersOfTheirRead) {
  StartWith({});
  struct Case {
    const char* name;
    Bytes bad;
    uint8_t status;
  };
  const std::vector<Case> cases = {
      {"magic 4", Words({4, 4}), kMonitorBadMagic},
      {"magic 0", Words({0, 0}), kMonitorBadMagic},
      {"command 7", Words({3, 7}), kMonitorRefused},
      {"command -1", Words({3, -1}), kMonitorRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.Send(Join({kTimeRequest, c.bad, kTimeRequest}));
    ExpectTimeReply(client);
    EXPECT_EQ(ReadStatus(client), c.status);
    ExpectTimeReply(client);
    EXPECT_TRUE(client.ClosedByServer());
  }
  // Alone, the bad request gets its single byte and nothing else.
  RawClient client(port_);
  client.Send(Words({4, 4}));
  EXPECT_EQ(client.Read(2), Bytes{kMonitorBadMagic});
}

TEST_F(MonitorServerTest, AClientDoesNotInheritTheBytesOfThePrevious) {
  StartWith({});
  {
    RawClient first(port_);
    first.Send(Bytes(kTimeRequest.begin(), kTimeRequest.begin() + 10));
    EXPECT_TRUE(first.QuietFor(100ms));
  }
  // The same pool object serves the next client once the first has gone.
  ASSERT_TRUE(WaitUntil([&] { return server_.GetConnectionCount() == 0; }));
  RawClient second(port_);
  second.Send(kTimeRequest);
  ExpectTimeReply(second);
  EXPECT_TRUE(second.QuietFor(200ms));
}

TEST_F(MonitorServerTest, DeviceListIsSortedByUnsignedIdKeepingConfigurationOrderOfEqualIds) {
  StartWith({{.id = 12, .name = "Twelve"},
             {.id = -5, .name = "Minus"},
             {.id = 7, .name = "SevenA"},
             {.id = 3, .name = "Three"},
             {.id = 7, .name = "SevenB"}});
  RawClient client(port_);
  client.Send(Words({3, 0}));
  const auto records = ReadAccepted(client, kMonitorDeviceList, 5);
  std::vector<std::pair<int, std::string>> got;
  for (const auto& record : records) {
    got.emplace_back(GetMonitorInt32(record.payload.data()),
                     GetMonitorText(record.payload.data() + 4, 10));
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "Three"}, {7, "SevenA"}, {7, "SevenB"}, {12, "Twelve"}, {-5, "Minus"}};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(client.QuietFor(200ms));
}

TEST_F(MonitorServerTest, AnEmptyDeviceListIsTheStatusByteAlone) {
  StartWith({});
  RawClient client(port_);
  client.Send(Join({Words({3, 0}), kTimeRequest}));
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  ExpectTimeReply(client);

  MonitorClient monitor;
  ASSERT_TRUE(monitor.Connect("127.0.0.1", port_)) << monitor.error();
  MonitorClient::Reply reply;
  MonitorRequest list;
  list.command = kMonitorDeviceList;
  ASSERT_TRUE(monitor.Ask(list, &reply)) << monitor.error();
  EXPECT_EQ(reply.status, kMonitorAccepted);
  EXPECT_TRUE(reply.records.empty());
}

TEST_F(MonitorServerTest, StatusByIdOrNameAndTheEmptyStatusWhenNoneMatches) {
  StartWith({{.id = 3, .name = "Three", .port = 4001},
             {.id = 9, .name = "Nine", .port = 4002},
             {.id = 9, .name = "NineToo", .port = 4003}});
  struct Case {
    const char* name;
    Bytes request;
    int id;  // 0: the empty status
    std::string device;
    int port;
  };
  const std::vector<Case> cases = {
      {"by id", Words({3, 1, 0, 3}), 3, "Three", 4001},
      {"by id, the later of two", Words({3, 1, 0, 9}), 9, "NineToo", 4003},
      {"by name", ByName("Nine"), 9, "Nine", 4002},
      {"unknown id", Words({3, 1, 0, 4}), 0, "", 0},
      {"name in other letter case", ByName("three"), 0, "", 0},
      {"12-byte name without NUL", ByName("ThreeThreeTh"), 0, "", 0},
  };
  RawClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.Send(c.request);
    const auto record = ReadAccepted(client, kMonitorDeviceStatus, 1);
    const uint8_t* p = record[0].payload.data();
    EXPECT_EQ(GetMonitorInt32(p), c.id);
    EXPECT_EQ(GetMonitorText(p + 4, 10), c.device);
    EXPECT_EQ(GetMonitorInt32(p + 64), c.port);
    if (c.id == 0) {
      EXPECT_EQ(Bytes(p, p + CDacsStatus::kWireSize), Bytes(CDacsStatus::kWireSize, 0));
    }
  }
  // The name of the flag byte's request ends at its first NUL; bytes after it do not count.
  Bytes padded = ByName("Three");
  padded[18] = 'X';
  client.Send(padded);
  const auto record = ReadAccepted(client, kMonitorDeviceStatus, 1);
  EXPECT_EQ(GetMonitorInt32(record[0].payload.data()), 3);
}

TEST_F(MonitorServerTest, AlarmEventsExcludeTheBoundsAndReadingsIncludeThem) {
  StartWith({{.id = 4, .name = "Four"}});
  for (int64_t t : {kT, kT + 10, kT + 20}) {
    StoreReading(4, t, static_cast<float>(t - kT));
    LogAlarm(4, "Four", "Value", static_cast<int>((t - kT) / 10), t);
  }
  struct Case {
    const char* name;
    Bytes request;
    std::vector<int> times;  // empty: status 3
  };
  const std::vector<Case> cases = {
      {"events over [T, T+20]", Words({3, 2, kT, kT + 20}), {kT + 10}},
      {"events over [T-1, T+21]", Words({3, 2, kT - 1, kT + 21}), {kT, kT + 10, kT + 20}},
      {"events from T+20", Words({3, 2, kT + 20, kT + 30}), {}},
      {"events from after to", Words({3, 2, kT + 21, kT - 1}), {}},
      {"readings over [T, T+20]", Words({3, 3, 4, kT, kT + 20}), {kT, kT + 10, kT + 20}},
      {"readings over [T+1, T+19]", Words({3, 3, 4, kT + 1, kT + 19}), {kT + 10}},
      {"readings over [T+20, T+20]", Words({3, 3, 4, kT + 20, kT + 20}), {kT + 20}},
      {"readings after the last", Words({3, 3, 4, kT + 21, kT + 30}), {}},
      {"readings of an unknown device", Words({3, 3, 5, kT, kT + 20}), {}},
  };
  RawClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.Send(c.request);
    if (c.times.empty()) {
      EXPECT_EQ(ReadStatus(client), kMonitorRefused);
      continue;
    }
    const int32_t type = GetMonitorInt32(c.request.data() + 4);
    const auto records = ReadAccepted(client, type, c.times.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const uint8_t* p = records[i].payload.data();
      if (type == kMonitorAlarmEvents) {
        EXPECT_EQ(GetMonitorInt32(p + 28), c.times[i]);
        EXPECT_EQ(GetMonitorInt32(p), 4);
        EXPECT_EQ(GetMonitorText(p + 4, 10), "Four");
        EXPECT_EQ(GetMonitorText(p + 14, 10), "Value");
        EXPECT_EQ(GetMonitorInt32(p + 24), (c.times[i] - kT) / 10);
      } else {
        EXPECT_EQ(GetMonitorInt32(p), c.times[i]);
        EXPECT_FLOAT_EQ(GetMonitorFloat(p + 4), static_cast<float>(c.times[i] - kT));
      }
    }
  }
  // A range without data keeps the connection open for the next request.
  client.Send(kTimeRequest);
  ExpectTimeReply(client);
}

TEST_F(MonitorServerTest, ServerTimeIsTheLow32BitsOfTheClock) {
  StartWith({});
  platform::FakeClock clock((int64_t{1} << 32) + 5);
  platform::ScopedClockForTesting use_clock(clock);
  RawClient client(port_);
  client.Send(Words({3, 4, 99, 99, 99, 99}));  // argument bytes are ignored
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  const Bytes record = client.Read(kMonitorRecordSize);
  ASSERT_EQ(record.size(), kMonitorRecordSize);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 6), (Bytes{4, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Bytes(record.begin() + 8, record.begin() + 12), (Bytes{5, 0, 0, 0}));

  clock.Set(1700000123);
  client.Send(kTimeRequest);
  const auto again = ReadAccepted(client, kMonitorServerTime, 1);
  EXPECT_EQ(GetMonitorInt32(again[0].payload.data()), 1700000123);
}

TEST_F(MonitorServerTest, ServesLiveReadingsOfSimulatedDevices) {
  DeviceSimulator::Options options;
  options.value = 21.25;
  DeviceSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  StartWith({{.id = 8, .name = "Sim", .port = simulator.port(), .calibration = "0.5"}});
  ASSERT_TRUE(manager_.Start());

  MonitorClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port_)) << client.error();
  MonitorRequest status;
  status.command = kMonitorDeviceStatus;
  status.by_name = true;
  status.name = "Sim";
  MonitorClient::Reply reply;
  ASSERT_TRUE(WaitUntil([&] {
    return client.Ask(status, &reply) && reply.records.size() == 1 &&
           GetMonitorInt32(reply.records[0].payload.data() + 68) != 0;
  }));
  const uint8_t* p = reply.records[0].payload.data();
  EXPECT_EQ(GetMonitorInt32(p), 8);
  EXPECT_FLOAT_EQ(GetMonitorFloat(p + 84), 21.75f);
  const int32_t reading_time = GetMonitorInt32(p + 68);

  MonitorRequest readings;
  readings.command = kMonitorReadings;
  readings.device_id = 8;
  readings.from = reading_time;
  readings.to = reading_time;
  // The live value is shown before the worker has appended it to the day file.
  ASSERT_TRUE(WaitUntil([&] {
    return client.Ask(readings, &reply) && reply.status == kMonitorAccepted;
  })) << client.error();
  ASSERT_EQ(reply.records.size(), 1u);
  EXPECT_EQ(GetMonitorInt32(reply.records[0].payload.data()), reading_time);
  EXPECT_FLOAT_EQ(GetMonitorFloat(reply.records[0].payload.data() + 4), 21.75f);
  manager_.Stop();
}

// Writes `count` readings of 1.0 a second apart from `first` into the day file of `first`.
void WriteReadingsEverySecond(int device, int64_t first, int count) {
  std::string day;
  for (int i = 0; i < count; ++i) {
    CSample sample;
    sample.Set(1.0f, first + i, "Celsius", 0.0f);
    day += sample.FormatLine(2);
  }
  testing_support::WriteTextFile(GetSampleFilePath(first, device), day);
}

TEST_F(MonitorServerTest, AStopEndsAReplyThatTheClientDoesNotRead) {
  StartWith({{.id = 6, .name = "Six"}});
  // Far more records than the socket buffers of both ends can hold.
  constexpr int kReadings = 40000;
  WriteReadingsEverySecond(6, kT, kReadings);

  RawClient client(port_, 4096);
  client.Send(Words({3, 3, 6, kT, kT + kReadings}));
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  auto stopping = std::async(std::launch::async, [&] { server_.Stop(); });
  // Well below the 30 s for which a send may wait on a client.
  ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(server_.GetConnectionCount(), 0);

  // The client gets whole records up to where the server gave up, then the end.
  size_t received = 0;
  while (true) {
    const Bytes chunk = client.Read(kMonitorRecordSize * 100);
    received += chunk.size();
    if (chunk.size() < kMonitorRecordSize * 100) break;
  }
  EXPECT_LT(received, kMonitorRecordSize * kReadings);
}

// The send of a reply gives up only on a client that accepts nothing for the stalled-send
// limit: a client reading slowly but steadily for three times the limit gets its whole reply,
// beside it a client that stopped reading is dropped.
TEST(MonitorServerSlowClientTest, ASteadyReaderGetsItsWholeReplyAStalledOneIsDropped) {
  testing_support::TempHome home;
  CServer::Tuning tuning = Loopback();
  tuning.stalled_send_limit = 2s;
  constexpr auto kReadTime = 6s;
  CMonitorServer server(0, tuning);
  server.Start();
  const int port = server.GetListeningPort();
  ASSERT_NE(port, 0);
  // One day of readings at 1 s: some 10 MB of records, far more than the sockets buffer.
  constexpr int kReadings = 40000;
  const int64_t day_start = LocalSeconds(2023, 11, 14, 0);
  WriteReadingsEverySecond(6, day_start, kReadings);
  const Bytes request = Words(
      {3, 3, 6, static_cast<int32_t>(day_start), static_cast<int32_t>(day_start + kReadings)});
  constexpr size_t kReplySize = 1 + kMonitorRecordSize * kReadings;

  RawClient stalled(port, 64 * 1024);
  stalled.Send(request);
  EXPECT_EQ(ReadStatus(stalled), kMonitorAccepted);

  RawClient steady(port, 64 * 1024);
  steady.Send(request);
  // Reads at an even pace that spreads the reply over kReadTime.
  const double bytes_per_second =
      static_cast<double>(kReplySize) / std::chrono::duration<double>(kReadTime).count();
  const auto began = std::chrono::steady_clock::now();
  size_t received = 0;
  bool last_seen = false;
  Bytes buffer(64 * 1024);
  size_t in_record = 0;  // bytes of the current record after the status byte
  while (received < kReplySize) {
    const platform::IoResult got = steady.socket().ReceiveWithTimeout(
        buffer.data(), std::min(buffer.size(), kReplySize - received), 20s);
    if (!got.ok() || got.bytes == 0) break;
    for (size_t i = 0; i < got.bytes; ++i) {
      const size_t at = received + i;
      if (at == 0) continue;
      // Byte 5 of a record is its last flag.
      if (in_record == 5 && buffer[i] != 0) last_seen = true;
      in_record = (in_record + 1) % kMonitorRecordSize;
    }
    received += got.bytes;
    const auto due = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(received / bytes_per_second));
    std::this_thread::sleep_until(due);
  }
  EXPECT_EQ(received, kReplySize);
  EXPECT_TRUE(last_seen);
  EXPECT_GE(std::chrono::steady_clock::now() - began, kReadTime - 1s);

  // The stalled client has been given up: only the steady one is still served.
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; }, 10s));
  size_t stalled_received = 0;
  while (true) {
    const Bytes chunk = stalled.Read(kMonitorRecordSize * 100);
    stalled_received += chunk.size();
    if (chunk.size() < kMonitorRecordSize * 100) break;
  }
  EXPECT_LT(stalled_received, kReplySize - 1);
  // The steady client is served on.
  steady.Send(kTimeRequest);
  ExpectTimeReply(steady);
}

TEST(CompareDeviceIds, ComparesIdsAsUnsigned) {
  const CDeviceListEntry minus_one(-1, "a");
  const CDeviceListEntry zero(0, "b");
  const CDeviceListEntry big(0x7fffffff, "c");
  EXPECT_TRUE(CompareDeviceIds(zero, big));
  EXPECT_TRUE(CompareDeviceIds(big, minus_one));
  EXPECT_FALSE(CompareDeviceIds(minus_one, zero));
  EXPECT_FALSE(CompareDeviceIds(zero, zero));
}

TEST(MonitorServerWithoutDevices, ReportsAnEmptyListAndTheEmptyStatus) {
  CMonitorServer server(0, Loopback());
  server.Start();
  RawClient client(server.GetListeningPort());
  client.Send(Join({Words({3, 0}), Words({3, 1, 0, 1}), kTimeRequest}));
  EXPECT_EQ(ReadStatus(client), kMonitorAccepted);
  const auto status = ReadAccepted(client, kMonitorDeviceStatus, 1);
  EXPECT_EQ(Bytes(status[0].payload.begin(), status[0].payload.end()),
            Bytes(CDacsStatus::kWireSize, 0));
  ExpectTimeReply(client);
}

// The whole reply to `request`: the status byte and, when accepted, every record up to the
// one marked last.
Bytes WholeReply(RawClient& client, const Bytes& request) {
  client.Send(request);
  Bytes reply = client.Read(1);
  if (reply.size() != 1 || reply[0] != kMonitorAccepted) return reply;
  for (;;) {
    const Bytes record = client.Read(kMonitorRecordSize);
    reply.insert(reply.end(), record.begin(), record.end());
    if (record.size() != kMonitorRecordSize || DecodeMonitorRecord(record.data()).last) break;
  }
  return reply;
}

TEST_F(MonitorServerTest, ReadingsAndAlarmRepliesKeepTheirBytes) {
  StartWith({{.id = 8, .name = "Eight"}});
  const int64_t day = 86400;
  // Three day files with what outside writers may leave: damaged and blank lines, other
  // number forms, readings out of order and out of range, no CR LF at the end.
  std::string days[3];
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 150; ++i) {
      CSample sample;
      sample.Set(-40.0f + static_cast<float>((i * 37 + d) % 1000) / 7.0f, kT + d * day + i * 540,
                 "Celsius", 0.25f);
      days[d] += sample.FormatLine(2);
      if (i % 37 == 5) days[d] += "garbage line\r\n\r\n";
    }
  }
  days[0] += "  " + std::to_string(kT + 1) + " 1.5e1 C +0.00\r\n" + std::to_string(kT + 2) +
             " -.5\r\n" + std::to_string(kT - 5000) + " +3.00 C\r\n+" + std::to_string(kT + 3) +
             " 7\r\n0" + std::to_string(kT + 4) + "\t8.125\r\n99999999999 +1.00 C\r\n";
  days[1] += std::to_string(kT + day + 5) + " +2.00 C +0.00";
  for (int d = 0; d < 3; ++d) {
    testing_support::WriteTextFile(GetSampleFilePath(kT + d * day, 8), days[d]);
  }
  for (int i = 0; i < 40; ++i) {
    LogAlarm(8, "Eight", i % 2 ? "Comm" : "Value", i % 4, kT + i * 3000);
  }
  std::ofstream(GetYearAlarmLogPath(kT), std::ios::binary | std::ios::app)
      << "junk\r\n1700000000,oops\r\n";

  RawClient client(port_);
  Bytes all;
  const std::vector<Bytes> requests = {
      Words({3, 3, 8, static_cast<int32_t>(kT - day), static_cast<int32_t>(kT + 3 * day)}),
      Words({3, 3, 8, static_cast<int32_t>(kT + 3600), static_cast<int32_t>(kT + day + 7200)}),
      Words({3, 3, 8, static_cast<int32_t>(kT + 1), static_cast<int32_t>(kT + 4)}),
      Words({3, 3, 8, static_cast<int32_t>(kT + 10 * day), static_cast<int32_t>(kT + 11 * day)}),
      Words({3, 2, static_cast<int32_t>(kT - 1), static_cast<int32_t>(kT + 200000)}),
      Words({3, 2, static_cast<int32_t>(kT + 6000), static_cast<int32_t>(kT + 60000)}),
  };
  for (const Bytes& request : requests) {
    const Bytes reply = WholeReply(client, request);
    all.insert(all.end(), reply.begin(), reply.end());
  }
  const std::string fixture =
      std::string(HALVORINE_SOURCE_DIR) + "/tests/fixtures/monitor_replies.bin";
  if (const char* capture = std::getenv("HALVORINE_CAPTURE_REPLIES")) {
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  const std::string expected = testing_support::ReadTextFile(fixture);
  ASSERT_FALSE(expected.empty()) << fixture;
  EXPECT_EQ(std::string(all.begin(), all.end()) == expected, true)
      << "the replies differ from those of the earlier reader (" << all.size() << " bytes, "
      << expected.size() << " expected)";
}

}  // namespace
