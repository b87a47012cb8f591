/*
 * Polls one measuring device over TCP and keeps its latest reading and its alarms. Configure must
 * run first: it sets the address, the request text and the calibration, and it rebuilds both
 * alarms under lock_. Connect opens a non-blocking socket with bounded waits and drains stale
 * bytes. Sample sends the request, joins the reply pieces, checks the two-hex-digit sum and stores
 * the calibrated value and its time under lock_. Store and CheckAlarms then use that reading.
 * Sample, and every Connect that passes the configured check, set the next due time, which moves
 * 60 s ahead after a failure.
 */
#include "server/dacs_device.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "server/device_reply.h"
#include "server/sample.h"
#include "server/sample_file.h"
#include "shared/daily_log.h"
#include "shared/printable_log_text.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kConnectTimeout = std::chrono::seconds(2);
// A name lookup may not hold the worker for longer than this.
constexpr auto kResolveTimeout = std::chrono::seconds(5);
constexpr int64_t kRetryDelaySeconds = 60;
constexpr auto kWriteTest = microseconds(100);
constexpr auto kFirstByteWait = std::chrono::seconds(1);
constexpr auto kReceiveTest = microseconds(50);
// The pieces of one reply must all arrive within this time after the first.
constexpr auto kReplyWindow = std::chrono::seconds(1);
constexpr int kReceiveAttempts = 10;
constexpr size_t kReceiveCapacity = 100;
constexpr auto kDrainTest = microseconds(10);
constexpr auto kDrainPause = milliseconds(50);
constexpr size_t kDrainPiece = 9;
constexpr auto kDrainTimeLimit = std::chrono::seconds(1);
constexpr size_t kDrainByteLimit = 1024;
// Bad replies in a row that leave the socket open.
constexpr int kToleratedBadReplies = 5;

std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The argument list is copied because the measuring vsnprintf call consumes it. The copy measures
// and the original writes; a zero or negative length gives an empty string.
std::string Format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), pattern, args);
    text.resize(static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

// Why a connection to a device failed, in the words of the log.
std::string ConnectFailureReason(const platform::SocketStatus& status) {
  switch (status.error) {
    case platform::SocketError::kRefused:
      return "connection refused";
    case platform::SocketError::kTimedOut:
      return "timed out";
    case platform::SocketError::kNotResolved:
      return "no such host";
    case platform::SocketError::kUnreachable:
      return "unreachable";
    default:
      return status.Describe();
  }
}

bool HasInput(const platform::Readiness& readiness) {
  // A reset or closed connection counts as input: the receive then tells what happened.
  return readiness.readable || readiness.failed;
}

}  // namespace

CDacsDevice::CDacsDevice() : next_due_time_(platform::NowSeconds()) {}

CDacsDevice::~CDacsDevice() = default;

// The alarms are rebuilt from scratch under lock_, which GetStatus and CheckAlarms also take. A
// reconfigure therefore returns both alarms to state 0.
void CDacsDevice::Configure(CDacsEntry entry) {
  pseudoName = entry.GetPseudoName();
  id = entry.GetId();
  alarm_logger_ = std::make_unique<CAlarmLogger>(pseudoName, id);
  IPAddress = entry.GetIPAddress();
  IPPort = entry.GetIPPort();
  logInterval = entry.GetLogInterval();
  {
    const std::lock_guard<std::mutex> guard(lock_);
    value_alarm_ = CTempAlarm(
        entry.GetStage1TempAlarmInterval(), entry.GetStage2TempAlarmInterval(),
        static_cast<float>(entry.GetLowTempAlarm()), static_cast<float>(entry.GetHighTempAlarm()));
    value_alarm_.SetNotifier(alarm_logger_.get());
    comm_alarm_ = CCommAlarm(entry.GetStage1CommAlarmInterval(), entry.GetStage2CommAlarmInterval(),
                             logInterval + 600);
    comm_alarm_.SetNotifier(alarm_logger_.get());
    alarm_status_ = 0;
  }
  request_ = entry.GetMeroControlString();
  Units = entry.GetUnits();
  MeasurementType = entry.GetMeasurementType();
  precision = entry.GetPrecision();
  CalibrationFactor = static_cast<double>(entry.GetCalibrationFactor());
  // Set last; Connect refuses with kConnectNotConfigured until it is.
  configured_ = true;
}

