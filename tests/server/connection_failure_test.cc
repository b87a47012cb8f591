// A failure inside one monitor connection's work, with the device manager polling behind the
// monitor server: the failing client is cut off, everything else goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "server/device_manager.h"
#include "server/device_simulator.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"
#include "server/monitor_server.h"
#include "server/monitor_server_connection.h"
#include "tests/fixtures/monitored_devices.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using testing_support::WaitUntil;

// The bytes that make a connection's work fail as building a reply without memory would.
constexpr std::string_view kFailingRequest = "no memory for this reply";

class FailingMonitorConnection : public CMonitorServerConnection {
 public:
  using CMonitorServerConnection::CMonitorServerConnection;

 protected:
  bool OnData(const char* data, int length) override {
    if (std::string_view(data, static_cast<size_t>(length)).find(kFailingRequest) !=
        std::string_view::npos) {
      throw std::bad_alloc();
    }
    return CMonitorServerConnection::OnData(data, length);
  }
};

class FailingMonitorServer : public CMonitorServer {
 public:
  using CMonitorServer::CMonitorServer;
  ~FailingMonitorServer() override { Stop(); }

 protected:
  std::unique_ptr<CServerConnection> CreateConnection(CServer* server) override {
    return std::make_unique<FailingMonitorConnection>(server);
  }
};

CServer::Tuning Loopback() {
  CServer::Tuning tuning;
  tuning.loopback_only = true;
  return tuning;
}

// The reading time of device `id` as a monitor client sees it; 0 when the request failed.
int32_t ReadingTime(MonitorClient& client, int id) {
  MonitorRequest status;
  status.command = kMonitorDeviceStatus;
  status.device_id = id;
  MonitorClient::Reply reply;
  if (!client.Ask(status, &reply) || reply.records.size() != 1) return 0;
  return GetMonitorInt32(reply.records[0].payload.data() + 68);
}

TEST(ConnectionFailureTest, AFailedConnectionLeavesClientsAndDevicesServed) {
  testing_support::TempHome home;
  DeviceSimulator simulator{DeviceSimulator::Options{}};
  ASSERT_TRUE(simulator.Start());
  testing_support::WriteDeviceConfiguration(
      home.config(), {{.id = 4, .name = "Sim", .port = simulator.port(), .log_interval = 1}});
  DeviceManager manager;
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  FailingMonitorServer server(0, Loopback());
  server.SetDeviceManager(&manager);
  server.Start();
  const int port = server.GetListeningPort();
  ASSERT_NE(port, 0);

  MonitorClient bystander;
  ASSERT_TRUE(bystander.Connect("127.0.0.1", port)) << bystander.error();
  ASSERT_TRUE(WaitUntil([&] { return ReadingTime(bystander, 4) != 0; }));
  const std::string logs_before = home.ReadAllLogs();
  const int32_t reading_before = ReadingTime(bystander, 4);

  {
    platform::Socket failing = testing_support::ConnectLoopback(port);
    ASSERT_TRUE(failing.SendAll(std::string(kFailingRequest), testing_support::kLoopbackWait).ok());
    EXPECT_TRUE(testing_support::SeesClose(failing));
  }

  // The other client is still answered, a new one too, and the device is read on.
  EXPECT_TRUE(WaitUntil([&] { return ReadingTime(bystander, 4) > reading_before; }));
  MonitorClient newcomer;
  ASSERT_TRUE(newcomer.Connect("127.0.0.1", port)) << newcomer.error();
  EXPECT_NE(ReadingTime(newcomer, 4), 0) << newcomer.error();
  EXPECT_TRUE(server.IsRunning());

  const std::string added = home.ReadAllLogs().substr(logs_before.size());
  const std::string line = "level 1:Connection on port " + std::to_string(port) +
                           " ended by an error: std::bad_alloc\r\n";
  EXPECT_NE(added.find(line), std::string::npos) << added;
  server.Stop();
  manager.Stop();
}

}  // namespace
