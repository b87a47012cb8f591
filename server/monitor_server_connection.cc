/*
 * Answers monitor requests on one connection. OnData feeds bytes to the assembler and passes each
 * whole request to Serve, which decodes it, empties the reply buffer, lets the command's handler
 * queue a status byte and records, then flushes. Every byte goes through Queue and SendBytes; a
 * send that gives up sets failed_, after which nothing more is sent. Readings and alarm events go
 * through StreamedReply, which holds back one record so the last can be marked.
 */
#include "server/monitor_server_connection.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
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
  // A reply may take several sends: without this a later one would wait for the client's
  // delayed acknowledgement of the one before.
  GetSocket().SetNoDelay(true);
}

bool CMonitorServerConnection::OnData(const char* data, int length) {
  pending_.Append(data, static_cast<size_t>(length));
  bool keep = true;
  MonitorRequestBytes request;
  // failed_ stops the loop at once, but a bad request only clears keep, so later requests of the
  // same chunk are still answered.
  while (!failed_ && pending_.Next(&request)) {
    if (!Serve(request)) keep = false;
  }
  return keep && !failed_;
}

bool CMonitorServerConnection::Serve(const MonitorRequestBytes& bytes) {
  const MonitorRequest request = DecodeMonitorRequest(bytes);
  BeginReply();
  bool known = true;
  // A bad magic gets its own status and no command is looked at; returning false ends the
  // connection.
  if (request.magic != kMonitorMagic) {
    QueueStatus(kMonitorBadMagic);
    known = false;
  } else {
    switch (request.command) {
      case kMonitorDeviceList:
        ServeDeviceList();
        break;
      case kMonitorDeviceStatus:
        ServeDeviceStatus(request);
        break;
      case kMonitorAlarmEvents:
        ServeAlarmEvents(request);
        break;
      case kMonitorReadings:
        ServeReadings(request);
        break;
      case kMonitorServerTime:
        ServeServerTime();
        break;
      default:
        QueueStatus(kMonitorRefused);
        known = false;
    }
  }
  // Sends what the handler left; a long reply may already have sent earlier buffers from inside
  // Queue.
  Flush();
  return known;
}

void CMonitorServerConnection::ServeDeviceList() {
  QueueStatus(kMonitorAccepted);
  std::vector<CDeviceListEntry> list;
  if (DeviceManager* devices = Devices()) list = devices->GetDeviceList();
  // stable_sort keeps the manager's order among equal ids.
  std::stable_sort(list.begin(), list.end(), CompareDeviceIds);
  for (size_t i = 0; i < list.size(); ++i) {
    const CDeviceListEntry::Wire wire = list[i].ToWire();
    // With three entries, i=0 is flagged first and i=2 last; a single entry is both. An empty list
    // sends only the accepted byte.
    if (!QueueRecord(MakeMonitorRecord(kMonitorDeviceList, i == 0, i + 1 == list.size(),
                                       wire.data(), wire.size()))) {
      return;
    }
  }
}

void CMonitorServerConnection::ServeDeviceStatus(const MonitorRequest& request) {
  QueueStatus(kMonitorAccepted);
  CDacsStatus status;
  if (DeviceManager* devices = Devices()) {
    // Without a device manager the default CDacsStatus is sent.
    status = request.by_name ? devices->GetDeviceStatusByName(request.name)
                             : devices->GetDeviceStatusById(request.device_id);
  }
  uint8_t wire[CDacsStatus::kWireSize];
  status.ToWire(wire);
  QueueRecord(MakeMonitorRecord(kMonitorDeviceStatus, true, true, wire, sizeof wire));
}

namespace {

// Turns a stream of payloads into an accepted reply: the status byte before the first, each
// record sent once the next one shows it is not the last. Refused when there was none.
class StreamedReply {
 public:
  using QueueFunction = std::function<bool(const uint8_t*, size_t)>;
  StreamedReply(int32_t type, QueueFunction queue) : type_(type), queue_(std::move(queue)) {}

  // Adds one payload; false when a send gave up.
  bool Add(const uint8_t* payload, size_t size) {
    // The first payload is preceded by the accepted byte; each later one first sends the held
    // record as not last.
    if (count_ == 0) {
      const uint8_t accepted = kMonitorAccepted;
      if (!queue_(&accepted, 1)) return false;
    } else if (!QueueHeld(false)) {
      return false;
    }
    // A payload longer than kMonitorPayloadSize is cut to that size.
    held_size_ = std::min(size, held_.size());
    std::copy(payload, payload + held_size_, held_.begin());
    ++count_;
    return true;
  }