std::string CDacsDevice::Endpoint() const { return Format("%s:%i", IPAddress.c_str(), IPPort); }

// A socket left by a connect that timed out is tested again here. If that connect has completed
// since, the device counts as connected; any other outcome closes the socket.
bool CDacsDevice::IsConnected() {
  if (connected_) return true;
  if (!socket_) return false;
  if (socket_->CheckConnect() == platform::Socket::ConnectState::kConnected) {
    connected_ = true;
    return true;
  }
  CloseSocket();
  return false;
}

void CDacsDevice::CloseSocket() {
  socket_.reset();
  connected_ = false;
}

// Empties bytes left from an earlier exchange, in 9-byte pieces with 50 ms pauses, for as long as
// input shows within 10 µs. A device that keeps sending past 1 s or 1024 bytes has its socket
// closed and a failure counted. A failed or empty receive just ends the drain.
void CDacsDevice::Drain() {
  if (!socket_) return;
  const auto start = std::chrono::steady_clock::now();
  size_t drained = 0;
  while (HasInput(socket_->Wait(platform::Interest::kRead, kDrainTest))) {
    char piece[kDrainPiece];
    const platform::IoResult received = socket_->Receive(piece, sizeof piece);
    if (!received.ok() || received.bytes == 0) return;
    drained += received.bytes;
    if (drained >= kDrainByteLimit || std::chrono::steady_clock::now() - start >= kDrainTimeLimit) {
      CloseSocket();
      ++failure_count_;
      return;
    }
    std::this_thread::sleep_for(kDrainPause);
  }
}

void CDacsDevice::LogConnectFailure(const std::string& reason) const {
  WriteLogLevel3(Format("Could not connect to device %s: %s", Endpoint().c_str(), reason.c_str()));
}

int CDacsDevice::Connect() {
  WriteLogLevel2("Attempting to connect to device " + Endpoint());
  if (!configured_) return kConnectNotConfigured;
  // An earlier socket is dropped, so each attempt starts from a new one.
  if (socket_) CloseSocket();
  // The name lookup would wrap such a port onto another one, where another device may answer.
  if (IPPort < 1 || IPPort > 65535) {
    LogConnectFailure("port out of range");
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kConnectNoSocket;
  }

  platform::SocketStatus status;
  socket_ = platform::Socket::CreateTcp(&status);
  if (!socket_) {
    LogConnectFailure(ConnectFailureReason(status));
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kConnectNoSocket;
  }
  // Non-blocking, so StartConnect returns at once and the wait is bounded by the 2 s of
  // WaitConnected.
  socket_->SetNonBlocking(true);
  const std::optional<platform::SocketAddress> address =
      platform::ResolveIpv4(IPAddress, IPPort, kResolveTimeout, &status);
  if (!address) {
    LogConnectFailure(ConnectFailureReason(status));
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kConnectNoSocket;
  }
  // The immediate result tells nothing more than the wait below.
  socket_->StartConnect(*address);
  status = socket_->WaitConnected(kConnectTimeout);
  if (!status.ok()) {
    LogConnectFailure(ConnectFailureReason(status));
    // The socket stays: IsConnected finds out later whether the attempt completed.
    connected_ = false;
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kConnectTimedOut;
  }
  WriteLogLevel2("Sucessfully connected to device " + Endpoint());
  connected_ = true;
  // A fresh connection is sampled at once rather than after a log interval.
  SetNextDue(platform::NowSeconds());
  // Bytes the device sent before the first request would otherwise be read as its reply.
  Drain();
  if (!socket_) {
    // The device would not stop sending: the drain closed the socket and counted the failure.
    LogConnectFailure("the device would not stop sending");
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kConnectTimedOut;
  }
  failure_count_ = 0;
  return kConnectOk;
}

