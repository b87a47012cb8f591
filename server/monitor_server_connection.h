// One pooled connection of the monitor server: collects a client's 24-byte requests across
// reads and answers each with a status byte and its reply records, strictly in arrival order.
//
// Sending waits for the client: a status byte or a record goes out whole, waiting for room in
// rounds of at most kSendRound; it gives up when the server stops, when the socket fails, or
// after kSendLimit in all. A send that gave up ends the connection: nothing more is sent on
// it (a half-sent record would desynchronise the stream).
//
// Threads: everything runs on the connection thread (see CServerConnection).
#pragma once

#include <chrono>

#include "server/monitor_protocol.h"
#include "server/server_connection.h"

class DeviceManager;

class CMonitorServerConnection : public CServerConnection {
 public:
  static constexpr std::chrono::milliseconds kSendRound{2000};
  static constexpr std::chrono::seconds kSendLimit{30};

  // Bound to `server`, which must be a CMonitorServer.
  explicit CMonitorServerConnection(CServer* server);

  // Sends the whole 264-byte `record` on the client's socket. True when every byte went out;
  // false when the send gave up (the connection then ends). Connection thread only.
  bool SendRecord(const MonitorRecord& record);

 protected:
  // Serves every request completed by `data`, in order. False when the connection must end:
  // a request had a bad magic or an unknown command (the other requests of the chunk are
  // served first), or a send gave up.
  bool OnData(const char* data, int length) override;
  // Forgets the bytes of the previous client.
  void OnConnect() override;

 private:
  // Serves one request; false when it had a bad magic or an unknown command.
  bool Serve(const MonitorRequestBytes& bytes);
  void ServeDeviceList();
  void ServeDeviceStatus(const MonitorRequest& request);
  void ServeAlarmEvents(const MonitorRequest& request);
  void ServeReadings(const MonitorRequest& request);
  void ServeServerTime();

  // Sends `size` bytes whole under the rules above; false (and the connection failed) when
  // it gave up.
  bool SendBytes(const uint8_t* data, size_t size);
  void SendStatus(uint8_t status) { SendBytes(&status, 1); }
  DeviceManager* Devices() const;

  MonitorRequestAssembler pending_;
  // Set when a send gave up; the connection sends nothing more and ends.
  bool failed_ = false;
};
