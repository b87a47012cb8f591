#include "server/server_sequences.h"

#include <string>

#include "platform/debug_output.h"
#include "server/device_manager.h"
#include "server/http_server.h"
#include "server/mail_and_voice_relays.h"
#include "server/monitor_server.h"
#include "server/relay_queue.h"
#include "shared/daily_log.h"

namespace {

constexpr int kHttpPort = 80;

bool RelaysStopping();

// The server's long-lived objects, made before the program entry runs and destroyed after it
// returns, in reverse order: the HTTP server first, the device manager (and its devices)
// last. Construction opens no socket and starts no thread.
MailAndVoiceRelays g_Relays(RelaysStopping);
RelayQueue g_RelayQueue(&g_Relays);
DeviceManager g_DeviceManager;
CMonitorServer g_MonitorServer(CMonitorServer::kPort);
CHttpServer g_HttpServer(kHttpPort, &g_RelayQueue);

// A relay in progress winds down once the service is stopping.
bool RelaysStopping() { return g_RelayQueue.IsStopping(); }

class HalvorineSequences : public ServerSequences {
 public:
  HalvorineSequences(DeviceManager& devices, CMonitorServer& monitor, CHttpServer& http,
                     RelayQueue& relays)
      : devices_(devices), monitor_(monitor), http_(http), relays_(relays) {}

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
    relays_.Start();
    http_.Start();
    WriteLogLevel1("Smtp server started");
    monitor_.SetDeviceManager(&devices_);
    monitor_.Start();
    WriteLogLevel1("Monitor Sever started");
    return true;
  }

  // Monitor clients go before the devices stop. Relays in progress are told first, so that
  // they wind down while the rest stops and the whole stop stays short (a relay awaiting the
  // answer to a whole mail takes up to 5 s); forms still queued, or posted meanwhile, are
  // logged as not sent.
  void Stop() override {
    relays_.RequestStop();
    monitor_.Stop();
    devices_.Stop();
    http_.Stop();
    relays_.Stop();
  }

 private:
  DeviceManager& devices_;
  CMonitorServer& monitor_;
  CHttpServer& http_;
  RelayQueue& relays_;
};

}  // namespace

std::unique_ptr<ServerSequences> MakeServerSequences() {
  return MakeServerSequences(g_DeviceManager, g_MonitorServer, g_HttpServer, g_RelayQueue);
}

std::unique_ptr<ServerSequences> MakeServerSequences(DeviceManager& devices,
                                                     CMonitorServer& monitor, CHttpServer& http,
                                                     RelayQueue& relays) {
  return std::make_unique<HalvorineSequences>(devices, monitor, http, relays);
}