// Counts one bad reply and closes the socket once five were already counted. Replies one to five
// in a row find counts 0 to 4 and leave the socket open; the sixth finds 5, closes it and returns
// true. Only a good reply or a clean connect resets the count.
bool CDacsDevice::CountBadReply() {
  const bool close = failure_count_ >= kToleratedBadReplies;
  ++failure_count_;
  if (close) CloseSocket();
  return close;
}

int CDacsDevice::Sample() {
  WriteLogLevel3("Attempting to sample from device " + Endpoint());
  // Set first, so every return below leaves one log interval until the next sample unless it sets
  // a 60 s retry.
  SetNextDue(platform::NowSeconds() + logInterval);
  if (!connected_) return kSampleNotConnected;

  auto fail = [this](int code) {
    CloseSocket();
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return code;
  };
  auto writable = [this] {
    return socket_ && socket_->Wait(platform::Interest::kWrite, kWriteTest).writable;
  };

  Drain();
  bool ready = writable();
  if (ready) {
    Drain();
    ready = writable();
  }
  if (!ready) {
    WriteLogLevel3("Socket not ready for sending request string to " + Endpoint());
    return fail(kSampleNotSent);
  }

  WriteLogLevel3(
      Format("Sending request string %s to device %s", request_.c_str(), Endpoint().c_str()));
  const platform::IoResult sent = socket_->Send(request_);
  // A non-blocking send may take only part of the request; a short send fails the sample.
  if (!sent.ok() || sent.bytes != request_.size()) {
    WriteLogLevel3("Failed to send full request string");
    return fail(kSampleNotSent);
  }
  WriteLogLevel3("Request string sent successfully");

  if (!HasInput(socket_->Wait(platform::Interest::kRead, kFirstByteWait))) {
    WriteLogLevel3("Unable to read response from socket");
    return fail(kSampleNoReply);
  }

  // The pieces of a reply are joined until it is complete (10 or 11 bytes, or 6 to 9 bytes
  // ending in CR LF), too long, or no further piece comes within the reply window.
  char buffer[kReceiveCapacity + 1];
  size_t n = 0;
  bool peer_gone = false;
  bool complete = false;
  const auto window_end = std::chrono::steady_clock::now() + kReplyWindow;
  // The first round waits only 50 µs, as input was just seen. Later rounds wait what is left of
  // the 1 s window, or not at all once it has passed.
  for (int attempt = 1; attempt <= kReceiveAttempts; ++attempt) {
    auto wait = kReceiveTest;
    if (attempt > 1) {
      const auto left =
          std::chrono::duration_cast<microseconds>(window_end - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? left : microseconds::zero();
    }
    size_t got = 0;
    // Receives only while there is room; capacity 100 in a 101-byte buffer leaves space for the
    // terminator written below.
    if (n < kReceiveCapacity && HasInput(socket_->Wait(platform::Interest::kRead, wait))) {
      const platform::IoResult received = socket_->Receive(buffer + n, kReceiveCapacity - n);
      if (received.ok()) {
        got = received.bytes;
      } else if (received.status.error != platform::SocketError::kWouldBlock) {
        peer_gone = true;
      }
    }
    buffer[n + got] = '\0';
    // The device's bytes are spelled out: a reply holding a line break must not make a line.
    WriteLogLevel3(Format("Received response %s from device %s",
                          PrintableLogText(std::string_view(buffer + n, got)).c_str(),
                          Endpoint().c_str()));
    n += got;
    if (IsDeviceReplyComplete(std::string_view(buffer, n))) {
      complete = true;
      break;
    }
    if (n > 11) {
      // An over-long reply is refused whole; what is left of it is drained next time.
      WriteLogLevel3("Checksum is too short");
      return fail(kSampleTooShort);
    }
    if (n == 0 || got == 0) break;
  }
  // An incomplete reply under 6 bytes is handled here. No bytes at all, or a lost peer, closes the
  // socket; a few bytes count as one bad reply. An incomplete reply of 6 to 11 bytes goes on to
  // the checksum test.
  if (!complete && n < 6) {
    WriteLogLevel3("Checksum is too short");
    if (n == 0 || peer_gone) {
      CloseSocket();
    } else {
      CountBadReply();
    }
    SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kSampleTooShort;
  }

  // The value text is bytes 0 to n-5; the checksum digits never belong to it.
  const size_t text_length = n - 4;
  unsigned sum = 0;
  for (size_t i = 0; i < text_length; ++i) sum += static_cast<unsigned char>(buffer[i]);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFFu);
  if (digits[0] != buffer[n - 4] || digits[1] != buffer[n - 3]) {
    WriteLogLevel3("Bad checksum from device");
    // A bad sum keeps the socket open unless it is the sixth in a row, which also moves the retry
    // to 60 s.
    if (CountBadReply()) SetNextDue(platform::NowSeconds() + kRetryDelaySeconds);
    return kSampleBadChecksum;
  }
  WriteLogLevel3("Sample checksum passed");

  const std::string text(buffer, text_length);
  float parsed = 0.0f;
  // sscanf reads the leading number and ignores the rest; NaN and infinities are refused. A
  // non-number neither closes the socket nor touches the bad-reply count.
  if (std::sscanf(text.c_str(), "%f", &parsed) != 1 || !std::isfinite(parsed)) {
    return kSampleNotANumber;
  }

  failure_count_ = 0;
  const int64_t now = platform::NowSeconds();
  // Value and time change under the lock that Store, CheckAlarms and GetStatus take, so these read
  // a matched pair.
  const std::lock_guard<std::mutex> guard(lock_);
  reading_time_ = now;
  // The calibration factor is added in double and then narrowed: 23.4 with factor 0.5 gives 23.9.
  value_ = static_cast<float>(static_cast<double>(parsed) + CalibrationFactor);
  return kSampleOk;
}

