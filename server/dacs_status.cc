/*
 * Turns a CDacsStatus snapshot into its fixed 256-byte little-endian wire record. Small helpers
 * write 32-bit integers byte by byte, floats as their raw bit pattern and texts cut to their
 * field. ToWire zero-fills the buffer first, then places each field at a fixed offset.
 */
#include "server/dacs_status.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes the least significant byte first whatever the host's byte order, so 0x01020304 becomes 04
// 03 02 01.
void PutInt32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// memcpy moves the float's bit pattern into an integer without an aliasing cast, so 1.0f goes out
// as the bytes 00 00 80 3F.
void PutFloat(float value, uint8_t* out) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutInt32(bits, out);
}

// The field holds the text's first characters; the rest of a zero-filled field stays NUL.
void PutText(const std::string& text, size_t field_size, uint8_t* out) {
  std::memcpy(out, text.data(), std::min(text.size(), field_size));
}

// The inverse of PutInt32: it reads four bytes, least significant first.
uint32_t GetInt32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

// Where an alarm entry keeps its state.
constexpr size_t kEntryStateOffset = 24;

}  // namespace

uint8_t* CDacsStatus::ToWire(uint8_t* buffer) const {
  // Zero-filling first is what keeps unused bytes and the padding after short texts at 0, because
  // PutText copies only the text's own bytes.
  std::memset(buffer, 0, kWireSize);
  PutInt32(static_cast<uint32_t>(id), buffer + 0);
  PutText(pseudoName, 10, buffer + 4);
  PutText(IPAddress, 50, buffer + 14);
  PutInt32(static_cast<uint32_t>(IPPort), buffer + 64);
  // The cast to uint32_t keeps only the low 32 bits of the 64-bit time.
  PutInt32(static_cast<uint32_t>(reading_time), buffer + 68);
  PutInt32(static_cast<uint32_t>(reading_time_copy), buffer + 72);
  PutInt32(static_cast<uint32_t>(next_due_time), buffer + 76);
  PutInt32(static_cast<uint32_t>(alarm_status), buffer + 80);
  PutFloat(value, buffer + 84);
  PutFloat(high_limit, buffer + 88);
  PutFloat(low_limit, buffer + 92);
  PutInt32(static_cast<uint32_t>(value_stage1_interval), buffer + 104);
  PutInt32(static_cast<uint32_t>(value_stage2_interval), buffer + 108);
  PutInt32(static_cast<uint32_t>(comm_stage1_interval), buffer + 112);
  PutInt32(static_cast<uint32_t>(comm_stage2_interval), buffer + 116);
  // With any alarm status other than 1 or 2, offset 120 keeps the 0 from the memset.
  if (alarm_status == 1) {
    PutInt32(GetInt32(value_alarm_entry.data() + kEntryStateOffset), buffer + 120);
  } else if (alarm_status == 2) {
    PutInt32(GetInt32(comm_alarm_entry.data() + kEntryStateOffset), buffer + 120);
  }
  // Both entries are copied whole, filling bytes 124-155 and 156-187.
  std::memcpy(buffer + 124, value_alarm_entry.data(), value_alarm_entry.size());
  std::memcpy(buffer + 156, comm_alarm_entry.data(), comm_alarm_entry.size());
  PutText(MeasurementType, 32, buffer + 188);
  PutText(Units, 32, buffer + 220);
  PutInt32(static_cast<uint32_t>(precision), buffer + 252);
  return buffer;
}