  // Ends the reply: the last record, or the refusal when there was none.
  void Finish() {
    if (count_ == 0) {
      const uint8_t refused = kMonitorRefused;
      // An empty range is refused rather than accepted with no records.
      queue_(&refused, 1);
    } else {
      QueueHeld(true);
    }
  }

 private:
  bool QueueHeld(bool last) {
    const MonitorRecord record =
        MakeMonitorRecord(type_, count_ == 1, last, held_.data(), held_size_);
    return queue_(record.data(), record.size());
  }

  int32_t type_;
  QueueFunction queue_;
  std::array<uint8_t, kMonitorPayloadSize> held_{};
  size_t held_size_ = 0;
  size_t count_ = 0;
};

}  // namespace

void CMonitorServerConnection::ServeAlarmEvents(const MonitorRequest& request) {
  StreamedReply reply(kMonitorAlarmEvents,
                      [this](const uint8_t* data, size_t size) { return Queue(data, size); });
  // reply.Add returns false once a send gives up, which stops the reading.
  ForEachAlarmEvent(request.from, request.to, [&](const CAlarmEvent::Wire& entry) {
    return reply.Add(entry.data(), entry.size());
  });
  reply.Finish();
}

void CMonitorServerConnection::ServeReadings(const MonitorRequest& request) {
  StreamedReply reply(kMonitorReadings,
                      [this](const uint8_t* data, size_t size) { return Queue(data, size); });
  ForEachSample(request.device_id, request.from, request.to, [&](const CSample& sample) {
    const CSample::Wire wire = sample.ToWire();
    return reply.Add(wire.data(), wire.size());
  });
  reply.Finish();
}

void CMonitorServerConnection::ServeServerTime() {
  QueueStatus(kMonitorAccepted);
  uint8_t payload[4];
  // Only the low 32 bits of the time are kept.
  PutMonitorInt32(static_cast<int32_t>(static_cast<uint32_t>(platform::NowSeconds())), payload);
  QueueRecord(MakeMonitorRecord(kMonitorServerTime, true, true, payload, sizeof payload));
}

void CMonitorServerConnection::BeginReply() {
  out_.clear();
}

bool CMonitorServerConnection::Queue(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // With 65530 bytes held, adding 16 makes 65546 > 65536, so the 65530 go out first; a single
  // piece larger than kSendBuffer is still appended whole.
  if (out_.size() + size > kSendBuffer && !Flush()) return false;
  out_.insert(out_.end(), data, data + size);
  return true;
}

bool CMonitorServerConnection::Flush() {
  const bool sent = out_.empty() || SendBytes(out_.data(), out_.size());
  // Cleared even when the send failed; failed_ then blocks every later send.
  out_.clear();
  return sent;
}

bool CMonitorServerConnection::SendBytes(const uint8_t* data, size_t size) {
  if (failed_) return false;
  const auto limit = GetServer()->GetTuning().stalled_send_limit;
  auto give_up = std::chrono::steady_clock::now() + limit;
  size_t sent = 0;
  while (true) {
    // Checked before each attempt, so a stopping server ends the wait within one round.
    if (GetServer()->IsStopping()) break;
    const platform::IoResult result = GetSocket().Send(data + sent, size - sent);
    sent += result.bytes;
    if (sent == size) return true;
    // Only kWouldBlock means the socket is just full; any other error ends the send.
    if (!result.ok() && result.status.error != platform::SocketError::kWouldBlock) break;
    // The limit counts from the last byte the client accepted, not from the reply's start.
    if (result.bytes > 0) give_up = std::chrono::steady_clock::now() + limit;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    const platform::Readiness ready =
        WaitOnSocket(platform::Interest::kWrite, std::min(left, kSendRound));
    if (ready.failed) break;
    // A timed-out wait just loops; the deadline check above decides when to quit.
    if (!ready.status.ok() && ready.status.error != platform::SocketError::kTimedOut) break;
  }
  // Every break lands here and marks the connection failed.
  failed_ = true;
  return false;
}

DeviceManager* CMonitorServerConnection::Devices() const {
  // The cast relies on the rule that the server is a CMonitorServer.
  return static_cast<CMonitorServer*>(GetServer())->GetDeviceManager();
}
