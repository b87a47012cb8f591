// A client of the monitor protocol, for the moncli tool, tests and benchmarks: sends one
// request at a time and reads its whole reply.
//
// The reply to a device list has no end mark when there are no devices (status 1 and no
// record), so the list request is always followed by a server-time request on the same
// connection: the reply of the time request tells where the list ended.
//
// One object is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/monitor_protocol.h"

class MonitorClient {
 public:
  struct Reply {
    uint8_t status = 0;
    std::vector<MonitorReplyRecord> records;
  };

  // Each read of a reply waits at most `timeout` for its next bytes.
  explicit MonitorClient(std::chrono::milliseconds timeout = std::chrono::seconds(40))
      : timeout_(timeout) {}

  // Connects to the dotted IPv4 `host` and `port` within the time-out. False with `error`
  // set when it cannot.
  bool Connect(const std::string& host, int port);
  bool IsConnected() const { return socket_.has_value(); }
  void Close() { socket_.reset(); }

  // Sends `request` and reads its reply: the status byte, then for status 1 the records of
  // its command (one for commands 1 and 4, up to the one marked last for 0, 2 and 3). False
  // with `error` set when the connection failed or a read timed out; the connection is then
  // closed.
  bool Ask(const MonitorRequest& request, Reply* reply);

  const std::string& error() const { return error_; }

 private:
  bool SendRequest(const MonitorRequest& request);
  bool ReadExactly(uint8_t* buffer, size_t size);
  bool ReadRecord(MonitorReplyRecord* record);
  // Reads records until one marked last.
  bool ReadRecordsToLast(std::vector<MonitorReplyRecord>* records);
  bool Fail(const std::string& what);

  std::chrono::milliseconds timeout_;
  std::optional<platform::Socket> socket_;
  // A byte read ahead while looking for the end of a device list.
  std::optional<uint8_t> peeked_;
  std::string error_;
};
