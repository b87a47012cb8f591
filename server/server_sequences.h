// The server start and stop sequences, which bring the server's long-lived objects up and
// down. The service host runs them between its status reports.
#pragma once

#include <functional>
#include <memory>

class ServerSequences {
 public:
  virtual ~ServerSequences() = default;

  // Runs on the service entry's thread while the service is start-pending. Calls
  // `report_progress` (at most once) when the host should report progress. Returns true
  // when the server is up, false when it could not start.
  virtual bool Start(const std::function<void()>& report_progress) = 0;

  // Runs on the main thread inside the control handler while the service is stop-pending;
  // returns when the server's objects have stopped.
  virtual void Stop() = 0;
};

class CHttpServer;
class CMonitorServer;
class DeviceManager;

// The sequences of HalvorineService over its global device manager, monitor server (port
// 3010) and HTTP notification server (port 80). Called once, by the program entry.
std::unique_ptr<ServerSequences> MakeServerSequences();

// The same sequences over the given objects (not owned; they must outlive the result).
std::unique_ptr<ServerSequences> MakeServerSequences(DeviceManager& devices,
                                                     CMonitorServer& monitor, CHttpServer& http);
