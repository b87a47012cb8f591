// The monitor protocol on the wire: 24-byte requests from monitoring clients, a status byte
// and 264-byte reply records from the server. Every integer and float is little-endian; times
// are seconds since 1970 carried as signed 32-bit numbers.
//
// Request: magic (int32, always 3), command (int32, 0 to 4), 16 bytes of arguments:
//   0 device list        none
//   1 device status      byte 8: 0 = by id, else by name; id at 12 (int32), or the name in
//                        bytes 12-23 up to the first NUL (at most 12 characters)
//   2 alarm events       from at 8, to at 12
//   3 stored readings    device id at 8, from at 12, to at 16
//   4 server time        none
// Reply record: type (int32, the command answered), first (byte 4), last (byte 5), two bytes
// without meaning, 256 bytes of payload.
//
// Plain functions and value types: no state is shared, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kMonitorMagic = 3;
inline constexpr size_t kMonitorRequestSize = 24;
inline constexpr size_t kMonitorRecordSize = 264;
inline constexpr size_t kMonitorPayloadOffset = 8;
inline constexpr size_t kMonitorPayloadSize = 256;
// The longest device name a status request can carry.
inline constexpr size_t kMonitorNameSize = 12;

enum MonitorCommand : int32_t {
  kMonitorDeviceList = 0,
  kMonitorDeviceStatus = 1,
  kMonitorAlarmEvents = 2,
  kMonitorReadings = 3,
  kMonitorServerTime = 4,
};

// The byte that opens every reply.
enum MonitorStatus : uint8_t {
  kMonitorAccepted = 1,
  kMonitorBadMagic = 2,
  // A command outside 0 to 4, or no data for command 2 or 3.
  kMonitorRefused = 3,
};

using MonitorRequestBytes = std::array<uint8_t, kMonitorRequestSize>;
using MonitorRecord = std::array<uint8_t, kMonitorRecordSize>;

// One request with the arguments of its command; the fields a command does not use stay 0
// (or empty). Times are widened to 64 bits with their sign.
struct MonitorRequest {
  int32_t magic = kMonitorMagic;
  int32_t command = 0;
  bool by_name = false;   // command 1
  int32_t device_id = 0;  // commands 1 (by id) and 3
  std::string name;       // command 1 by name
  int64_t from = 0;       // commands 2 and 3
  int64_t to = 0;
};

// Reads one 24-byte request. The arguments are read only for a magic of 3 and a known command.
MonitorRequest DecodeMonitorRequest(const MonitorRequestBytes& bytes);

// The 24 bytes of `request` (unused bytes zero; times as their low 32 bits; a name longer
// than 12 characters is cut). For clients.
MonitorRequestBytes EncodeMonitorRequest(const MonitorRequest& request);

// Collects the bytes of one client's requests across receive calls of any size.
// One object per connection; not shared between threads.
class MonitorRequestAssembler {
 public:
  void Clear();
  void Append(const char* data, size_t length);
  // Takes the oldest complete request; false while fewer than 24 bytes are pending.
  bool Next(MonitorRequestBytes* request);
  size_t Pending() const { return bytes_.size() - start_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t start_ = 0;
};

// A reply record of `type` with `size` payload bytes (at most 256; the rest is zero, as are
// bytes 6 and 7).
MonitorRecord MakeMonitorRecord(int32_t type, bool first, bool last, const uint8_t* payload,
                                size_t size);

// A reply record as a client reads it.
struct MonitorReplyRecord {
  int32_t type = 0;
  bool first = false;
  bool last = false;
  std::array<uint8_t, kMonitorPayloadSize> payload{};
};
MonitorReplyRecord DecodeMonitorRecord(const uint8_t* bytes);

// Little-endian helpers of the protocol's payloads.
void PutMonitorInt32(int32_t value, uint8_t* out);
int32_t GetMonitorInt32(const uint8_t* in);
float GetMonitorFloat(const uint8_t* in);
// The text of a fixed field: up to the first NUL or the field's end.
std::string GetMonitorText(const uint8_t* in, size_t field_size);
