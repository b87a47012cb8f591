/*
 * Converts monitor requests and reply records between their fixed byte layouts and plain
 * structures, with little-endian 32-bit helpers under both. On the server side,
 * MonitorRequestAssembler buffers a connection's bytes and hands out one 24-byte request at a time
 * for DecodeMonitorRequest. Clients build requests with EncodeMonitorRequest and read records with
 * DecodeMonitorRecord, while MakeMonitorRecord lays out the records the server sends.
 */
#include "server/monitor_protocol.h"

#include <algorithm>
#include <cstring>

void PutMonitorInt32(int32_t value, uint8_t* out) {
  const uint32_t bits = static_cast<uint32_t>(value);
  // Lowest byte first: 0x01020304 is written as 04 03 02 01. The cast to unsigned keeps the shifts
  // well defined for negative values, so -1 gives four 0xFF bytes.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetMonitorInt32(const uint8_t* in) {
  uint32_t bits = 0;
  // The bytes are gathered as unsigned and cast back at the end, so four 0xFF bytes read as -1.
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

float GetMonitorFloat(const uint8_t* in) {
  const uint32_t bits = static_cast<uint32_t>(GetMonitorInt32(in));
  float value = 0.0f;
  // The four bytes are taken as the float's bit pattern; memcpy copies them without breaking
  // aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string GetMonitorText(const uint8_t* in, size_t field_size) {
  // Without a NUL the whole field is taken, so twelve name bytes with no NUL give a 12-character
  // name.
  const uint8_t* end = std::find(in, in + field_size, 0);
  return std::string(reinterpret_cast<const char*>(in), static_cast<size_t>(end - in));
}

MonitorRequest DecodeMonitorRequest(const MonitorRequestBytes& bytes) {
  MonitorRequest request;
  request.magic = GetMonitorInt32(bytes.data());
  request.command = GetMonitorInt32(bytes.data() + 4);
  // For any other magic, only magic and command are filled and the other fields keep their
  // defaults.
  if (request.magic != kMonitorMagic) return request;
  switch (request.command) {
    case kMonitorDeviceStatus:
      request.by_name = bytes[8] != 0;
      if (request.by_name) {
        request.name = GetMonitorText(bytes.data() + 12, kMonitorNameSize);
      } else {
        request.device_id = GetMonitorInt32(bytes.data() + 12);
      }
      break;
    case kMonitorAlarmEvents:
      request.from = GetMonitorInt32(bytes.data() + 8);
      request.to = GetMonitorInt32(bytes.data() + 12);
      break;
    case kMonitorReadings:
      request.device_id = GetMonitorInt32(bytes.data() + 8);
      request.from = GetMonitorInt32(bytes.data() + 12);
      request.to = GetMonitorInt32(bytes.data() + 16);
      break;
    default:
      break;
  }
  return request;
}

MonitorRequestBytes EncodeMonitorRequest(const MonitorRequest& request) {
  MonitorRequestBytes bytes{};
  PutMonitorInt32(request.magic, bytes.data());
  PutMonitorInt32(request.command, bytes.data() + 4);
  // Unlike decoding, the arguments of a known command are written whatever the magic.
  switch (request.command) {
    case kMonitorDeviceStatus:
      bytes[8] = request.by_name ? 1 : 0;
      if (request.by_name) {
        // Bytes past the name stay zero, so a shorter name ends with a NUL. A name of 12 or more
        // characters has none and is read to the field's end.
        std::memcpy(bytes.data() + 12, request.name.data(),
                    std::min(request.name.size(), kMonitorNameSize));
      } else {
        PutMonitorInt32(request.device_id, bytes.data() + 12);
      }
      break;
    case kMonitorAlarmEvents:
      PutMonitorInt32(static_cast<int32_t>(request.from), bytes.data() + 8);
      PutMonitorInt32(static_cast<int32_t>(request.to), bytes.data() + 12);
      break;
    case kMonitorReadings:
      PutMonitorInt32(request.device_id, bytes.data() + 8);
      PutMonitorInt32(static_cast<int32_t>(request.from), bytes.data() + 12);
      PutMonitorInt32(static_cast<int32_t>(request.to), bytes.data() + 16);
      break;
    default:
      break;
  }
  return bytes;
}

void MonitorRequestAssembler::Clear() {
  bytes_.clear();
  start_ = 0;
}

void MonitorRequestAssembler::Append(const char* data, size_t length) {
  // Served requests are dropped from the front only here, so the buffer stays small without
  // moving bytes after every request.
  if (start_ > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  bytes_.insert(bytes_.end(), reinterpret_cast<const uint8_t*>(data),
                reinterpret_cast<const uint8_t*>(data) + length);
}

bool MonitorRequestAssembler::Next(MonitorRequestBytes* request) {
  // Example: 30 appended bytes give one request. start_ then becomes 24, and 6 bytes stay pending
  // until the next Append erases the 24 served ones.
  if (Pending() < kMonitorRequestSize) return false;
  std::memcpy(request->data(), bytes_.data() + start_, kMonitorRequestSize);
  start_ += kMonitorRequestSize;
  return true;
}

MonitorRecord MakeMonitorRecord(int32_t type, bool first, bool last, const uint8_t* payload,
                                size_t size) {
  MonitorRecord record{};
  PutMonitorInt32(type, record.data());
  record[4] = first ? 1 : 0;
  record[5] = last ? 1 : 0;
  // With no payload the copy is skipped, so `payload` may then be null.
  if (size > 0) {
    std::memcpy(record.data() + kMonitorPayloadOffset, payload,
                std::min(size, kMonitorPayloadSize));
  }
  return record;
}

MonitorReplyRecord DecodeMonitorRecord(const uint8_t* bytes) {
  MonitorReplyRecord record;
  record.type = GetMonitorInt32(bytes);
  record.first = bytes[4] != 0;
  record.last = bytes[5] != 0;
  std::memcpy(record.payload.data(), bytes + kMonitorPayloadOffset, kMonitorPayloadSize);
  return record;
}
