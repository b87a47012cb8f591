/*
 * Turns an alarm change into its log line and its 32-byte wire entry, and reads log lines back.
 * FormatLine measures the text with one snprintf call and writes it with a second. ParseLine reads
 * the three leading numbers with Boost Spirit classic, then tries each later comma as the end of
 * the device name until the rest parses. The event's fields are its only state, and FormatLine
 * also stamps the write time.
 */
#include "server/alarm_event.h"

#include <algorithm>
#include <boost/spirit/include/classic.hpp>
#include <cstdio>

#include "platform/clock.h"
#include "server/data_paths.h"

namespace {

namespace spirit = boost::spirit::classic;

// The six characters of the C locale's whitespace class, tested directly so the result depends
// neither on the locale nor on the sign of char.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal field as "%0*d" writes it: an optional minus, digits only, at least `width` wide.
bool IsNumberField(std::string_view field, size_t width) {
  // The width is checked before the minus is dropped, because %0*d counts the sign in the width:
  // -5 at width 10 is written "-000000005", which passes, while "-00000005" does not.
  if (field.size() < width) return false;
  if (field.front() == '-') field.remove_prefix(1);
  return !field.empty() &&
         std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Byte i takes bits 8i to 8i+7, so 0x01020304 is written 04 03 02 01.
void PutLittleEndian32(uint32_t word, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

void PutName(const std::string& name, uint8_t* out) {
  // Longer names are cut to 10 bytes; a shorter name leaves the rest of the zero-filled wire
  // untouched.
  const size_t length = std::min<size_t>(name.size(), 10);
  std::copy_n(name.begin(), length, out);
}

}  // namespace

CAlarmEvent::CAlarmEvent(const std::string& alarm_name, int state, int64_t event_time)
    : valid_(true), alarm_name_(alarm_name), state_(state), event_time_(event_time) {}

void CAlarmEvent::SetDevice(const std::string& device_name, int device_id) {
  device_name_ = device_name;
  device_id_ = device_id;
  has_device_ = true;
}

std::string CAlarmEvent::FormatLine() {
  write_time_ = platform::NowSeconds();
  // Device 7 named "pump" with alarm "Comm" in state 2 ends its line ",007,      pump,
  // Comm,02\r\n".
  const char* const kPattern = "%010lld,%010lld,%03d,%10s,%6s,%02d\r\n";
  // With no buffer, snprintf returns the length the text needs; a negative result marks a
  // formatting error and gives an empty line.
  const int length = std::snprintf(nullptr, 0, kPattern, static_cast<long long>(write_time_),
                                   static_cast<long long>(event_time_), device_id_,
                                   device_name_.c_str(), alarm_name_.c_str(), state_);
  if (length <= 0) return {};
  // One more byte for the terminator that snprintf writes; the resize below drops it.
  std::string line(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), kPattern, static_cast<long long>(write_time_),
                static_cast<long long>(event_time_), device_id_, device_name_.c_str(),
                alarm_name_.c_str(), state_);
  line.resize(static_cast<size_t>(length));
  return line;
}

bool CAlarmEvent::ParseLine(std::string_view line) {
  // Cleared first so that every early return leaves the event invalid and without a device.
  valid_ = false;
  has_device_ = false;
  const char* const begin = line.data();
  const char* const end = begin + line.size();

  int write_time = 0;
  int event_time = 0;
  int device_id = 0;
  // The space_p skipper lets blanks stand around the numbers and commas; int_p reads a signed int,
  // and head.stop ends just past the third comma.
  const spirit::parse_info<const char*> head =
      spirit::parse(begin, end,
                    spirit::int_p[spirit::assign_a(write_time)] >> ',' >>
                        spirit::int_p[spirit::assign_a(event_time)] >> ',' >>
                        spirit::int_p[spirit::assign_a(device_id)] >> ',',
                    spirit::space_p);
  if (!head.hit) return false;

  // The device name runs up to the comma that is followed by the alarm name and the state.
  // Trying the commas from the left keeps the plain reading for every name without commas.
  for (const char* comma = std::find(head.stop, end, ','); comma != end;
       comma = std::find(comma + 1, end, ',')) {
    const std::string_view device_name = TrimBlanks(std::string_view(head.stop, comma - head.stop));
    if (device_name.empty()) continue;
    std::string alarm_name;
    int state = 0;
    const spirit::parse_info<const char*> tail =
        spirit::parse(comma + 1, end,
                      spirit::lexeme_d[+(spirit::print_p - ',')][spirit::assign_a(alarm_name)] >>
                          ',' >> spirit::int_p[spirit::assign_a(state)],
                      spirit::space_p);
    if (!tail.hit) continue;
    // Fields are written only once both parts have parsed, so a failed line changes nothing but
    // the two flags.
    write_time_ = write_time;
    event_time_ = event_time;
    device_id_ = device_id;
    device_name_ = std::string(device_name);
    alarm_name_ = std::string(TrimBlanks(alarm_name));
    state_ = state;
    valid_ = true;
    has_device_ = true;
    return true;
  }
  return false;
}

bool CAlarmEvent::LeadingEventTime(std::string_view line, int64_t* time) {
  int64_t write_time = 0;
  return data_paths::TakeLeadingNumber(line, &write_time) && data_paths::TakeCharacter(line, ',') &&
         data_paths::TakeLeadingNumber(line, time);
}

bool CAlarmEvent::IsWholeUnterminatedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The three numbers lead, the alarm name and the state close the line, and the device name,
  // which may hold commas, lies between them.
  std::string_view head[3];
  for (std::string_view& field : head) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    field = line.substr(0, comma);
    line.remove_prefix(comma + 1);
  }
  // Taken from the right, so commas in the device name cannot shift the alarm name or the state; a
  // state comma at position 0 leaves no room for the alarm comma.
  const size_t state_comma = line.rfind(',');
  if (state_comma == std::string_view::npos || state_comma == 0) return false;
  const size_t alarm_comma = line.rfind(',', state_comma - 1);
  if (alarm_comma == std::string_view::npos) return false;
  const std::string_view device_name = line.substr(0, alarm_comma);
  const std::string_view alarm_name = line.substr(alarm_comma + 1, state_comma - alarm_comma - 1);
  return IsNumberField(head[0], 10) && IsNumberField(head[1], 10) && IsNumberField(head[2], 3) &&
         device_name.size() >= 10 && alarm_name.size() >= 6 &&
         IsNumberField(line.substr(state_comma + 1), 2);
}

CAlarmEvent::Wire CAlarmEvent::ToWire() const {
  Wire wire{};
  // Offsets: id at 0, device name at 4, alarm name at 14, state at 24, event time at 28. The casts
  // keep the low 32 bits in two's complement, so id -1 is written FF FF FF FF.
  PutLittleEndian32(static_cast<uint32_t>(device_id_), wire.data());
  PutName(device_name_, wire.data() + 4);
  PutName(alarm_name_, wire.data() + 14);
  PutLittleEndian32(static_cast<uint32_t>(state_), wire.data() + 24);
  PutLittleEndian32(static_cast<uint32_t>(event_time_), wire.data() + 28);
  return wire;
}
