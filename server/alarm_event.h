// One recorded change of an alarm's state: its line in the alarm logs and its 32-byte entry
// in the monitor protocol and the device status record.
//
// A plain value type: copies are member-wise and own their strings. Not shared between
// threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CAlarmEvent {
 public:
  static constexpr size_t kWireSize = 32;
  using Wire = std::array<uint8_t, kWireSize>;

  // An empty event: not valid, empty strings, no device, times 0.
  CAlarmEvent() = default;

  // An event made from an alarm: valid, no device (id 0, empty name), write time 0.
  CAlarmEvent(const std::string& alarm_name, int state, int64_t event_time);

  // Stores the device and marks the event as having one.
  void SetDevice(const std::string& device_name, int device_id);

  // The moment of the change.
  int64_t GetTime() const { return event_time_; }
  int64_t GetWriteTime() const { return write_time_; }
  int GetState() const { return state_; }
  const std::string& GetAlarmName() const { return alarm_name_; }
  int GetDeviceId() const { return device_id_; }
  const std::string& GetDeviceName() const { return device_name_; }
  bool IsValid() const { return valid_; }
  bool HasDevice() const { return has_device_; }

  // Stamps the write time with the current time and returns the log line, CR LF included:
  // write time, event time (10 digits, zero-filled), device id (3 digits, zero-filled),
  // device name (right-aligned in 10), alarm name (right-aligned in 6), state (2 digits).
  // Widths are minimums; longer fields are written whole.
  std::string FormatLine();

  // Fills the event from one log line; true when every field was read. Blanks around the
  // fields are skipped; times are signed 32-bit. The device name is the text between the
  // third comma and the comma before the alarm name, trimmed of blanks, so it may hold any
  // bytes; whatever follows the state is ignored. On failure the event is left invalid and
  // without a device.
  bool ParseLine(std::string_view line);

  // The event time that ParseLine would read from `line`, taken cheaply from its first two
  // fields: true when the line starts with unsigned digits, a comma and unsigned digits (at
  // most 18 each, blanks around them); ParseLine then either gives exactly that event time
  // or fails. False when the line starts otherwise; only ParseLine can tell then.
  static bool LeadingEventTime(std::string_view line, int64_t* time);

  // Whether `line`, the last line of an alarm log ending without its LF, holds every field that
  // FormatLine writes, each at least as wide as written: write time and event time (10 digits),
  // device id (3 digits), device name (10 characters, commas allowed), alarm name (6), state
  // (2 digits), and nothing after the state but one CR. A crash that cut the line inside any
  // field leaves a piece that does not, though ParseLine may read it (a state cut to its first
  // digit reads as 0).
  static bool IsWholeUnterminatedLine(std::string_view line);

  // Little-endian: device id (int32), device name and alarm name (10 bytes each, NUL-filled,
  // not terminated when 10 characters or longer), state (int32), low 32 bits of the event
  // time (int32).
  Wire ToWire() const;

 private:
  bool valid_ = false;
  std::string alarm_name_;
  int state_ = 0;
  int64_t event_time_ = 0;
  int64_t write_time_ = 0;
  bool has_device_ = false;
  int device_id_ = 0;
  std::string device_name_;
};
