#include "server/server_sequences.h"

#include <string>

#include "platform/debug_output.h"
#include "server/device_manager.h"
#include "server/http_server.h"
#include "server/mail_and_voice_relays.h"
#include "server/monitor_server.h"
#include "shared/daily_log.h"

namespace {

constexpr int kHttpPort = 80;

bool HttpServerStopping();

// The server's long-lived objects, made before the program entry runs and destroyed after it
// returns, in reverse order: the HTTP server first, the device manager (and its devices)
// last. Construction opens no socket and starts no thread.
MailAndVoiceRelays g_Relays(HttpServerStopping);
DeviceManager g_DeviceManager;
CMonitorServer g_MonitorServer(CMonitorServer::kPort);
CHttpServer g_HttpServer(kHttpPort, &g_Relays);

// A mail relay in progress gives up its retries once the server is stopping.
bool HttpServerStopping() { return g_HttpServer.IsStopping(); }

class HalvorineSequences : public ServerSequences {
 public:
  HalvorineSequences(DeviceManager& devices, CMonitorServer& monitor, CHttpServer& http)
      : devices_(devices), monitor_(monitor), http_(http) {}

  bool Start(const std::function<void()>& report_progress) override {
    if (!devices_.Init()) {
      WriteLogLevel1("Could not initialize device manager");
      WriteLogLevel1(devices_.GetInitFailure());
      platform::DebugOutput("Could not initialize halvorine");
      return false;
    }
    WriteLogLevel1("Device Manager initialized");
    report_progress();
    if (!devices_.Start()) {
      platform::DebugOutput("Device manager failed to start");
      return false;
    }
    WriteLogLevel1("Device Manager started");
    http_.Start();
    WriteLogLevel1("Smtp server started");
    monitor_.SetDeviceManager(&devices_);
    monitor_.Start();
    WriteLogLevel1("Monitor Sever started");
    return true;
  }

  // Monitor clients go before the devices stop; notifications can still be relayed while
  // the devices stop.
  void Stop() override {
    monitor_.Stop();
    devices_.Stop();
    http_.Stop();
  }

 private:
  DeviceManager& devices_;
  CMonitorServer& monitor_;
  CHttpServer& http_;
};

}  // namespace

std::unique_ptr<ServerSequences> MakeServerSequences() {
  return MakeServerSequences(g_DeviceManager, g_MonitorServer, g_HttpServer);
}

std::unique_ptr<ServerSequences> MakeServerSequences(DeviceManager& devices,
                                                     CMonitorServer& monitor, CHttpServer& http) {
  return std::make_unique<HalvorineSequences>(devices, monitor, http);
}
