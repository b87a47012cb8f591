// moncli: asks a monitor server (port 3010) for what its clients see and prints the decoded
// reply records, one line per record (the status: one line per field).
//
//   moncli [--host A.B.C.D] [--port N] COMMAND
//     list                      the devices, sorted by id: "<id> <name>"
//     status ID | status --name NAME
//     alarms FROM TO            "<time> <local time> <device id> <device name> <alarm> <state>"
//     readings ID FROM TO       "<time> <local time> <value>"
//     time                      "<time> <local time>"
//   FROM and TO: seconds since 1970, "now", or "now-N" (N seconds ago).
//
// Exit code: 0 answered, 1 no answer (connection or reply failed), 2 wrong arguments,
// 3 the server had no data for the range (status 3), 4 the server refused the request.

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server/monitor_client.h"
#include "server/monitor_protocol.h"

namespace {

// Writes to standard error in both uses: main returns 0 after it for --help and 2 for wrong
// arguments.
void Usage() {
  std::fprintf(stderr,
               "usage: moncli [--host A.B.C.D] [--port N] COMMAND\n"
               "  list\n"
               "  status ID | status --name NAME\n"
               "  alarms FROM TO\n"
               "  readings ID FROM TO\n"
               "  time\n"
               "FROM, TO: seconds since 1970, now, or now-N\n");
}

// Decimal only, via strtoll, so leading spaces and a sign pass: "-5" gives -5, while "12x" stops
// at 'x' and fails.
bool ParseInt(const std::string& text, long long* value) {
  // Without this, strtoll would leave end on the terminating NUL of "" and the empty text would
  // read as 0.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Accepts "now", "now-N" with N not negative, or absolute seconds: with NowSeconds() at 1000,
// "now-60" gives 940, and "now--5" fails both tests.
bool ParseTime(const std::string& text, int64_t* time) {
  long long value = 0;
  if (text == "now") {
    *time = platform::NowSeconds();
    return true;
  }
  // rfind from position 0 is a prefix test; "now-" alone fails because ParseInt refuses the empty
  // rest.
  if (text.rfind("now-", 0) == 0 && ParseInt(text.substr(4), &value) && value >= 0) {
    *time = platform::NowSeconds() - value;
    return true;
  }
  if (!ParseInt(text, &value)) return false;
  *time = value;
  return true;
}

// Formats as "YYYY-MM-DD HH:MM:SS" in the process's time zone; the buffer keeps its initial "?"
// when localtime_r cannot convert the value.
std::string LocalTime(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm fields {};
  char text[32] = "?";
  if (localtime_r(&t, &fields) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  }
  return text;
}

// Reads an entry laid out like an alarm-event record, but only its alarm name (10 bytes at +14),
// state (+24) and time (+28).
std::string AlarmEntry(const uint8_t* entry) {
  char line[160];
  std::snprintf(line, sizeof line, "%s state %d since %d (%s)",
                GetMonitorText(entry + 14, 10).c_str(), GetMonitorInt32(entry + 24),
                GetMonitorInt32(entry + 28), LocalTime(GetMonitorInt32(entry + 28)).c_str());
  return line;
}

// Decodes the device-status payload by fixed byte offsets; precision is read first because it sets
// the decimals of the value line.
void PrintStatus(const uint8_t* p) {
  const int precision = GetMonitorInt32(p + 252);
  const int alarm_status = GetMonitorInt32(p + 80);
  std::printf("id: %d\n", GetMonitorInt32(p + 0));
  std::printf("name: %s\n", GetMonitorText(p + 4, 10).c_str());
  std::printf("address: %s:%d\n", GetMonitorText(p + 14, 50).c_str(), GetMonitorInt32(p + 64));
  std::printf("reading time: %d (%s)\n", GetMonitorInt32(p + 68),
              LocalTime(GetMonitorInt32(p + 68)).c_str());
  // A precision outside 0..9 falls back to two decimals: precision 3 prints 21.5 as "21.500",
  // precision 12 or -1 prints "21.50".
  std::printf("value: %.*f %s\n", precision >= 0 && precision <= 9 ? precision : 2,
              GetMonitorFloat(p + 84), GetMonitorText(p + 220, 32).c_str());
  std::printf("next due: %d (%s)\n", GetMonitorInt32(p + 76),
              LocalTime(GetMonitorInt32(p + 76)).c_str());
  std::printf("alarm status: %d%s\n", alarm_status,
              alarm_status == 1   ? " (value alarm)"
              : alarm_status == 2 ? " (communication alarm)"
                                  : "");
  if (alarm_status == 1 || alarm_status == 2) {
    std::printf("active alarm state: %d\n", GetMonitorInt32(p + 120));
  }
  // The low limit at +92 is printed before the high limit at +88, the reverse of their order in
  // the payload.
  std::printf("limits: low %g high %g\n", GetMonitorFloat(p + 92), GetMonitorFloat(p + 88));
  std::printf("value alarm stages: %d s, %d s\n", GetMonitorInt32(p + 104),
              GetMonitorInt32(p + 108));
  std::printf("communication alarm stages: %d s, %d s\n", GetMonitorInt32(p + 112),
              GetMonitorInt32(p + 116));
  std::printf("value alarm: %s\n", AlarmEntry(p + 124).c_str());
  std::printf("communication alarm: %s\n", AlarmEntry(p + 156).c_str());
  std::printf("measurement type: %s\n", GetMonitorText(p + 188, 32).c_str());
  std::printf("precision: %d\n", precision);
}

// Chooses the line format by record type and reads the payload at fixed offsets; any other type
// prints its number.
void PrintRecord(const MonitorReplyRecord& record) {
  const uint8_t* p = record.payload.data();
  switch (record.type) {
    case kMonitorDeviceList:
      std::printf("%d %s\n", GetMonitorInt32(p), GetMonitorText(p + 4, 10).c_str());
      break;
    case kMonitorDeviceStatus:
      PrintStatus(p);
      break;
    case kMonitorAlarmEvents:
      // Columns follow the usage text: time from +28 with its local form, then device id +0,
      // device name +4, alarm +14, state +24.
      std::printf("%d %s %d %s %s %d\n", GetMonitorInt32(p + 28),
                  LocalTime(GetMonitorInt32(p + 28)).c_str(), GetMonitorInt32(p),
                  GetMonitorText(p + 4, 10).c_str(), GetMonitorText(p + 14, 10).c_str(),
                  GetMonitorInt32(p + 24));
      break;
    case kMonitorReadings:
      std::printf("%d %s %.2f\n", GetMonitorInt32(p), LocalTime(GetMonitorInt32(p)).c_str(),
                  GetMonitorFloat(p + 4));
      break;
    case kMonitorServerTime:
      std::printf("%d %s\n", GetMonitorInt32(p), LocalTime(GetMonitorInt32(p)).c_str());
      break;
    default:
      std::printf("record of type %d\n", record.type);
      break;
  }
}

// Fills `request` from the command words; false when they are wrong.
bool ParseCommand(const std::vector<std::string>& words, MonitorRequest* request) {
  if (words.empty()) return false;
  const std::string& command = words[0];
  long long id = 0;
  if (command == "list" && words.size() == 1) {
    request->command = kMonitorDeviceList;
    return true;
  }
  if (command == "time" && words.size() == 1) {
    request->command = kMonitorServerTime;
    return true;
  }
  // A name longer than kMonitorNameSize fails although the request is already filled; main then
  // discards it.
  if (command == "status" && words.size() == 3 && words[1] == "--name") {
    request->command = kMonitorDeviceStatus;
    request->by_name = true;
    request->name = words[2];
    return words[2].size() <= kMonitorNameSize;
  }
  // An ID goes through ParseInt and is narrowed to int32_t: "status 7" asks for device 7.
  if (command == "status" && words.size() == 2 && ParseInt(words[1], &id)) {
    request->command = kMonitorDeviceStatus;
    request->device_id = static_cast<int32_t>(id);
    return true;
  }
  if (command == "alarms" && words.size() == 3) {
    request->command = kMonitorAlarmEvents;
    return ParseTime(words[1], &request->from) && ParseTime(words[2], &request->to);
  }
  // Like alarms but with the device id first: "readings 7 now-3600 now" asks for the last hour of
  // device 7.
  if (command == "readings" && words.size() == 4 && ParseInt(words[1], &id)) {
    request->command = kMonitorReadings;
    request->device_id = static_cast<int32_t>(id);
    return ParseTime(words[2], &request->from) && ParseTime(words[3], &request->to);
  }
  return false;
}

}  // namespace

// Options count only before the first command word: "moncli list --port 1" passes three words to
// ParseCommand, which refuses them, so exit 2; --help anywhere exits 0.
int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long long port = 3010;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage();
      return 0;
    }
    if (words.empty() && argument == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (words.empty() && argument == "--port" && i + 1 < argc) {
      if (!ParseInt(argv[++i], &port) || port < 1 || port > 65535) {
        Usage();
        return 2;
      }
    } else {
      words.push_back(argument);
    }
  }
  MonitorRequest request;
  if (!ParseCommand(words, &request)) {
    Usage();
    return 2;
  }

  MonitorClient client;
  MonitorClient::Reply reply;
  // The || stops at the first failure, and client.error() describes whichever call failed; both
  // give exit 1.
  if (!client.Connect(host, static_cast<int>(port)) || !client.Ask(request, &reply)) {
    std::fprintf(stderr, "moncli: %s\n", client.error().c_str());
    return 1;
  }
  // Refused is the no-data answer (exit 3); any other status but accepted exits 4.
  if (reply.status == kMonitorRefused) {
    std::fprintf(stderr, "moncli: no data (status 3)\n");
    return 3;
  }
  if (reply.status != kMonitorAccepted) {
    std::fprintf(stderr, "moncli: refused (status %d)\n", reply.status);
    return 4;
  }
  for (const MonitorReplyRecord& record : reply.records) PrintRecord(record);
  return 0;
}
