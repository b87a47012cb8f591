// HalvorineService as an administrator runs it: installed and started with svcctl under
// temporary roots, on its real ports 80 and 3010, polling two simulated devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "platform/socket.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "server/crc16.h"
#include "server/device_manager.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/sample_file.h"
#include "server/service_host.h"
#include "shared/password_scrambler.h"
#include "shared/printable_log_text.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/scripted_peer.h"
#include "tests/fixtures/service_machine.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ProgramResult;
using testing_support::ReadTextFile;
using testing_support::WaitUntil;

ProgramResult Moncli(const std::vector<std::string>& arguments) {
  return testing_support::RunProgram(testing_support::BuiltProgram("tools/moncli"), arguments, 60s);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sends `request` to 127.0.0.1:`port` and returns everything the server sends back until it
// closes the connection.
std::string HttpExchange(int port, const std::string& request) {
  auto socket = platform::Socket::CreateTcp();
  if (!socket ||
      !socket
           ->ConnectWithTimeout(platform::SocketAddress::Loopback(static_cast<uint16_t>(port)), 10s)
           .ok() ||
      !socket->SendAll(request, 10s).ok()) {
    return "";
  }
  std::string reply;
  char buffer[512];
  while (true) {
    const platform::IoResult got = socket->ReceiveWithTimeout(buffer, sizeof buffer, 20s);
    if (!got.ok() || got.bytes == 0) break;
    reply.append(buffer, got.bytes);
  }
  return reply;
}

// Adds the SMTP settings of a server on 127.0.0.1:`port` to the configuration in `config`;
// with a `user`, the server is logged in to as `user` with `password`.
void ConfigureMailServer(const std::string& config, int port, const std::string& user = "",
                         const std::string& password = "") {
  testing_support::WriteTextFile(
      config + "/dacs.cfg",
      ReadTextFile(config + "/dacs.cfg") + "SMTPServer=127.0.0.1\r\nSMTPUsername=" + user +
          "\r\nSMTPPassword=" + (user.empty() ? "" : ScramblePassword(password)) +
          "\r\nSMTPFromEmail=Halvorine Alarm <alarm@example.com>\r\nSMTPUseSSL=0\r\n"
          "SMTPTCPMailPort=" +
          std::to_string(port) + "\r\n");
}

// The day file and its checksum agree (the checksum is rewritten just after each append).
bool ChecksumMatches(const std::string& day_file) {
  const std::string data = ReadTextFile(day_file);
  const std::string crc = ReadTextFile(day_file.substr(0, day_file.size() - 4) + ".crc");
  if (data.empty() || crc.size() != 2) return false;
  const uint16_t expected = Crc16Kermit(data);
  return static_cast<uint8_t>(crc[0]) == (expected & 0xff) &&
         static_cast<uint8_t>(crc[1]) == (expected >> 8);
}

TEST(ServerEndToEnd, TheServiceServesMonitorClientsAndNotificationsAndStops) {
  testing_support::ServiceMachine machine;
  DeviceSimulator::Options in_range;
  in_range.value = 20.5;
  DeviceSimulator first(in_range);
  DeviceSimulator::Options out_of_range;
  out_of_range.value = 45.0;
  DeviceSimulator second(out_of_range);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  testing_support::WriteDeviceConfiguration(
      machine.home().config(),
      {{.id = 20, .name = "Fridge", .port = first.port(), .log_interval = 1},
       {.id = 10, .name = "Oven", .port = second.port(), .log_interval = 1}});

  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  ASSERT_EQ(machine.Svcctl({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceRunning));

  // The device list, sorted by id.
  const ProgramResult list = Moncli({"list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "10 Oven\n20 Fridge\n");

  // A status by name, once the first reading has come in.
  ProgramResult status;
  ASSERT_TRUE(WaitUntil([&] {
    status = Moncli({"status", "--name", "Fridge"});
    return status.exit_code == 0 && status.out.find("value: 20.50 Celsius") != std::string::npos;
  })) << status.out
      << status.err;
  EXPECT_NE(status.out.find("id: 20\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("address: 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << status.out;

  // Readings of the last hour: at least two, each "<time> <date> <clock> <value>".
  ProgramResult readings;
  ASSERT_TRUE(WaitUntil([&] {
    readings = Moncli({"readings", "10", "now-3600", "now"});
    return readings.exit_code == 0 && Lines(readings.out).size() >= 2;
  })) << readings.out
      << readings.err;
  const std::vector<std::string> lines = Lines(readings.out);
  int64_t reading_time = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "45.00") << line;
    reading_time = std::atoll(line.c_str());
  }

  // The day file of those readings has its matching checksum file.
  const std::string day_file = GetSampleFilePath(reading_time, 10);
  EXPECT_TRUE(WaitUntil([&] { return ChecksumMatches(day_file); })) << day_file;

  // The server's clock.
  const ProgramResult time = Moncli({"time"});
  ASSERT_EQ(time.exit_code, 0) << time.err;
  const int64_t server_time = std::atoll(time.out.c_str());
  EXPECT_GE(server_time, reading_time);
  EXPECT_LE(server_time, platform::NowSeconds());

  // A notification post is answered on port 80.
  const std::string reply = HttpExchange(
      80, "POST /notify.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9\r\n\r\nto=a&x=1\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;

  // A monitor client still connected does not hold the stop.
  auto idle = platform::Socket::CreateTcp();
  ASSERT_TRUE(idle && idle->ConnectWithTimeout(platform::SocketAddress::Loopback(3010), 10s).ok());

  const auto stop_began = std::chrono::steady_clock::now();
  ASSERT_EQ(machine.Svcctl({"stop", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceStopped));
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 20s);
  uint8_t byte = 0;
  EXPECT_EQ(idle->ReceiveWithTimeout(&byte, 1, 20s).bytes, 0u);

  const std::string logs = machine.home().ReadAllLogs();
  size_t at = 0;
  for (const char* line : {"level 1:Starting service", "level 1:Device Manager initialized",
                           "level 1:Device Manager started", "level 1:Smtp server started",
                           "level 1:Monitor Sever started"}) {
    const size_t found = logs.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << logs;
    at = found;
  }
  EXPECT_EQ(logs.find("Could not initialize"), std::string::npos) << logs;

  ASSERT_EQ(machine.HalvorineService({"-remove"}).exit_code, 0);
}

TEST(ServerEndToEnd, APostedNotificationArrivesAtTheConfiguredSmtpServer) {
  testing_support::SmtpTestServer::Options smtp_options;
  smtp_options.auth = true;
  smtp_options.user = "mailer";
  smtp_options.password = "night-shift-7";  // longer than the eight scrambled bytes
  testing_support::SmtpTestServer smtp(smtp_options);
  ASSERT_NE(smtp.port(), 0);

  testing_support::ServiceMachine machine;
  DeviceSimulator::Options in_range;
  in_range.value = 20.5;
  DeviceSimulator device(in_range);
  ASSERT_TRUE(device.Start());
  const std::string config = machine.home().config();
  testing_support::WriteDeviceConfiguration(config,
                                            {{.id = 7, .name = "Fridge", .port = device.port()}});
  ConfigureMailServer(config, smtp.port(), "mailer", "night-shift-7");

  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  ASSERT_EQ(machine.Svcctl({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceRunning));

  const std::string form =
      "from=intruder%40example.com&to=ops%40example.com&subj=Fridge%20too%20warm"
      "&body=Fridge%20reads%2045.00%20Celsius%0Asince%2003%3A10&dev_name=Fridge&dev_num=7";
  const std::string reply =
      HttpExchange(80, "POST /notify.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;

  std::vector<testing_support::SmtpTestServer::Message> messages;
  ASSERT_TRUE(WaitUntil(
      [&] {
        messages = smtp.Messages();
        return !messages.empty();
      },
      60s));
  ASSERT_EQ(messages.size(), 1u);
  const auto& mail = messages[0];
  EXPECT_EQ(mail.auth_user, "mailer");
  EXPECT_EQ(mail.mail_from, "alarm@example.com");
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.com"});
  for (const char* part :
       {"\r\nFrom: Halvorine Alarm <alarm@example.com>\r\n", "\r\nSubject: Fridge too warm",
        "\r\nTo: ops@example.com\r\n", "\r\n\r\nFridge reads 45.00 Celsius\r\nsince 03:10"}) {
    EXPECT_NE(mail.data.find(part), std::string::npos) << part << "\n" << mail.data;
  }
  EXPECT_EQ(mail.data.find("intruder"), std::string::npos) << mail.data;

  std::string logs;
  EXPECT_TRUE(WaitUntil(
      [&] {
        logs = machine.home().ReadAllLogs();
        return logs.find("level 1:Suceeded in sending" + form + "\r\n") != std::string::npos;
      },
      60s))
      << logs;
  // Once the relay has reported, no further attempt delivers the mail a second time.
  EXPECT_EQ(smtp.Messages().size(), 1u);

  ASSERT_EQ(machine.Svcctl({"stop", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceStopped));
  logs = machine.home().ReadAllLogs();
  EXPECT_EQ(logs.find("Failed to send"), std::string::npos) << logs;
  ASSERT_EQ(machine.HalvorineService({"-remove"}).exit_code, 0);
}

// After a power cut: today's day file and the yearly alarm log each end in the start of a line
// that the cut tore, the .crc covers the whole lines, and the device stays offline. Clients get
// only what was stored whole, and the files end in whole lines again.
TEST(ServerEndToEnd, TornLastLinesFromACrashAreNeverServed) {
  testing_support::ServiceMachine machine;
  // Nothing listens on port 1 of the test's network.
  testing_support::WriteDeviceConfiguration(machine.home().config(),
                                            {{.id = 1, .name = "Fridge", .port = 1}});
  const int64_t now = platform::NowSeconds();
  const platform::Date today = platform::LocalDate(now);
  const int64_t t =
      std::max<int64_t>(now - 100, LocalSeconds(today.year, today.month, today.day, 0));
  CSample first;
  first.Set(4.51f, t, "Celsius", 0.0f);
  CSample second;
  second.Set(4.52f, t + 1, "Celsius", 0.0f);
  const std::string whole = first.FormatLine(2) + second.FormatLine(2);
  const std::string day_file = GetSampleFilePath(t, 1);
  testing_support::WriteTextFile(day_file, whole + std::to_string(t + 2) + "  +4");
  const uint16_t crc = Crc16Kermit(whole);
  testing_support::WriteTextFile(
      day_file.substr(0, day_file.size() - 4) + ".crc",
      std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)});
  // An alarm line torn after the first digit of its state "02" reads as state 0.
  CAlarmEvent event("Value", 1, t);
  event.SetDevice("Fridge", 1);
  const std::string alarm_line = event.FormatLine();
  CAlarmEvent torn("Value", 2, t + 1);
  torn.SetDevice("Fridge", 1);
  const std::string alarm_log = GetYearAlarmLogPath(t);
  testing_support::WriteTextFile(alarm_log, alarm_line + torn.FormatLine().substr(0, 45));

  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  ASSERT_EQ(machine.Svcctl({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceRunning));

  const ProgramResult readings = Moncli({"readings", "1", "now-600", "now"});
  ASSERT_EQ(readings.exit_code, 0) << readings.err;
  std::vector<std::string> values;
  for (const std::string& line : Lines(readings.out)) {
    values.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"4.51", "4.52"})) << readings.out;
  EXPECT_EQ(ReadTextFile(day_file), whole);
  EXPECT_TRUE(ChecksumMatches(day_file));

  const ProgramResult alarms = Moncli({"alarms", std::to_string(t - 1), std::to_string(t + 10)});
  ASSERT_EQ(alarms.exit_code, 0) << alarms.err;
  const std::vector<std::string> events = Lines(alarms.out);
  ASSERT_EQ(events.size(), 1u) << alarms.out;
  EXPECT_EQ(events[0].substr(events[0].size() - 2), " 1") << alarms.out;
  EXPECT_EQ(ReadTextFile(alarm_log), alarm_line);

  const std::string logs = machine.home().ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Cut a partial last line off " + day_file), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("level 1:Cut a partial last line off " + alarm_log), std::string::npos)
      << logs;
  ASSERT_EQ(machine.Svcctl({"stop", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceStopped));
  ASSERT_EQ(machine.HalvorineService({"-remove"}).exit_code, 0);
}

// The readings of `device_id` with from <= time <= to that the service serves (command 3), as
// (time, value); nullopt when the exchange failed.
std::optional<std::vector<std::pair<int64_t, float>>> ServedReadings(MonitorClient& client,
                                                                     int device_id, int64_t from,
                                                                     int64_t to) {
  MonitorRequest request;
  request.command = kMonitorReadings;
  request.device_id = device_id;
  request.from = from;
  request.to = to;
  MonitorClient::Reply reply;
  if (!client.Ask(request, &reply)) return std::nullopt;
  std::vector<std::pair<int64_t, float>> readings;
  if (reply.status == kMonitorRefused) return readings;  // none in the range
  if (reply.status != kMonitorAccepted) return std::nullopt;
  for (const MonitorReplyRecord& record : reply.records) {
    readings.emplace_back(GetMonitorInt32(record.payload.data()),
                          GetMonitorFloat(record.payload.data() + 4));
  }
  return readings;
}

// After a power cut, the last line of today's day file is torn in one of its fields, or lacks
// only its line end, for devices of every kind: polled (the start-up cut reaches its latest day
// file), configured but unreachable with a day file dated tomorrow (left by a clock that ran
// ahead), no longer configured, and configured beyond the 300 that are polled. The same for the
// last line of yearly alarm logs, the latest one included. Clients are served every whole line
// and nothing else. One start of the service serves every case.
TEST(ServerEndToEnd, OnlyWholeLastLinesAreServedForEveryDeviceAndYear) {
  testing_support::ServiceMachine machine;
  DeviceSimulator::Options polled_value;
  polled_value.value = 20.5;  // no line of the table holds this value
  DeviceSimulator simulator(polled_value);
  ASSERT_TRUE(simulator.Start());

  const int64_t now = platform::NowSeconds();
  const platform::Date today = platform::LocalDate(now);
  const int64_t t =
      std::max<int64_t>(now - 100, LocalSeconds(today.year, today.month, today.day, 0));
  const platform::Date tomorrow = platform::AddDays(today, 1);
  const int64_t t_tomorrow = LocalSeconds(tomorrow.year, tomorrow.month, tomorrow.day);

  // How much of the whole line `line` (CR LF included) a crash left.
  using Cut = std::function<size_t(const std::string& line)>;
  struct LastLine {
    const char* name;
    float value;
    Cut length;
    bool whole;
  };
  const LastLine last_lines[] = {
      {"torn inside the time", 61.25f, [](const std::string&) { return size_t{6}; }, false},
      {"torn inside the value", 62.25f,
       [](const std::string& line) { return line.find("+62.25") + 4; }, false},
      {"torn after the value", 63.25f,
       [](const std::string& line) { return line.find(" Celsius"); }, false},
      {"torn in the units", 64.25f,
       [](const std::string& line) { return line.find("Celsius") + 4; }, false},
      {"torn inside the calibration, +10.2", 65.25f,
       [](const std::string& line) { return line.size() - 3; }, false},
      {"torn inside the calibration, +1", 66.25f,
       [](const std::string& line) { return line.rfind("+10.25") + 2; }, false},
      {"whole without a line end", 67.25f, [](const std::string& line) { return line.size() - 2; },
       true},
      {"whole with CR alone", 68.25f, [](const std::string& line) { return line.size() - 1; },
       true},
      {"whole, wide and negative, without a line end", -1234.5f,
       [](const std::string& line) { return line.size() - 2; }, true},
  };
  constexpr int kCases = static_cast<int>(std::size(last_lines));
  enum Kind { kPolled, kUnreachableWithNewerFile, kRemoved, kBeyondThe300th, kKinds };
  const char* const kind_names[] = {"polled", "unreachable, a newer day file",
                                    "no longer configured", "beyond the 300th"};
  auto id_of = [](int kind, int c) { return 100 * (kind + 1) + c; };
  auto sample_line = [](int64_t time, float value) {
    CSample sample;
    sample.Set(value, time, "Celsius", 10.25f);
    return sample.FormatLine(2);
  };
  auto write_day_file = [](const std::string& path, const std::string& whole_lines,
                           const std::string& last) {
    testing_support::WriteTextFile(path, whole_lines + last);
    // As a crash leaves it: the checksum covers the lines written before.
    const uint16_t crc = Crc16Kermit(whole_lines);
    testing_support::WriteTextFile(
        path.substr(0, path.size() - 4) + ".crc",
        std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)});
  };

  std::vector<testing_support::ConfiguredDevice> configured;
  std::vector<testing_support::ConfiguredDevice> beyond;
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int c = 0; c < kCases; ++c) {
      const int id = id_of(kind, c);
      const std::string whole =
          sample_line(t, 1.0f + static_cast<float>(c)) + sample_line(t + 1, 2.5f);
      const std::string last = sample_line(t + 2, last_lines[c].value);
      write_day_file(GetSampleFilePath(t, id), whole, last.substr(0, last_lines[c].length(last)));
      // Nothing listens on port 1 of the test's network.
      testing_support::ConfiguredDevice device{
          .id = id, .name = "Dev" + std::to_string(id), .port = 1};
      switch (kind) {
        case kPolled:
          device.port = simulator.port();
          device.log_interval = 1;
          configured.push_back(device);
          break;
        case kUnreachableWithNewerFile:
          write_day_file(GetSampleFilePath(t_tomorrow, id), sample_line(t_tomorrow, 3.0f), "");
          configured.push_back(device);
          break;
        case kRemoved:
          break;
        case kBeyondThe300th:
          beyond.push_back(device);
          break;
      }
    }
  }
  for (int id = 600; configured.size() < static_cast<size_t>(DeviceManager::kMaxDevices); ++id) {
    configured.push_back({.id = id, .name = "Dev" + std::to_string(id), .port = 1});
  }
  configured.insert(configured.end(), beyond.begin(), beyond.end());
  testing_support::WriteDeviceConfiguration(machine.home().config(), configured);

  // Yearly alarm logs: two whole events, then the last line as the crash left it. Only the
  // latest log is reached by the start-up cut.
  struct AlarmLastLine {
    const char* name;
    int year;
    size_t length;  // of the 48 bytes of the line
    bool whole;
  };
  const AlarmLastLine alarm_last_lines[] = {
      {"torn in the write time", 2001, 5, false},
      {"torn in the event time", 2002, 15, false},
      {"torn in the device id", 2003, 23, false},
      {"torn in the device name", 2004, 30, false},
      {"torn in the alarm name", 2005, 40, false},
      {"torn inside the state", 2006, 45, false},
      {"whole without a line end", 2007, 46, true},
      {"whole with CR alone", 2008, 47, true},
      {"the latest log, whole without a line end", 2037, 46, true},
  };
  auto alarm_line = [](int64_t time, int state) {
    CAlarmEvent event("Value", state, time);
    event.SetDevice("Freezer1", 7);
    return event.FormatLine();
  };
  std::vector<std::pair<int64_t, int>> expected_events;  // event time and state, in file order
  for (const AlarmLastLine& c : alarm_last_lines) {
    const int64_t e = LocalSeconds(c.year, 6, 1);
    testing_support::WriteTextFile(
        GetYearAlarmLogPath(e),
        alarm_line(e, 1) + alarm_line(e + 1, 3) + alarm_line(e + 2, 2).substr(0, c.length));
    expected_events.insert(expected_events.end(), {{e, 1}, {e + 1, 3}});
    if (c.whole) expected_events.emplace_back(e + 2, 2);
  }

  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  ASSERT_EQ(machine.Svcctl({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceRunning));
  MonitorClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", 3010)) << client.error();

  // The polled devices have appended behind the last line the crash left.
  std::optional<std::vector<std::pair<int64_t, float>>> polled;
  for (int c = 0; c < kCases; ++c) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          polled = ServedReadings(client, id_of(kPolled, c), now, now + 86400);
          return polled && !polled->empty();
        },
        60s))
        << "device " << id_of(kPolled, c);
  }

  for (int kind = 0; kind < kKinds; ++kind) {
    for (int c = 0; c < kCases; ++c) {
      SCOPED_TRACE(std::string(kind_names[kind]) + ", " + last_lines[c].name);
      std::vector<std::pair<int64_t, float>> expected = {{t, 1.0f + static_cast<float>(c)},
                                                         {t + 1, 2.5f}};
      if (last_lines[c].whole) expected.emplace_back(t + 2, last_lines[c].value);
      auto served = ServedReadings(client, id_of(kind, c), t - 1, t + 3);
      ASSERT_TRUE(served) << client.error();
      std::erase_if(*served, [](const auto& reading) { return reading.second == 20.5f; });
      EXPECT_EQ(*served, expected);
    }
  }

  MonitorRequest alarms;
  alarms.command = kMonitorAlarmEvents;
  alarms.from = LocalSeconds(2001, 1, 1, 0);
  alarms.to = LocalSeconds(2037, 12, 31, 0);
  MonitorClient::Reply reply;
  ASSERT_TRUE(client.Ask(alarms, &reply)) << client.error();
  std::vector<std::pair<int64_t, int>> served_events;
  for (const MonitorReplyRecord& record : reply.records) {
    const uint8_t* entry = record.payload.data();
    if (GetMonitorInt32(entry) == 7) {
      served_events.emplace_back(GetMonitorInt32(entry + 28), GetMonitorInt32(entry + 24));
    }
  }
  EXPECT_EQ(served_events, expected_events);

  const std::string logs = machine.home().ReadAllLogs();
  EXPECT_NE(logs.find("level 1:" + std::to_string(configured.size()) +
                      " devices configured: only the first 300 are polled"),
            std::string::npos)
      << logs.substr(0, 2000);
  ASSERT_EQ(machine.Svcctl({"stop", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceStopped));
  for (int c = 0; c < kCases; ++c) {
    EXPECT_TRUE(ChecksumMatches(GetSampleFilePath(t, id_of(kPolled, c)))) << last_lines[c].name;
  }
  ASSERT_EQ(machine.HalvorineService({"-remove"}).exit_code, 0);
}

