// The monitor server: the CServer on which monitoring clients ask for the device list, the
// status of one device, alarm events, stored readings and the server's clock (see
// monitor_protocol.h for the wire form and monitor_server_connection.h for the serving).
//
// Threads: as CServer. The device manager is handed over before Start and not changed while
// the server runs; connection threads only read through it.
#pragma once

#include <atomic>
#include <memory>

#include "server/device_manager.h"
#include "server/server.h"

// The ordering of the device list: true when `a`'s id is smaller than `b`'s, both taken as
// unsigned 32-bit numbers (so negative ids come last).
bool CompareDeviceIds(const CDeviceListEntry& a, const CDeviceListEntry& b);

class CMonitorServer : public CServer {
 public:
  static constexpr int kPort = 3010;

  // A server for `port` (0 lets the system choose) without a device manager. Opens nothing.
  explicit CMonitorServer(int port);
  CMonitorServer(int port, const Tuning& tuning);
  // Stops the server first, so that no connection still runs.
  ~CMonitorServer() override;

  // The device manager whose devices the server reports (not owned; it must outlive the
  // server's running time). Call before Start. Without one, the list is empty and every
  // status request gets the empty status.
  void SetDeviceManager(DeviceManager* manager) { device_manager_.store(manager); }
  DeviceManager* GetDeviceManager() const { return device_manager_.load(); }

 protected:
  // One CMonitorServerConnection bound to `server`.
  std::unique_ptr<CServerConnection> CreateConnection(CServer* server) override;

 private:
  std::atomic<DeviceManager*> device_manager_{nullptr};
};
