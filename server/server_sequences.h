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
class RelayQueue;

// The sequences of HalvorineService over its global device manager, monitor server (port
// 3010), HTTP notification server (port 80) and the relay queue behind it. Called once, by
// the program entry.
//
// Start starts the relay workers just before the HTTP server. Stop turns the relays' stop
// check true first, then stops the monitor server, the device manager and the HTTP server,
// and last waits for the relay workers (forms still queued are logged as not sent).
std::unique_ptr<ServerSequences> MakeServerSequences();

// The same sequences over the given objects (not owned; they must outlive the result);
// `relays` should be the relays object of `http`.
std::unique_ptr<ServerSequences> MakeServerSequences(DeviceManager& devices,
                                                     CMonitorServer& monitor, CHttpServer& http,
                                                     RelayQueue& relays);
