/*
 * Drives CDacsDevice against local TCP peers (a ScriptedDevice that sends queued replies, a
 * DeviceSimulator with a fixed behaviour, or bare platform listeners). It checks the result codes
 * of Connect and Sample, the connection state, the failure count, the next due time and the log
 * lines each step writes. A fake clock fixed at kT0 makes every due time an exact offset: kT0 +
 * kInterval after a handled reply, and kT0 + 60 where a case expects a retry. Each test configures
 * the device from Entry, connects, then samples. Store and CheckAlarms work on the last good
 * reading that Sample leaves in the status.
 */
#include "server/dacs_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "server/device_reply.h"
#include "server/device_simulator.h"
#include "server/sample_file.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/scripted_device.h"

namespace {

using Behaviour = DeviceSimulator::Behaviour;

// Start time of the fake clock; every due and reading time checked below is an offset from it.
constexpr int64_t kT0 = 1655100000;  // June 2022
// Device id given to Entry; Store writes samples under it, so ReadSamples looks them up by the
// same id.
constexpr int kId = 7;
// Sampling interval passed to Entry; a handled reply puts the next due time this many seconds
// after kT0.
constexpr int kInterval = 300;
// Connect timeout for the helper socket that takes the listener's queue place in ConnectResults.
constexpr auto kGenerous = std::chrono::seconds(20);

// Builds a validated configuration that varies only in port, request text, calibration and
// address. The calibration is added to every parsed value, so 23.45 read becomes 23.95 with the
// default 0.5. The 8 and 2 act as the high and low value limits, as CheckAlarms and
// DeviceStatusTest's snapshot show.
CDacsEntry Entry(int port, const std::string& request = "T", double calibration = 0.5,
                 const std::string& address = "127.0.0.1") {
  CDacsEntry entry;
  EXPECT_TRUE(entry.SetWithValidation("Probe7", kId, address, port, 300, 900, 600, 1800, 8, 2,
                                      kInterval, "Celsius", "Temperature", request, 2, "HW",
                                      calibration, "1", "0", "Probe"));
  return entry;
}

// A reply of `text`, its right checksum and CR LF.
std::string Reply(const std::string& text) { return FormatDeviceReply(text); }

// Restarts the search one character past each match's start, so overlapping matches are all
// counted.
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Polls `condition` until it holds or a generous deadline passes.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The short sleep keeps the poll from spinning while a peer thread catches up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

DeviceSimulator::Options SimulatorOptions(Behaviour behaviour) {
  DeviceSimulator::Options options;
  options.behaviour = behaviour;
  return options;
}

// A port on which nothing listens.
int ClosedPort() {
  // The listener is closed when this returns, so the port it was given is left with nothing
  // listening.
  auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
  return listener->port();
}

// Each test gets a temporary home whose logs ReadAllLogs returns, and a fake clock at kT0. clock_
// is declared before use_clock_, so it is built before being installed and outlives the
// installation.
class DacsDeviceTest : public ::testing::Test {
 protected:
  // A configured device, connected to `port`.
  std::unique_ptr<CDacsDevice> Connected(int port, const std::string& request = "T") {
    auto device = std::make_unique<CDacsDevice>();
    device->Configure(Entry(port, request));
    // EXPECT rather than ASSERT: a failed connect is reported, but the caller still gets the
    // device.
    EXPECT_EQ(device->Connect(), CDacsDevice::kConnectOk);
    return device;
  }

