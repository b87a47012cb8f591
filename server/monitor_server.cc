/*
 * Serves the monitor protocol: constructors pass port and tuning to CServer, the destructor stops
 * it first, and each accepted connection becomes a CMonitorServerConnection.
 */
#include "server/monitor_server.h"

#include <cstdint>

#include "server/monitor_server_connection.h"

bool CompareDeviceIds(const CDeviceListEntry& a, const CDeviceListEntry& b) {
  // As unsigned, id -1 reads as 4294967295 and sorts after id 5.
  return static_cast<uint32_t>(a.GetId()) < static_cast<uint32_t>(b.GetId());
}

CMonitorServer::CMonitorServer(int port) : CServer(port) {}

CMonitorServer::CMonitorServer(int port, const Tuning& tuning) : CServer(port, tuning) {}

CMonitorServer::~CMonitorServer() { Stop(); }

std::unique_ptr<CServerConnection> CMonitorServer::CreateConnection(CServer* server) {
  return std::make_unique<CMonitorServerConnection>(server);
}
