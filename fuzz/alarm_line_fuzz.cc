// Alarm-log lines (CAlarmEvent::ParseLine). An event that parses is formatted again; the new
// line must read back to the same event.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/alarm_event.h"

namespace {

std::string Describe(const CAlarmEvent& e) {
  return std::to_string(e.GetTime()) + "|" + std::to_string(e.GetDeviceId()) + "|" +
         e.GetDeviceName() + "|" + e.GetAlarmName() + "|" + std::to_string(e.GetState());
}

// Names that a line can carry unchanged: no separators, line ends, NUL (the line is formatted
// as C text) or outer blanks.
bool Plain(const std::string& name) {
  if (name.find_first_of(std::string_view(",\r\n\0", 4)) != std::string::npos) return false;
  if (!name.empty() && (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' ||
                        name.back() == '\t')) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CAlarmEvent event;
  const bool ok = event.ParseLine(fuzz::AsText(data, size));
  FUZZ_CHECK(ok == event.IsValid(), Describe(event));
  if (!ok) {
    FUZZ_CHECK(!event.HasDevice(), Describe(event));
    return 0;
  }
  event.ToWire();
  if (!Plain(event.GetDeviceName()) || !Plain(event.GetAlarmName())) return 0;
  const std::string line = event.FormatLine();
  CAlarmEvent again;
  FUZZ_CHECK(again.ParseLine(line), line);
  FUZZ_CHECK(Describe(again) == Describe(event), line);
  return 0;
}