  testing_support::TempHome home_;
  platform::FakeClock clock_{kT0};
  platform::ScopedClockForTesting use_clock_{clock_};
};

TEST_F(DacsDeviceTest, EachReplyGivesItsResult) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int code;
    float value;  // with the calibration of 0.5; checked on success only
    bool stays_connected;
    int failure_count;
  };
  // The 10-byte reply "+23.4527\r\n" parses as 23.45 plus the 0.5 calibration, giving 23.95.
  // Checksum failures raise the failure count and leave the link up, and unreadable numbers raise
  // nothing. A 12-byte reply drops the link without counting, while a 4-byte one counts and stays
  // connected. Both length cases set the retry to kT0 + 60.
  const Case cases[] = {
      {"10 bytes", {"+23.4527\r\n"}, CDacsDevice::kSampleOk, 23.95f, true, 0},
      {"11 bytes", {"-123.455A\r\n"}, CDacsDevice::kSampleOk, -122.95f, true, 0},
      {"leading blanks, trailing text", {Reply("  7.5x")}, CDacsDevice::kSampleOk, 8.0f, true, 0},
      {"two pieces joined", {"+23.4", "527\r\n"}, CDacsDevice::kSampleOk, 23.95f, true, 0},
      {"7 bytes", {Reply("1.5")}, CDacsDevice::kSampleOk, 2.0f, true, 0},
      {"bad checksum", {"+23.4528\r\n"}, CDacsDevice::kSampleBadChecksum, 0, true, 1},
      {"lower-case checksum", {"-123.455a\r\n"}, CDacsDevice::kSampleBadChecksum, 0, true, 1},
      {"letters", {"ABCDEF95\r\n"}, CDacsDevice::kSampleNotANumber, 0, true, 0},
      {"nan", {Reply("+nan  ")}, CDacsDevice::kSampleNotANumber, 0, true, 0},
      {"inf", {Reply("-inf  ")}, CDacsDevice::kSampleNotANumber, 0, true, 0},
      {"beyond float", {Reply("9e99  ")}, CDacsDevice::kSampleNotANumber, 0, true, 0},
      {"12 bytes", {"+0023.4587\r\n"}, CDacsDevice::kSampleTooShort, 0, false, 0},
      {"4 bytes", {"12\r\n"}, CDacsDevice::kSampleTooShort, 0, true, 1},
  };
  // A fresh peer and device for each case, so the failure count of one case never carries into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice peer;
    peer.QueueReply(c.pieces);
    auto device = Connected(peer.port());
    EXPECT_EQ(device->Sample(), c.code);
    EXPECT_EQ(device->IsConnected(), c.stays_connected);
    EXPECT_EQ(device->GetFailureCount(), c.failure_count);
    const CDacsStatus status = device->GetStatus();
    if (c.code == CDacsDevice::kSampleOk) {
      // Exactly: the checksum digits never become part of the number.
      EXPECT_EQ(status.value, c.value);
      EXPECT_EQ(status.reading_time, kT0);
      EXPECT_EQ(status.next_due_time, kT0 + kInterval);
    } else {
      // A refused reply leaves the status with no value and no reading time.
      EXPECT_EQ(status.value, 0.0f);
      EXPECT_EQ(status.reading_time, 0);
    }
    if (c.code == CDacsDevice::kSampleTooShort) {
      EXPECT_EQ(status.next_due_time, kT0 + 60);
    } else {
      EXPECT_EQ(status.next_due_time, kT0 + kInterval);
    }
  }
}

// The first five bad checksums leave the link up. The sixth in a row closes it and moves the retry
// to kT0 + 60, and the log holds all six.
TEST_F(DacsDeviceTest, TheSixthBadReplyInARowClosesTheSocket) {
  DeviceSimulator simulator(SimulatorOptions(Behaviour::kBadChecksum));
  ASSERT_TRUE(simulator.Start());
  auto device = Connected(simulator.port());
  for (int reply = 1; reply <= 5; ++reply) {
    EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum) << reply;
    EXPECT_TRUE(device->IsConnected()) << reply;
    EXPECT_EQ(device->GetNextDueTime(), kT0 + kInterval) << reply;
  }
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum);
  EXPECT_FALSE(device->IsConnected());
  EXPECT_EQ(device->GetNextDueTime(), kT0 + 60);
  EXPECT_EQ(Count(home_.ReadAllLogs(), "level 3:Bad checksum from device"), 6);

  // A new connection starts counting again.
  EXPECT_EQ(device->Connect(), CDacsDevice::kConnectOk);
  // One bad reply no longer closes the new connection, which shows that Connect reset the run.
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum);
  EXPECT_TRUE(device->IsConnected());
  simulator.Stop();
}