TEST(ServerEndToEnd, AServiceWithoutAConfigurationStopsWithOneLogLine) {
  testing_support::ServiceMachine machine;
  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  ASSERT_EQ(machine.Svcctl({"start", kServiceName}).exit_code, 0);
  ASSERT_TRUE(machine.WaitForState(kServiceName, platform::kServiceStopped));
  const std::string logs = machine.home().ReadAllLogs();
  const size_t starting = logs.find("level 1:Starting service");
  ASSERT_NE(starting, std::string::npos) << logs;
  EXPECT_NE(logs.find("level 1:Could not initialize device manager", starting), std::string::npos)
      << logs;
  EXPECT_EQ(logs.find("Device Manager"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("server started"), std::string::npos) << logs;
}

// The service with one simulated device, relaying notifications to a mail server. Tests of
// the suite ServerEndToEndRelays make one for each run of the service.
class RelayingService {
 public:
  // Installs and starts the service with the mail server on 127.0.0.1:`smtp_port`; false when
  // it did not come up.
  bool Start(int smtp_port) {
    if (!device_.Start()) return false;
    const std::string config = machine_.home().config();
    testing_support::WriteDeviceConfiguration(
        config, {{.id = 7, .name = "Fridge", .port = device_.port()}});
    ConfigureMailServer(config, smtp_port);
    return machine_.HalvorineService({"-install"}).exit_code == 0 &&
           machine_.Svcctl({"start", kServiceName}).exit_code == 0 &&
           machine_.WaitForState(kServiceName, platform::kServiceRunning);
  }

  // Stops the service; how long the stop took until the manager showed it stopped.
  std::chrono::steady_clock::duration Stop() {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(machine_.Svcctl({"stop", kServiceName}).exit_code, 0);
    EXPECT_TRUE(machine_.WaitForState(kServiceName, platform::kServiceStopped));
    return std::chrono::steady_clock::now() - began;
  }

  bool Remove() { return machine_.HalvorineService({"-remove"}).exit_code == 0; }

  std::string Logs() { return machine_.home().ReadAllLogs(); }

  // Level-1 lines that begin with `text`.
  int CountLines(const std::string& text) {
    const std::string logs = Logs();
    const std::string line = "level 1:" + text;
    int count = 0;
    for (std::size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) {
      ++count;
    }
    return count;
  }

  // The relay outcome lines so far, of either kind.
  int CountOutcomes() { return CountLines("Suceeded in sending") + CountLines("Failed to send"); }

  // Each of the burst forms 0 to `count` - 1 either arrived once, among `mails`, and was
  // logged "Suceeded in sending" once, or did not arrive and was logged "Failed to send"
  // once; no other mail arrived and no other outcome was logged.
  void ExpectEachFormLoggedTruthfullyOnce(
      int count, const std::vector<testing_support::SmtpTestServer::Message>& mails) {
    struct Seen {
      int arrived = 0, succeeded = 0, failed = 0;
    };
    std::map<int, Seen> seen;
    const std::regex in_mail("burst (\\d+) end");
    for (const auto& mail : mails) {
      std::smatch match;
      if (std::regex_search(mail.data, match, in_mail)) ++seen[std::stoi(match[1])].arrived;
    }
    const std::string logs = Logs();
    const std::regex in_log(
        "level 1:(Suceeded in sending|Failed to send)[^\\r]*"
        "body=burst%20(\\d+)%20end");
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), in_log);
         it != std::sregex_iterator(); ++it) {
      Seen& form = seen[std::stoi((*it)[2])];
      ++((*it)[1] == "Failed to send" ? form.failed : form.succeeded);
    }
    for (int n = 0; n < count; ++n) {
      const Seen& form = seen[n];
      EXPECT_TRUE((form.arrived == 1 && form.succeeded == 1 && form.failed == 0) ||
                  (form.arrived == 0 && form.succeeded == 0 && form.failed == 1))
          << "form " << n << ": arrived " << form.arrived << ", logged sent " << form.succeeded
          << ", logged failed " << form.failed;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(mails.size() + static_cast<std::size_t>(CountLines("Failed to send")),
              static_cast<std::size_t>(count));
    EXPECT_EQ(CountOutcomes(), count);
  }

 private:
  testing_support::ServiceMachine machine_;
  DeviceSimulator device_{DeviceSimulator::Options()};
};

