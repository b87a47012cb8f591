// The alarm logs. Every recorded change of an alarm goes as one line to the device's daily
// alarm log, <home>/data/<id>/<yyyy>/<mm>/<yyyy>_<mm>_<dd>_alarm.log, and to the yearly log
// of all devices, <home>/data/alarm_<yyyy>.log (local date of the change). Paths are built on
// the home as CachedHomeDirectory gives it.
//
// Threads: CAlarmLogger::Notify runs on the sampling thread; ReadAlarmEvents on monitor
// connection threads, several at once. Each line is one append; readers take no writer's lock
// and never see half a line or a line that a failed append took back (platform::FileLineReader,
// which holds the file's slot lock only for a short look-up), so no line is lost to a reader
// and no reader holds up a change being recorded for longer than that. The process-wide time
// of the latest recorded change is atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/alarm_event.h"

class CAlarm;

// Records the changes of the two alarms of one device. Owned by the device object.
class CAlarmLogger {
 public:
  // Stores the device and resets the time of the latest recorded change (the devices build
  // their loggers while the service starts).
  CAlarmLogger(const std::string& device_name, int device_id);

  // Records the change that `alarm` has just made (its Snapshot) in both logs; does nothing
  // when the change time is 0. A log that cannot be written loses the line and gets a
  // level-1 line in the daily log; the other log is still written. Sampling thread only.
  void Notify(const CAlarm& alarm);

 private:
  std::string device_name_;
  int device_id_;
};

// Cuts a partial last line that a crash tore off the latest yearly alarm log, or ends one that
// lacks only its line end (CutTornLastLine), reading only the file's tail, so that the next
// change is not glued onto it. The daily alarm logs are left alone: no reader serves them.
// Called while the service starts, before the servers open their ports and before the sampling
// thread runs.
void CutTornLastLineOfLatestYearLog();

// The device's alarm folder for the local month of `time` (its sample folder), no trailing
// separator.
std::string GetAlarmLogDirectory(int device_id, int64_t time);

// The yearly alarm log of the local year of `time`.
std::string GetYearAlarmLogPath(int64_t time);

// Calls `visit` with the 32-byte entry of each event in the yearly logs with from < event
// time < to, in file order, years ascending, until `visit` returns false. A negative `from`
// counts as 0. When a change has been recorded since the start and `from` is not earlier
// than the latest one, visits none without reading. Missing or unreadable logs and malformed
// lines are skipped, and so is a last line without its LF that is not whole
// (CAlarmEvent::IsWholeUnterminatedLine), in every log; only years whose log exists are visited,
// each read in chunks of platform::FileLineReader::kChunkSize, so memory does not grow with the
// logs. Never fails as a whole. Safe from any thread.
void ForEachAlarmEvent(int64_t from, int64_t to,
                       const std::function<bool(const CAlarmEvent::Wire&)>& visit);

// The entries that ForEachAlarmEvent visits, as a list.
std::vector<CAlarmEvent::Wire> ReadAlarmEvents(int64_t from, int64_t to);