TEST_F(DacsDeviceTest, AGoodReadingEndsTheRunOfBadReplies) {
  ScriptedDevice peer;
  // Five bad replies, one good, then five bad. The good reading resets the count, so the second
  // run of five stays below the six that would disconnect.
  peer.QueueReplies("+23.4528\r\n", 5);
  peer.QueueReplies("+23.4527\r\n", 1);
  peer.QueueReplies("+23.4528\r\n", 5);
  auto device = Connected(peer.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum);
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  EXPECT_EQ(device->GetFailureCount(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum);
  EXPECT_TRUE(device->IsConnected());
  // A single connection over all eleven samples shows that no reconnect happened.
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(DacsDeviceTest, AnUnreadableValueLeavesTheRunOfBadRepliesAlone) {
  ScriptedDevice peer;
  peer.QueueReplies("+23.4528\r\n", 2);
  // A reply whose checksum passes but whose text is not a number.
  peer.QueueReply({"ABCDEF95\r\n"});
  auto device = Connected(peer.port());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(device->Sample(), CDacsDevice::kSampleBadChecksum);
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleNotANumber);
  // The unreadable value neither counts nor resets, so the count stays at the 2 from the bad
  // checksums.
  EXPECT_EQ(device->GetFailureCount(), 2);
  EXPECT_TRUE(device->IsConnected());
  EXPECT_EQ(device->GetNextDueTime(), kT0 + kInterval);
  EXPECT_EQ(device->GetStatus().reading_time, 0);
  // Nothing is logged after the checksum passed.
  const std::string logs = home_.ReadAllLogs();
  const std::string last = "level 3:Sample checksum passed\r\n";
  ASSERT_GE(logs.size(), last.size());
  // The log must end with the checksum line, so parsing the value wrote nothing after it.
  EXPECT_EQ(logs.substr(logs.size() - last.size()), last);
}

TEST_F(DacsDeviceTest, SendsTheRequestWholeAndLogsEachStep) {
  ScriptedDevice peer;
  peer.QueueReply({"+23.4527\r\n"});
  // A request holding a blank shows that it is sent as one piece and not cut at the space.
  auto device = Connected(peer.port(), "READ T1");
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{"READ T1"});

  const std::string endpoint = "127.0.0.1:" + std::to_string(peer.port());
  const std::string logs = home_.ReadAllLogs();
  const std::vector<std::string> lines = {
      "level 2:Attempting to connect to device " + endpoint + "\r\n",
      "level 2:Sucessfully connected to device " + endpoint + "\r\n",
      "level 3:Attempting to sample from device " + endpoint + "\r\n",
      "level 3:Sending request string READ T1 to device " + endpoint + "\r\n",
      "level 3:Request string sent successfully\r\n",
      // The received text spelled out, line end included.
      "level 3:Received response +23.4527\\r\\n from device " + endpoint + "\r\n",
      "level 3:Sample checksum passed\r\n",
  };
  // Each line is searched for after the end of the previous match, so the lines must appear in
  // this order, though other lines may lie between them.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = logs.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << logs;
    at = found + line.size();
  }
}

// A device cannot forge log lines: whatever it sends is spelled out within its one line.
TEST_F(DacsDeviceTest, ARepliedLineBreakStaysInsideTheOneLogLine) {
  const std::string forged = "2026-12-13 10:00:00 level 1:Service stopped by administrator";
  ScriptedDevice peer;
  // The reply holds an LF, a forged log line, CR LF, a control byte and a backslash. At that
  // length it is refused, but it is still logged.
  peer.QueueReply({"+1\n" + forged + "\r\n\x01\\"});
  auto device = Connected(peer.port());
  // Only the lines this sample adds are checked, not the connect lines before them.
  const std::string before = home_.ReadAllLogs();
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleTooShort);
  const std::string added = home_.ReadAllLogs().substr(before.size());

  const std::string endpoint = "127.0.0.1:" + std::to_string(peer.port());
  // LF, CR, the control byte and the backslash each appear escaped, so the whole reply stays on
  // one log line.
  const std::string expected = "level 3:Received response +1\\n" + forged +
                               "\\r\\n\\x01\\\\ from device " + endpoint + "\r\n";
  EXPECT_EQ(Count(added, expected), 1) << added;
  // Every line the sample added is one of the device's own log lines.
  const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d level 3:[^\r\n]*)");
  size_t lines = 0;
  // Walks the added text one CR LF at a time, and each piece must match the date-stamped level 3
  // form.
  for (size_t start = 0; start < added.size(); ++lines) {
    const size_t end = added.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << added;
    EXPECT_TRUE(std::regex_match(added.substr(start, end - start), log_line))
        << added.substr(start, end - start);
    start = end + 2;
  }
  // Attempting to sample, sending, sent, received, refused as too long.
  EXPECT_EQ(lines, 5u) << added;
  EXPECT_EQ(Count(added, forged), 1);
}

