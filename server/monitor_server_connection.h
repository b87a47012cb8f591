// One pooled connection of the monitor server: collects a client's 24-byte requests across
// reads and answers each with a status byte and its reply records, strictly in arrival order.
//
// A reply (its status byte and records) is gathered into buffers of up to kSendBuffer bytes,
// each sent whole, so a reply goes out in as few sends as its size allows. Readings and alarm
// events are read in chunks as they are sent, so a reply of any range needs no more memory
// than one chunk and one buffer. Sending waits for the client in rounds of at
// most kSendRound; it gives up when the server stops, when the socket fails, or when the
// client has accepted no byte for the server's stalled-send limit (a slow but steady client
// gets its whole reply, however long it takes). A send that gave up ends the connection:
// nothing more is sent on it (a half-sent record would desynchronise the stream).
//
// Threads: everything runs on the connection thread (see CServerConnection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/monitor_protocol.h"
#include "server/server_connection.h"

class DeviceManager;

class CMonitorServerConnection : public CServerConnection {
 public:
  static constexpr std::chrono::milliseconds kSendRound{2000};
  static constexpr size_t kSendBuffer = 64 * 1024;

  // Bound to `server`, which must be a CMonitorServer.
  explicit CMonitorServerConnection(CServer* server);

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

  // Starts the reply to one request.
  void BeginReply();
  // Adds bytes of the reply, sending the buffer first when they would not fit; false when a
  // send gave up.
  bool Queue(const uint8_t* data, size_t size);
  bool QueueStatus(uint8_t status) { return Queue(&status, 1); }
  bool QueueRecord(const MonitorRecord& record) { return Queue(record.data(), record.size()); }
  // Sends what the buffer holds; false when the send gave up.
  bool Flush();
  // Sends `size` bytes whole under the rules above; false (and the connection failed) when
  // it gave up.
  bool SendBytes(const uint8_t* data, size_t size);
  DeviceManager* Devices() const;

  MonitorRequestAssembler pending_;
  std::vector<uint8_t> out_;
  // Set when a send gave up; the connection sends nothing more and ends.
  bool failed_ = false;
};
