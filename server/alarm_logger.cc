#include "server/alarm_logger.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "server/alarm.h"
#include "server/data_paths.h"
#include "server/torn_line_cut.h"
#include "shared/daily_log.h"
#include "shared/home_directory.h"

namespace {

// The event time of the latest change recorded by any logger; 0 when none has been.
std::atomic<int64_t> last_recorded_event_time{0};

std::string AlarmFolderOf(const std::string& home, int device_id, int64_t time) {
  const platform::Date date = platform::LocalDate(time);
  return data_paths::MonthFolder(home, device_id, date.year, date.month);
}

std::string YearLogOf(const std::string& home, int year) {
  return data_paths::DataFolder(home) + "/alarm_" + data_paths::ZeroFilled(year, 4) + ".log";
}

void AppendLine(const std::string& path, const std::string& line) {
  std::string failure;
  if (!platform::AppendToFile(path, line, platform::FileAccess::kShared, &failure)) {
    WriteLogLevel1("Failed to append an alarm event to " + path + ": " + failure);
  }
}

}  // namespace

CAlarmLogger::CAlarmLogger(const std::string& device_name, int device_id)
    : device_name_(device_name), device_id_(device_id) {
  last_recorded_event_time.store(0);
}

void CAlarmLogger::Notify(const CAlarm& alarm) {
  CAlarmEvent event = alarm.Snapshot();
  const int64_t event_time = event.GetTime();
  if (event_time == 0) return;
  event.SetDevice(device_name_, device_id_);
  const std::string line = event.FormatLine();

  const std::string home = CachedHomeDirectory();
  const std::string folder = AlarmFolderOf(home, device_id_, event_time);
  last_recorded_event_time.store(event_time);
  // Without a home the paths would land in /data of the root file system.
  if (home.empty()) {
    WriteLogLevel1("Failed to append an alarm event: no home folder");
    return;
  }
  // A folder that cannot be made shows up as a failed append.
  platform::CreateFolderChain(folder);
  AppendLine(folder + "/" + platform::FormatLocalTime(event_time, "%Y_%m_%d_alarm.log"), line);
  AppendLine(YearLogOf(home, platform::ToLocalTime(event_time).year), line);
}

void CutTornLastLineOfLatestYearLog() {
  const std::string home = CachedHomeDirectory();
  if (home.empty()) return;
  const std::vector<int> years =
      data_paths::NumberedFiles(data_paths::DataFolder(home), "alarm_", 4, ".log");
  if (!years.empty()) {
    CutTornLastLine(YearLogOf(home, years.back()), CAlarmEvent::IsWholeUnterminatedLine);
  }
}

std::string GetAlarmLogDirectory(int device_id, int64_t time) {
  return AlarmFolderOf(CachedHomeDirectory(), device_id, time);
}

std::string GetYearAlarmLogPath(int64_t time) {
  return YearLogOf(CachedHomeDirectory(), platform::ToLocalTime(time).year);
}

void ForEachAlarmEvent(int64_t from, int64_t to,
                       const std::function<bool(const CAlarmEvent::Wire&)>& visit) {
  from = std::max<int64_t>(from, 0);
  const int64_t latest = last_recorded_event_time.load();
  if (latest != 0 && from >= latest) return;
  const std::string home = CachedHomeDirectory();
  if (home.empty()) return;

  const int first_year = platform::ToLocalTime(from).year;
  const int last_year = platform::ToLocalTime(to).year;
  platform::FileLineReader reader;
  using LineEnd = platform::FileLineReader::LineEnd;
  CAlarmEvent event;
  bool go_on = true;
  for (int year : data_paths::NumberedFiles(data_paths::DataFolder(home), "alarm_", 4, ".log")) {
    if (year < first_year || year > last_year) continue;
    // Line by line, not in fixed 48-byte records: a line with a longer field must not put
    // the rest of the file out of step.
    reader.ForEachLine(YearLogOf(home, year), [&](std::string_view line, LineEnd end) {
      // Lines outside the range are passed over on their event time alone.
      int64_t time = 0;
      if (CAlarmEvent::LeadingEventTime(line, &time) && !(from < time && time < to)) return true;
      // A last line without its line end may be what a crash left of an event.
      if (end == LineEnd::kEndOfFile && !CAlarmEvent::IsWholeUnterminatedLine(line)) return true;
      if (event.ParseLine(line) && from < event.GetTime() && event.GetTime() < to) {
        go_on = visit(event.ToWire());
      }
      return go_on;
    });
    if (!go_on) return;
  }
}

std::vector<CAlarmEvent::Wire> ReadAlarmEvents(int64_t from, int64_t to) {
  std::vector<CAlarmEvent::Wire> entries;
  ForEachAlarmEvent(from, to, [&](const CAlarmEvent::Wire& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}