TEST_F(DacsDeviceTest, ConnectResults) {
  // With no configuration the address is empty and the port 0, which the attempt log shows as
  // ":0".
  CDacsDevice unconfigured;
  EXPECT_EQ(unconfigured.Connect(), CDacsDevice::kConnectNotConfigured);
  EXPECT_NE(home_.ReadAllLogs().find("level 2:Attempting to connect to device :0"),
            std::string::npos);

  struct Case {
    const char* name;
    std::string address;
    int port;
    int code;
    int64_t next_due;
    std::string reason;
  };
  ScriptedDevice peer;
  // A listener whose one-place queue is taken drops further handshakes: connects time out.
  auto full = platform::Listener::Open(platform::SocketAddress::Loopback(0), 0);
  ASSERT_TRUE(full.has_value());
  auto queued = platform::Socket::CreateTcp();
  ASSERT_TRUE(queued.has_value());
  ASSERT_TRUE(
      queued->ConnectWithTimeout(platform::SocketAddress::Loopback(full->port()), kGenerous).ok());
  // The refused port also reports kConnectTimedOut and differs from the silent listener only in
  // the logged reason. An unresolvable name reports kConnectNoSocket, and the reserved .invalid
  // domain never resolves. Every failure moves the retry to kT0 + 60, while a success leaves the
  // device due at kT0.
  const Case cases[] = {
      {"listening", "127.0.0.1", peer.port(), CDacsDevice::kConnectOk, kT0, ""},
      {"refused", "127.0.0.1", ClosedPort(), CDacsDevice::kConnectTimedOut, kT0 + 60,
       "connection refused"},
      {"silent", "127.0.0.1", full->port(), CDacsDevice::kConnectTimedOut, kT0 + 60, "timed out"},
      {"unknown name", "no-such-device.invalid", 2000, CDacsDevice::kConnectNoSocket, kT0 + 60,
       "no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDacsDevice device;
    device.Configure(Entry(c.port, "T", 0.5, c.address));
    EXPECT_EQ(device.Connect(), c.code);
    EXPECT_EQ(device.GetNextDueTime(), c.next_due);
    EXPECT_EQ(device.IsConnected(), c.code == CDacsDevice::kConnectOk);
    // A failure says why, at level 3.
    const std::string failure =
        "level 3:Could not connect to device " + c.address + ":" + std::to_string(c.port) + ": ";
    // Logs accumulate over the cases, and the port in each failure line keeps the cases apart.
    const std::string logs = home_.ReadAllLogs();
    if (c.code == CDacsDevice::kConnectOk) {
      EXPECT_EQ(logs.find(failure), std::string::npos) << logs;
    } else {
      EXPECT_NE(logs.find(failure + c.reason + "\r\n"), std::string::npos) << logs;
      // A device that is not connected is not sampled.
      EXPECT_EQ(device.Sample(), CDacsDevice::kSampleNotConnected);
    }
  }
}

TEST_F(DacsDeviceTest, AConnectWhoseDrainClosesTheSocketFailsAndKeepsTheCount) {
  // Greets every client at once with more than the drain takes.
  auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 16);
  ASSERT_TRUE(listener.has_value());
  auto wake = platform::WakeEvent::Create();
  ASSERT_TRUE(wake.has_value());
  std::atomic<bool> stop{false};
  // Every accepted socket is kept in clients, so none closes while the device drains it.
  std::thread talker([&] {
    std::vector<platform::Socket> clients;
    const std::string greeting(4096, 'x');
    while (!stop.load()) {
      // The wake event lets the main thread break this wait once it has set stop.
      if (!listener->Wait(*wake, platform::kWaitForever).readable) continue;
      while (auto client = listener->Accept()) {
        client->Send(greeting);
        clients.push_back(std::move(*client));
      }
    }
  });

  CDacsDevice device;
  device.Configure(Entry(listener->port()));
  // Whether the greeting is there before the drain after connecting looks is a race with the
  // talker; a connect that finds nothing yet succeeds and the next one tries again.
  int code = CDacsDevice::kConnectOk;
  // At most 200 tries; the loop ends at the first connect that does not succeed.
  for (int attempt = 0; attempt < 200 && code == CDacsDevice::kConnectOk; ++attempt) {
    code = device.Connect();
  }
  // stop is stored before the wake, so the woken talker sees it and leaves its loop.
  stop.store(true);
  wake->Set();
  talker.join();

  EXPECT_EQ(code, CDacsDevice::kConnectTimedOut);
  // After the failed connect the count is 1, whatever successful connects came before it.
  EXPECT_EQ(device.GetFailureCount(), 1);
  EXPECT_FALSE(device.IsConnected());
  EXPECT_EQ(device.GetNextDueTime(), kT0 + 60);
  EXPECT_NE(home_.ReadAllLogs().find("level 3:Could not connect to device 127.0.0.1:" +
                                     std::to_string(listener->port()) +
                                     ": the device would not stop sending\r\n"),
            std::string::npos);
}

