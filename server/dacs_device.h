// The server's run-time object of one monitored device: its configuration as loaded, the TCP
// connection to it, the last good reading, when it is next due, its two staged alarms and the
// alarm logger they share.
//
// Device protocol: the request string is sent as it is (no terminator); the reply is 10 or
// 11 bytes in the normal case: the value text (bytes 0 to n-5, read as "%f" reads it), two
// upper-case hexadecimal digits of the 8-bit sum of the value text's bytes (bytes n-4, n-3)
// and two bytes that are not examined (usually CR LF). A reply of 6 to 9 bytes is taken as
// soon as it ends in CR LF; only a reply that has not ended waits out the reply window. The
// reading is the number plus the calibration factor.
//
// Threads: everything runs on the device manager's worker, except GetStatus, GetId and
// GetPseudoName, which are safe from any thread. The device lock (lock_) makes the value, the
// reading time, the alarm status and the alarms' fields one consistent set: the worker holds
// it while it stores a reading and while it evaluates the alarms, GetStatus while it copies
// them. The next due time is atomic. The configuration fields are set by Configure before the
// worker starts and never change afterwards. Never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "server/alarm.h"
#include "server/alarm_logger.h"
#include "server/dacs_status.h"
#include "shared/dacs_entry.h"

class CDacsDevice {
 public:
  // Result codes of Connect.
  static constexpr int kConnectNotConfigured = 0;
  static constexpr int kConnectOk = 1;
  // Also a refused or failed connection, and a device that would not stop sending.
  static constexpr int kConnectTimedOut = 2;
  static constexpr int kConnectNoSocket = 3;  // no socket, or the name did not resolve

  // Result codes of Sample.
  static constexpr int kSampleNotConnected = 0;
  static constexpr int kSampleOk = 1;
  static constexpr int kSampleNotSent = 3;
  static constexpr int kSampleNoReply = 4;
  static constexpr int kSampleNotANumber = 5;
  static constexpr int kSampleBadChecksum = 6;
  static constexpr int kSampleTooShort = 7;

  // Not configured, no socket, value and reading time 0, next due time now, default alarms.
  CDacsDevice();
  // Closes the socket when there is one.
  ~CDacsDevice();
  CDacsDevice(const CDacsDevice&) = delete;
  CDacsDevice& operator=(const CDacsDevice&) = delete;

  // Takes the device's settings from `entry` and builds its alarm logger and alarms. Called
  // once, before the worker starts.
  void Configure(CDacsEntry entry);

  // True while the socket is connected; a connection that was under way and has completed
  // (writable, no socket error, a peer) counts from now on. Any other socket is closed.
  bool IsConnected();

  // Opens a new connection (closing an old socket first) within 2 s, name resolution bounded
  // to 5 s. Returns a kConnect* code; see the next due time rules in the .cc. A failure is
  // logged at level 3 with its reason ("connection refused", "timed out", "no such host",
  // "port out of range": a port outside 1-65535 is never connected).
  // When the drain after connecting has to close the socket, the result is kConnectTimedOut
  // and the failure count stays raised.
  int Connect();

  // Sends the request and reads one reply. Returns a kSample* code; only kSampleOk changes
  // the value and the reading time.
  int Sample();

  // Appends the last good reading to the device's sample files (nothing before the first).
  // The first call checks the device's latest day file before it appends.
  void Store();

  // Evaluates the communication alarm, then (unless it holds) the value alarm, with the last
  // good value and reading time. Returns and keeps the alarm status: 2 communication alarm,
  // 1 value alarm, 0 none.
  int CheckAlarms();

  // Closes the socket (if any) and clears connected.
  void CloseSocket();

  // Discards pending input: at most 1 s or 1 KiB, then the socket is closed and the failure
  // count raised (a device that never stops talking cannot hold the worker).
  void Drain();

  // Safe from any thread.
  int GetId() const { return id; }
  std::string GetPseudoName() const { return pseudoName; }
  // A consistent snapshot of the device. Safe from any thread.
  CDacsStatus GetStatus() const;

  // For the worker.
  int64_t GetReadingTime() const;
  int GetLogInterval() const { return logInterval; }
  int64_t GetNextDueTime() const { return next_due_time_.load(); }
  // Bad replies in a row since the last good reading or successful connection.
  int GetFailureCount() const { return failure_count_; }

 private:
  // Formats and logs "<text> ip:port" style lines.
  std::string Endpoint() const;
  void LogConnectFailure(const std::string& reason) const;
  void SetNextDue(int64_t when) { next_due_time_.store(when); }
  // One bad reply: raises the failure count and closes the socket from the sixth in a row on.
  // True when the socket was closed.
  bool CountBadReply();

  std::optional<platform::Socket> socket_;
  std::string pseudoName;
  int id = 0;
  std::string IPAddress;
  int IPPort = 0;
  int logInterval = 0;
  bool configured_ = false;
  bool connected_ = false;
  int precision = 0;

  // lock_ guards value_, reading_time_, alarm_status_ and both alarms.
  mutable std::mutex lock_;
  float value_ = 0.0f;
  int64_t reading_time_ = 0;
  int alarm_status_ = 0;
  CCommAlarm comm_alarm_;
  CTempAlarm value_alarm_;

  std::atomic<int64_t> next_due_time_;
  std::string request_;
  std::unique_ptr<CAlarmLogger> alarm_logger_;
  std::string Units;
  std::string MeasurementType;
  double CalibrationFactor = 0.0;
  int failure_count_ = 0;
  // Set by the first Store: the latest day file has been checked.
  bool day_files_checked_ = false;
};
