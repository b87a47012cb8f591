#include "server/monitor_server_connection.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "server/alarm_logger.h"
#include "server/dacs_status.h"
#include "server/device_manager.h"
#include "server/monitor_server.h"
#include "server/sample_file.h"

CMonitorServerConnection::CMonitorServerConnection(CServer* server) : CServerConnection(server) {}

void CMonitorServerConnection::OnConnect() {
  pending_.Clear();
  failed_ = false;
  // A reply is a status byte and then records: without this the records would wait for the
  // client's delayed acknowledgement of the status byte.
  GetSocket().SetNoDelay(true);
}

bool CMonitorServerConnection::OnData(const char* data, int length) {
  pending_.Append(data, static_cast<size_t>(length));
  bool keep = true;
  MonitorRequestBytes request;
  while (!failed_ && pending_.Next(&request)) {
    if (!Serve(request)) keep = false;
  }
  return keep && !failed_;
}

bool CMonitorServerConnection::Serve(const MonitorRequestBytes& bytes) {
  const MonitorRequest request = DecodeMonitorRequest(bytes);
  if (request.magic != kMonitorMagic) {
    SendStatus(kMonitorBadMagic);
    return false;
  }
  switch (request.command) {
    case kMonitorDeviceList:
      ServeDeviceList();
      return true;
    case kMonitorDeviceStatus:
      ServeDeviceStatus(request);
      return true;
    case kMonitorAlarmEvents:
      ServeAlarmEvents(request);
      return true;
    case kMonitorReadings:
      ServeReadings(request);
      return true;
    case kMonitorServerTime:
      ServeServerTime();
      return true;
    default:
      SendStatus(kMonitorRefused);
      return false;
  }
}

void CMonitorServerConnection::ServeDeviceList() {
  SendStatus(kMonitorAccepted);
  std::vector<CDeviceListEntry> list;
  if (DeviceManager* devices = Devices()) list = devices->GetDeviceList();
  std::stable_sort(list.begin(), list.end(), CompareDeviceIds);
  for (size_t i = 0; i < list.size(); ++i) {
    const CDeviceListEntry::Wire wire = list[i].ToWire();
    if (!SendRecord(MakeMonitorRecord(kMonitorDeviceList, i == 0, i + 1 == list.size(), wire.data(),
                                      wire.size()))) {
      return;
    }
  }
}

void CMonitorServerConnection::ServeDeviceStatus(const MonitorRequest& request) {
  SendStatus(kMonitorAccepted);
  CDacsStatus status;
  if (DeviceManager* devices = Devices()) {
    status = request.by_name ? devices->GetDeviceStatusByName(request.name)
                             : devices->GetDeviceStatusById(request.device_id);
  }
  uint8_t wire[CDacsStatus::kWireSize];
  status.ToWire(wire);
  SendRecord(MakeMonitorRecord(kMonitorDeviceStatus, true, true, wire, sizeof wire));
}

void CMonitorServerConnection::ServeAlarmEvents(const MonitorRequest& request) {
  const std::vector<CAlarmEvent::Wire> events = ReadAlarmEvents(request.from, request.to);
  if (events.empty()) {
    SendStatus(kMonitorRefused);
    return;
  }
  SendStatus(kMonitorAccepted);
  for (size_t i = 0; i < events.size(); ++i) {
    if (!SendRecord(MakeMonitorRecord(kMonitorAlarmEvents, i == 0, i + 1 == events.size(),
                                      events[i].data(), events[i].size()))) {
      return;
    }
  }
}

void CMonitorServerConnection::ServeReadings(const MonitorRequest& request) {
  const std::vector<CSample> samples = ReadSamples(request.device_id, request.from, request.to);
  if (samples.empty()) {
    SendStatus(kMonitorRefused);
    return;
  }
  SendStatus(kMonitorAccepted);
  for (size_t i = 0; i < samples.size(); ++i) {
    const CSample::Wire wire = samples[i].ToWire();
    if (!SendRecord(MakeMonitorRecord(kMonitorReadings, i == 0, i + 1 == samples.size(),
                                      wire.data(), wire.size()))) {
      return;
    }
  }
}

void CMonitorServerConnection::ServeServerTime() {
  SendStatus(kMonitorAccepted);
  uint8_t payload[4];
  PutMonitorInt32(static_cast<int32_t>(static_cast<uint32_t>(platform::NowSeconds())), payload);
  SendRecord(MakeMonitorRecord(kMonitorServerTime, true, true, payload, sizeof payload));
}

bool CMonitorServerConnection::SendRecord(const MonitorRecord& record) {
  return SendBytes(record.data(), record.size());
}

bool CMonitorServerConnection::SendBytes(const uint8_t* data, size_t size) {
  if (failed_) return false;
  const auto deadline = std::chrono::steady_clock::now() + kSendLimit;
  size_t sent = 0;
  while (true) {
    if (GetServer()->IsStopping()) break;
    const platform::IoResult result = GetSocket().Send(data + sent, size - sent);
    sent += result.bytes;
    if (sent == size) return true;
    if (!result.ok() && result.status.error != platform::SocketError::kWouldBlock) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    const platform::Readiness ready =
        WaitOnSocket(platform::Interest::kWrite, std::min(left, kSendRound));
    if (ready.failed) break;
    if (!ready.status.ok() && ready.status.error != platform::SocketError::kTimedOut) break;
  }
  failed_ = true;
  return false;
}

DeviceManager* CMonitorServerConnection::Devices() const {
  return static_cast<CMonitorServer*>(GetServer())->GetDeviceManager();
}