TEST_F(DacsDeviceTest, AReplyThatHasEndedIsTakenAtOnceAndAnUnendedOneAfterTheWindow) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 300 ms apart
    float value;                      // with the calibration of 0.5
    bool waits_out_the_window;
  };
  // A piece that came after a reply had ended would spoil it if it were joined.
  const Case cases[] = {
      {"9 bytes ending in CR LF", {Reply("+5.00"), "Z"}, 5.5f, false},
      {"8 bytes ending in CR LF", {Reply("-1.5"), "Z"}, -1.0f, false},
      {"6 bytes ending in CR LF", {Reply("10"), "Z"}, 10.5f, false},
      {"unended, its end comes later", {"+5.00EE", "\r\n"}, 5.5f, false},
      {"unended, nothing more comes", {"+5.00EE  "}, 5.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice peer;
    peer.QueueReply(c.pieces, milliseconds(300));
    auto device = Connected(peer.port());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Sample(), CDacsDevice::kSampleOk);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(device->GetStatus().value, c.value);
    if (c.waits_out_the_window) {
      EXPECT_GE(took, milliseconds(900));
    }
  }
}

TEST_F(DacsDeviceTest, ASilentDeviceGivesNoReplyAndIsDisconnected) {
  ScriptedDevice peer;  // nothing queued: never answers
  auto device = Connected(peer.port());
  // No reply drops the link and schedules the retry for kT0 + 60.
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleNoReply);
  EXPECT_FALSE(device->IsConnected());
  EXPECT_EQ(device->GetNextDueTime(), kT0 + 60);
  EXPECT_NE(home_.ReadAllLogs().find("level 3:Unable to read response from socket"),
            std::string::npos);
}

TEST_F(DacsDeviceTest, ADeviceThatClosesIsDisconnected) {
  DeviceSimulator simulator(SimulatorOptions(Behaviour::kClose));
  ASSERT_TRUE(simulator.Start());
  auto device = Connected(simulator.port());
  const int code = device->Sample();
  // Whether the send or the read meets the close first is a race, so either code is accepted.
  EXPECT_TRUE(code == CDacsDevice::kSampleTooShort || code == CDacsDevice::kSampleNotSent) << code;
  EXPECT_FALSE(device->IsConnected());
  EXPECT_EQ(device->GetNextDueTime(), kT0 + 60);
  // The next attempt fails before anything is sent.
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleNotConnected);
  simulator.Stop();
}