// The reading is copied under the lock and written after the lock is released, so file work never
// holds up the alarm check or the status snapshot.
void CDacsDevice::Store() {
  CSample sample;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // Nothing is stored before the first good reading.
    if (reading_time_ == 0) return;
    sample.Set(value_, reading_time_, Units, static_cast<float>(CalibrationFactor));
  }
  // A crash or a full disk may have left the latest day file with a partial line or a
  // checksum behind; checked here rather than at the start, which then reads no day file.
  if (!day_files_checked_) {
    CheckLatestSampleFile(id);
    day_files_checked_ = true;
  }
  AppendSample(sample, id);
}

// The communication alarm is checked first and wins: while it holds, the value alarm is not
// evaluated, so its state and timers stay as they were. The status is 2 for communication, 1 for
// value and 0 for neither.
int CDacsDevice::CheckAlarms() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (comm_alarm_.Check(value_, reading_time_)) {
    alarm_status_ = 2;
  } else if (value_alarm_.Check(value_, reading_time_)) {
    alarm_status_ = 1;
  } else {
    alarm_status_ = 0;
  }
  return alarm_status_;
}

int64_t CDacsDevice::GetReadingTime() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return reading_time_;
}

// Configuration fields are copied without the lock, and the due time by an atomic load. The
// reading, limits, intervals and alarm entries are taken under lock_, so they come from one
// evaluation.
CDacsStatus CDacsDevice::GetStatus() const {
  CDacsStatus status;
  status.id = id;
  status.pseudoName = pseudoName;
  status.IPAddress = IPAddress;
  status.IPPort = IPPort;
  status.Units = Units;
  status.MeasurementType = MeasurementType;
  status.precision = precision;
  status.next_due_time = next_due_time_.load();
  const std::lock_guard<std::mutex> guard(lock_);
  status.reading_time = reading_time_;
  status.reading_time_copy = reading_time_;
  status.value = value_;
  status.high_limit = value_alarm_.GetHighLimit();
  status.low_limit = value_alarm_.GetLowLimit();
  status.value_stage1_interval = value_alarm_.GetStage1Interval();
  status.value_stage2_interval = value_alarm_.GetStage2Interval();
  status.comm_stage1_interval = comm_alarm_.GetStage1Interval();
  status.comm_stage2_interval = comm_alarm_.GetStage2Interval();
  status.alarm_status = alarm_status_;
  status.value_alarm_entry = value_alarm_.Snapshot().ToWire();
  status.comm_alarm_entry = comm_alarm_.Snapshot().ToWire();
  return status;
}
