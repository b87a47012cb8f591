#include "server/server_sequences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/device_manager.h"
#include "server/http_server.h"
#include "server/monitor_protocol.h"
#include "server/monitor_server.h"
#include "server/notification_relays.h"
#include "server/relay_queue.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using namespace std::chrono_literals;
using platform::Socket;
using platform::SocketAddress;
using testing_support::ConnectLoopback;
using testing_support::ReadUpTo;
using testing_support::SeesClose;
using testing_support::TempHome;
using testing_support::WaitUntil;

CServer::Tuning Loopback() {
  CServer::Tuning tuning;
  tuning.loopback_only = true;
  return tuning;
}

// A mail relay that holds its caller until the test lets it go, as a slow mail server does.
class HeldRelays : public NotificationRelays {
 public:
  void RelayMail(const std::string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void RelayVoice(const std::string&, const std::string&) override {}

  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Where each of `lines` first stands in `log`, searching each after the one before; npos
// from the first one missing on.
std::vector<std::size_t> PositionsInOrder(const std::string& log,
                                          const std::vector<std::string>& lines) {
  std::vector<std::size_t> positions;
  std::size_t from = 0;
  for (const std::string& line : lines) {
    const std::size_t at = from == std::string::npos ? from : log.find(line, from);
    positions.push_back(at);
    from = at == std::string::npos ? at : at + line.size();
  }
  return positions;
}

class ServerSequencesTest : public testing::Test {
 protected:
  void Configure() { testing_support::WriteDeviceConfiguration(home_.config(), {{.id = 4}}); }

  TempHome home_;
  HeldRelays relays_;
  RelayQueue queue_{&relays_};
  DeviceManager devices_;
  CMonitorServer monitor_{0, Loopback()};
};

TEST_F(ServerSequencesTest, AGoodStartLogsItsStepsInOrderAlsoWhenTheHttpPortIsTaken) {
  Configure();
  auto taken = platform::Listener::Open(SocketAddress::Loopback(0), 1);
  ASSERT_TRUE(taken.has_value());
  CHttpServer http(taken->port(), &queue_, Loopback());
  const auto sequences = MakeServerSequences(devices_, monitor_, http, queue_);

  int progress_reports = 0;
  EXPECT_TRUE(sequences->Start([&] { ++progress_reports; }));
  EXPECT_EQ(progress_reports, 1);
  const std::string log = home_.ReadAllLogs();
  for (std::size_t at : PositionsInOrder(
           log, {"level 1:Device Manager initialized\r\n", "level 1:Device Manager started\r\n",
                 "level 1:Unable to listen on TCP port " + std::to_string(taken->port()),
                 "level 1:Smtp server started\r\n", "level 1:Monitor Sever started\r\n"})) {
    EXPECT_NE(at, std::string::npos) << log;
  }
  // The HTTP server runs without a port; the monitor server serves the devices.
  EXPECT_TRUE(http.IsRunning());
  EXPECT_EQ(http.GetListeningPort(), 0);
  EXPECT_EQ(monitor_.GetDeviceManager(), &devices_);
  ASSERT_NE(monitor_.GetListeningPort(), 0);

  sequences->Stop();
  EXPECT_FALSE(monitor_.IsRunning());
  EXPECT_FALSE(http.IsRunning());
}

TEST_F(ServerSequencesTest, AFailedInitialisationLeavesBothServersUnstarted) {
  // The home is known, so the log is written, but it holds no configuration.
  CHttpServer http(0, &queue_, Loopback());
  const auto sequences = MakeServerSequences(devices_, monitor_, http, queue_);

  int progress_reports = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sequences->Start([&] { ++progress_reports; }));
  const std::string debug_output = testing::internal::GetCapturedStderr();

  EXPECT_EQ(progress_reports, 0);
  EXPECT_NE(debug_output.find("Could not initialize halvorine"), std::string::npos) << debug_output;
  const std::string log = home_.ReadAllLogs();
  const std::string failed = "level 1:Could not initialize device manager\r\n";
  const size_t at = log.find(failed);
  ASSERT_NE(at, std::string::npos) << log;
  // The next line names the file and the key that stopped it.
  const size_t next = at + failed.size();
  const std::string reason =
      " level 1:Configuration not loaded: " + home_.config() + "/dacs.cfg: file not found\r\n";
  EXPECT_EQ(log.substr(log.find(" level", next), reason.size()), reason) << log;
  EXPECT_EQ(log.find("\r\n", next), log.find(reason, next) + reason.size() - 2) << log;
  for (const char* line : {"Device Manager initialized", "Device Manager started",
                           "Smtp server started", "Monitor Sever started"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(monitor_.IsRunning());
  EXPECT_FALSE(http.IsRunning());
}

TEST_F(ServerSequencesTest, StopTellsTheRelaysEndsMonitorClientsAndWaitsForARelayInProgress) {
  Configure();
  CHttpServer http(0, &queue_, Loopback());
  const auto sequences = MakeServerSequences(devices_, monitor_, http, queue_);
  ASSERT_TRUE(sequences->Start([] {}));

  // A monitor client that has been served and stays connected.
  Socket monitor_client = ConnectLoopback(monitor_.GetListeningPort());
  MonitorRequest time_request;
  time_request.command = kMonitorServerTime;
  const MonitorRequestBytes request = EncodeMonitorRequest(time_request);
  ASSERT_TRUE(monitor_client.SendAll(request.data(), request.size(), 20s).ok());
  ASSERT_EQ(ReadUpTo(monitor_client, 1 + kMonitorRecordSize).size(), 1 + kMonitorRecordSize);

  // A notification whose relay is still running when the stop comes.
  Socket http_client = ConnectLoopback(http.GetListeningPort());
  const std::string post = "POST /notify.php HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b";
  ASSERT_TRUE(http_client.SendAll(post.data(), post.size(), 20s).ok());
  ASSERT_TRUE(WaitUntil([&] { return relays_.Entered(); }));

  auto stop = std::async(std::launch::async, [&] { sequences->Stop(); });
  // The relay has been told at once; the monitor client is gone, and the servers stop while
  // the stop still waits for the relay.
  EXPECT_TRUE(WaitUntil([&] { return queue_.IsStopping(); }));
  EXPECT_TRUE(SeesClose(monitor_client));
  EXPECT_TRUE(WaitUntil([&] { return !monitor_.IsRunning() && !http.IsRunning(); }));
  EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);

  relays_.Release();
  stop.get();
}

}  // namespace