// Posts `form` to /notify.php; the whole reply.
std::string PostNotification(const std::string& form) {
  return HttpExchange(80, "POST /notify.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form);
}

std::string BurstForm(int n) {
  return "to=ops%40example.com&subj=Burst&body=burst%20" + std::to_string(n) + "%20end";
}

// Posts the forms numbered 0 to `count` - 1 from `clients` clients at once; the number of
// posts that got their 200 reply.
int PostBurst(int count, int clients) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      for (int n = client; n < count; n += clients) {
        if (PostNotification(BurstForm(n)).rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return answered.load();
}

// Posts more forms than there are relay workers to a mail server that plays `script` and
// never gets to its greeting, then stops the service while the relays wait on it.
void ExpectAStopToCutTheRelaysShort(const std::vector<testing_support::PeerStep>& script) {
  testing_support::ScriptedPeer smtp({script});
  ASSERT_NE(smtp.port(), 0);
  RelayingService service;
  ASSERT_TRUE(service.Start(smtp.port()));

  const int posts = 40;
  EXPECT_EQ(PostBurst(posts, 8), posts);
  // The peer plays one connection at a time; the other workers wait for their greetings in
  // its listen queue, and the rest of the forms in the relay queue.
  ASSERT_TRUE(WaitUntil([&] { return smtp.connections() >= 1; }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_LT(service.Stop(), 10s);

  const std::string logs = service.Logs();
  EXPECT_NE(logs.find("level 1:Mail relay cut short by the stop of the service\r\n"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("queued notifications are not sent\r\n"), std::string::npos) << logs;
  service.ExpectEachFormLoggedTruthfullyOnce(posts, {});
  ASSERT_TRUE(service.Remove());
}

TEST(ServerEndToEndRelays, AStopCutsRelaysOnASilentMailServerShort) {
  ExpectAStopToCutTheRelaysShort({});
}

TEST(ServerEndToEndRelays, AStopCutsRelaysOnAMailServerTricklingContinuationLinesShort) {
  std::vector<testing_support::PeerStep> trickle;
  for (int i = 0; i < 15; ++i) {
    trickle.push_back(testing_support::Say("220-please wait\r\n"));
    trickle.push_back(testing_support::Pause(2000));
  }
  ExpectAStopToCutTheRelaysShort(trickle);
}

// Every post is answered, and the mail server's verdict on each form reaches the log: all
// arrive, or all are logged as failed.
TEST(ServerEndToEndRelays, FiveHundredPostsFromFiftyClientsEachEndAsTheMailServerDecides) {
  const struct {
    const char* name;
    std::vector<std::string> refused_recipients;
    int arrive;
  } cases[] = {
      {"a mail server that accepts everything", {}, 500},
      {"a mail server that refuses the recipient", {"ops@example.com"}, 0},
  };
  const int posts = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SmtpTestServer::Options options;
    options.data_delay_seconds = 0.02;
    options.refused_recipients = c.refused_recipients;
    testing_support::SmtpTestServer smtp(options);
    ASSERT_NE(smtp.port(), 0);
    RelayingService service;
    ASSERT_TRUE(service.Start(smtp.port()));

    EXPECT_EQ(PostBurst(posts, 50), posts);
    EXPECT_TRUE(WaitUntil([&] { return service.CountOutcomes() >= posts; }, 120s));
    const auto mails = smtp.Messages();
    EXPECT_EQ(static_cast<int>(mails.size()), c.arrive);
    EXPECT_EQ(service.CountLines("Suceeded in sending"), c.arrive);
    EXPECT_EQ(service.CountLines("Failed to send"), posts - c.arrive);
    service.ExpectEachFormLoggedTruthfullyOnce(posts, mails);
    service.Stop();
    EXPECT_EQ(smtp.MessageCount(), mails.size());
    ASSERT_TRUE(service.Remove());
  }
}

TEST(ServerEndToEndRelays, AStopWithRelaysInProgressEndsSoonAndLogsEveryQueuedForm) {
  testing_support::SmtpTestServer::Options slow;
  slow.data_delay_seconds = 3;
  testing_support::SmtpTestServer smtp(slow);
  ASSERT_NE(smtp.port(), 0);
  RelayingService service;
  ASSERT_TRUE(service.Start(smtp.port()));

  const int posts = 100;
  EXPECT_EQ(PostBurst(posts, 20), posts);
  // Mails are under way (the first have arrived) and most forms still wait.
  ASSERT_TRUE(WaitUntil([&] { return smtp.MessageCount() >= 1; }, 60s));
  EXPECT_LT(service.Stop(), 10s);

  const std::string logs = service.Logs();
  EXPECT_NE(logs.find("queued notifications are not sent\r\n"), std::string::npos) << logs;
  service.ExpectEachFormLoggedTruthfullyOnce(posts, smtp.Messages());
  ASSERT_TRUE(service.Remove());
}

// The stop lands once the mail server has the whole message and holds its answer: the answer
// decides what the log says, and without one the log says that the mail may still arrive.
TEST(ServerEndToEndRelays, AStopWhileTheMailServerHoldsItsAnswerToTheDataAwaitsThatAnswer) {
  const struct {
    const char* name;
    double hold_seconds;
    bool sent;
  } cases[] = {
      {"the answer comes 2 s later", 2, true},
      {"the answer would come only after 10 s", 10, false},
  };
  const std::string form = BurstForm(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SmtpTestServer::Options holding;
    holding.data_delay_seconds = c.hold_seconds;
    testing_support::SmtpTestServer smtp(holding);
    ASSERT_NE(smtp.port(), 0);
    RelayingService service;
    ASSERT_TRUE(service.Start(smtp.port()));

    EXPECT_EQ(PostNotification(form).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return smtp.DataTakenCount() >= 1; }, 60s));
    const auto taken_at = std::chrono::steady_clock::now();
    EXPECT_LT(service.Stop(), 10s);

    EXPECT_EQ(smtp.MessageCount(), c.sent ? 1u : 0u);
    EXPECT_EQ(service.CountLines("Suceeded in sending" + form + "\r\n"), c.sent ? 1 : 0);
    EXPECT_EQ(service.CountLines("Failed to send" + form + "\r\n"), c.sent ? 0 : 1);
    EXPECT_EQ(service.CountLines("The mail server may still have delivered this mail: it took "
                                 "the whole message but gave no answer: " +
                                 form + "\r\n"),
              c.sent ? 0 : 1);
    ASSERT_TRUE(service.Remove());
    // The server commits a mail only with its answer: one whose client left does not arrive.
    std::this_thread::sleep_until(taken_at + std::chrono::duration<double>(c.hold_seconds + 0.5));
    EXPECT_EQ(smtp.MessageCount(), c.sent ? 1u : 0u);
  }
}

TEST(ServerEndToEndRelays, AFormHoldingALineEndAddsOnlyTheLinesTheRelayWrites) {
  testing_support::SmtpTestServer::Options refusing;
  refusing.refused_recipients = {"ops@example.com"};
  testing_support::SmtpTestServer smtp(refusing);
  ASSERT_NE(smtp.port(), 0);
  RelayingService service;
  ASSERT_TRUE(service.Start(smtp.port()));

  const std::string forged = "2026-12-13 10:00:00 level 1:Service stopped by administrator";
  const std::string form = "to=ops%40example.com&subj=x&body=warm\n" + forged + "\r\nmore";
  EXPECT_EQ(PostNotification(form).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const std::string relay_line = "level 1:Failed to send" + PrintableLogText(form) + "\r\n";
  std::string logs;
  EXPECT_TRUE(WaitUntil([&] {
    logs = service.Logs();
    return logs.find(relay_line) != std::string::npos;
  }));
  service.Stop();
  logs = service.Logs();

  // No piece of the form starts a line of its own; the forged text stands only inside the
  // relay's line. (Device replies end in CR LF themselves, so not every line is checked for a
  // stamp here.)
  int forged_seen = 0;
  std::istringstream in(logs);
  for (std::string line; std::getline(in, line, '\n');) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_NE(line.rfind(forged.substr(0, 19), 0), 0u) << line;
    EXPECT_NE(line, "more");
    if (line.find("Service stopped by administrator") != std::string::npos) {
      ++forged_seen;
      EXPECT_EQ(line.substr(20) + "\r\n", relay_line);
    }
  }
  EXPECT_EQ(forged_seen, 1) << logs;
  ASSERT_TRUE(service.Remove());
}

}  // namespace
