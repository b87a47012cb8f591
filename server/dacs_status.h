// A snapshot of one device for monitor clients, and its 256-byte wire record.
//
// A plain value type: copies are member-wise and own their strings. Each thread works on its
// own copy; nothing here takes a lock. A device fills a snapshot under its own lock
// (CDacsDevice::GetStatus), so the fields of one snapshot belong together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/alarm_event.h"

class CDacsStatus {
 public:
  static constexpr size_t kWireSize = 256;

  // An empty snapshot: empty strings, every number 0, both alarm entries all zero.
  CDacsStatus() = default;

  // Writes the wire record into `buffer`, which must hold kWireSize bytes, and returns it.
  // The record starts zero-filled, so the reserved bytes 96-103 and the active alarm's state
  // at offset 120 (written only for alarm status 1 or 2) are 0 otherwise. Little-endian;
  // times as their low 32 bits; texts cut to their field, NUL-filled when shorter and not
  // terminated when as long or longer.
  uint8_t* ToWire(uint8_t* buffer) const;

  int id = 0;
  std::string pseudoName;
  std::string IPAddress;
  std::string MeasurementType;
  std::string Units;
  int IPPort = 0;
  // The time of the last good reading (0 when none since the service started) and its copy.
  int64_t reading_time = 0;
  int64_t reading_time_copy = 0;
  int64_t next_due_time = 0;
  // The last good reading with the calibration factor added.
  float value = 0.0f;
  float high_limit = 0.0f;
  float low_limit = 0.0f;
  int value_stage1_interval = 0;
  int value_stage2_interval = 0;
  int comm_stage1_interval = 0;
  int comm_stage2_interval = 0;
  // 0 no alarm, 1 value alarm, 2 communication alarm.
  int alarm_status = 0;
  // Each alarm's current state and last change as a 32-byte alarm entry without a device.
  CAlarmEvent::Wire value_alarm_entry{};
  CAlarmEvent::Wire comm_alarm_entry{};
  int precision = 0;
};
