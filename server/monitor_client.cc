/*
 * Speaks the monitor protocol from the client side over one TCP socket. Ask sends the request,
 * reads the status byte and then as many 264-byte records as the command needs, using ReadExactly
 * so that short receives are joined. Every failure goes through Fail, which records the error and
 * closes the socket, so a later Ask fails with "not connected" until Connect succeeds again.
 */
#include "server/monitor_client.h"

#include <cstring>

bool MonitorClient::Fail(const std::string& what) {
  error_ = what;
  socket_.reset();
  peeked_.reset();
  return false;
}

bool MonitorClient::Connect(const std::string& host, int port) {
  socket_.reset();
  peeked_.reset();
  const auto address = platform::SocketAddress::FromDotted(host, static_cast<uint16_t>(port));
  if (!address) return Fail("not an IPv4 address: " + host);
  platform::SocketStatus status;
  std::optional<platform::Socket> socket = platform::Socket::CreateTcp(&status);
  if (!socket) return Fail("no socket: " + status.Describe());
  status = socket->ConnectWithTimeout(*address, timeout_);
  if (!status.ok())
    return Fail("cannot connect to " + address->ToString() + ": " + status.Describe());
  socket->SetNoDelay(true);
  socket_ = std::move(socket);
  return true;
}

bool MonitorClient::SendRequest(const MonitorRequest& request) {
  const MonitorRequestBytes bytes = EncodeMonitorRequest(request);
  const platform::IoResult result = socket_->SendAll(bytes.data(), bytes.size(), timeout_);
  if (!result.ok()) return Fail("cannot send the request: " + result.status.Describe());
  return true;
}

bool MonitorClient::ReadExactly(uint8_t* buffer, size_t size) {
  size_t done = 0;
  // A byte read ahead by Ask counts as the first byte of this read, so the record it began is
  // still read whole.
  if (size > 0 && peeked_) {
    buffer[done++] = *peeked_;
    peeked_.reset();
  }
  while (done < size) {
    const platform::IoResult result =
        socket_->ReceiveWithTimeout(buffer + done, size - done, timeout_);
    // A receive of zero bytes means the peer closed the connection, and it is treated like an
    // error.
    if (!result.ok() || result.bytes == 0) {
      return Fail("the reply broke off: " + result.status.Describe());
    }
    done += result.bytes;
  }
  return true;
}

bool MonitorClient::ReadRecord(MonitorReplyRecord* record) {
  MonitorRecord bytes;
  if (!ReadExactly(bytes.data(), bytes.size())) return false;
  *record = DecodeMonitorRecord(bytes.data());
  return true;
}

bool MonitorClient::ReadRecordsToLast(std::vector<MonitorReplyRecord>* records) {
  while (true) {
    MonitorReplyRecord record;
    if (!ReadRecord(&record)) return false;
    records->push_back(record);
    if (record.last) return true;
  }
}

bool MonitorClient::Ask(const MonitorRequest& request, Reply* reply) {
  *reply = Reply();
  if (!socket_) return Fail("not connected");
  if (!SendRequest(request)) return false;
  // A time request is sent right after the list request, so its reply arrives after the list's
  // records.
  const bool list = request.magic == kMonitorMagic && request.command == kMonitorDeviceList;
  MonitorRequest time_request;
  time_request.command = kMonitorServerTime;
  if (list && !SendRequest(time_request)) return false;

  if (!ReadExactly(&reply->status, 1)) return false;
  if (reply->status != kMonitorAccepted) return true;
  if (request.command == kMonitorDeviceStatus || request.command == kMonitorServerTime) {
    reply->records.resize(1);
    return ReadRecord(&reply->records[0]);
  }
  if (!list) return ReadRecordsToLast(&reply->records);

  // A list record begins with its type 0; the time reply with its status byte 1.
  uint8_t next = 0;
  if (!ReadExactly(&next, 1)) return false;
  // Any byte but 1 starts a list record. It is kept in peeked_, the records are read up to the
  // last one, and then the time reply's status byte follows.
  if (next != kMonitorAccepted) {
    peeked_ = next;
    if (!ReadRecordsToLast(&reply->records)) return false;
    if (!ReadExactly(&next, 1)) return false;
  }
  MonitorReplyRecord time_record;
  if (next != kMonitorAccepted) return Fail("unexpected reply to the time request");
  // The time record only marks where the reply ends and is not kept.
  return ReadRecord(&time_record);
}