TEST_F(DacsDeviceTest, DrainingADeviceThatNeverStopsTalkingIsBounded) {
  // This peer streams bytes from the moment a client connects.
  ScriptedDevice peer(/*stream_on_connect=*/true);
  CDacsDevice device;
  device.Configure(Entry(peer.port()));
  // The drain after connecting, or the one before the request, gives up after its bound and
  // closes the socket, depending on when the stream starts.
  device.Connect();
  // Waits until streaming has begun, so there are bytes to drain.
  ASSERT_TRUE(WaitUntil([&] { return peer.streamed() > 0; }));
  // If the drain at connect time already gave up, the device is closed and only the final check
  // applies.
  if (device.IsConnected()) {
    EXPECT_EQ(device.Sample(), CDacsDevice::kSampleNotSent);
    EXPECT_NE(home_.ReadAllLogs().find("Socket not ready for sending request string to"),
              std::string::npos);
  }
  EXPECT_FALSE(device.IsConnected());
}

TEST_F(DacsDeviceTest, LeftoverInputIsDrainedBeforeTheNextRequest) {
  ScriptedDevice peer;
  // The first reply brings stray bytes after its 10 bytes.
  peer.QueueReply({"+23.4527\r\n", "ZZZ"});
  peer.QueueReply({Reply("+24.00")});
  auto device = Connected(peer.port());
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  // Waits until the first reply, ZZZ included, is fully sent, so the stray bytes are sure to be
  // waiting when the second request goes out.
  ASSERT_TRUE(WaitUntil([&] { return peer.replies_sent() == 1; }));
  EXPECT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  // 24.00 plus 0.5: the second reading comes from its own reply, with no stray bytes joined to it.
  EXPECT_EQ(device->GetStatus().value, 24.5f);
}

TEST_F(DacsDeviceTest, StoreAppendsTheLastGoodReading) {
  ScriptedDevice peer;
  peer.QueueReply({"+23.4527\r\n"});
  auto device = Connected(peer.port());
  device->Store();  // nothing read yet: nothing stored
  // The window from 0 to kT0 + 10 covers the reading time kT0.
  EXPECT_TRUE(ReadSamples(kId, 0, kT0 + 10).empty());

  ASSERT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  device->Store();
  const std::vector<CSample> samples = ReadSamples(kId, 0, kT0 + 10);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].GetTime(), kT0);
  EXPECT_FLOAT_EQ(samples[0].GetValue(), 23.95f);
}

TEST_F(DacsDeviceTest, CheckAlarmsGivesTheCommunicationAlarmPrecedence) {
  ScriptedDevice peer;
  peer.QueueReply({Reply("+05.00")});  // inside the limits 2..8
  peer.QueueReply({"+23.4527\r\n"});   // above them
  auto device = Connected(peer.port());
  EXPECT_EQ(device->CheckAlarms(), 0);  // no reading yet

  ASSERT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  EXPECT_EQ(device->CheckAlarms(), 0);
  ASSERT_EQ(device->Sample(), CDacsDevice::kSampleOk);
  // 23.95 is above the high limit 8, which gives the value alarm, 1.
  EXPECT_EQ(device->CheckAlarms(), 1);
  EXPECT_EQ(device->GetStatus().alarm_status, 1);

  // The reading grows older than the interval plus 600 s: the communication alarm wins.
  clock_.Advance(kInterval + 601);
  EXPECT_EQ(device->CheckAlarms(), 2);
  const CDacsStatus status = device->GetStatus();
  EXPECT_EQ(status.alarm_status, 2);
  // The value alarm was not evaluated and keeps its state 1.
  EXPECT_EQ(status.value_alarm_entry[24], 1);
  // Index 24 is the low byte of the entry's state, which starts at offset 24 of the 32-byte alarm
  // entry.
  EXPECT_EQ(status.comm_alarm_entry[24], 1);
}

}  // namespace
