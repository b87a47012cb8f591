/*
 * Exercises alarm events and their logs. CAlarmEvent formats a change as a fixed-width
 * comma-separated line, parses such lines back, judges whether a line that lacks its LF is whole,
 * and packs an event into a fixed-size binary Wire entry. CAlarmLogger, reached through an alarm's
 * notifier, appends the same line to a per-device daily log and to a per-year log under the test
 * home. ReadAlarmEvents gathers Wire entries from the yearly logs for a range of event times. A
 * fake clock installed in each test supplies the write time that formatting stamps, so expected
 * lines are built with LogLine under the same clock value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "server/alarm.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/small_file_system.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// Builds the exact line a logger would write. The fake clock is installed only for this scope, so
// FormatLine stamps `write_time` as the first field while `event_time` comes from the event
// itself.
std::string LogLine(int64_t write_time, int64_t event_time, int id, const std::string& device,
                    const std::string& alarm, int state) {
  CAlarmEvent event(alarm, state, event_time);
  event.SetDevice(device, id);
  platform::FakeClock clock(write_time);
  platform::ScopedClockForTesting scoped(clock);
  return event.FormatLine();
}

// Pulls the event time out of each entry as the little-endian bytes 28 to 31. The top byte is
// widened to uint32_t before its shift so it never shifts into the sign bit of an int. The cast to
// int32_t restores negative times, so an event at -2 reads back as -2 and not as 4294967294.
std::vector<int64_t> EventTimes(const std::vector<CAlarmEvent::Wire>& entries) {
  std::vector<int64_t> times;
  for (const CAlarmEvent::Wire& entry : entries) {
    times.push_back(static_cast<int32_t>(entry[28] | entry[29] << 8 | entry[30] << 16 |
                                         uint32_t{entry[31]} << 24));
  }
  return times;
}

// Every written line is 48 bytes: two 10-digit times, a 3-digit id, a device name right-aligned in
// 10 characters, an alarm name right-aligned in 6, a 2-digit state, then CR LF. For example ",007,
// Freezer1, Value,02\r\n" follows the 21 characters of the two times.
TEST(AlarmEventTest, FormatLineHasFixedFields) {
  struct Case {
    int id;
    const char* device;
    const char* alarm;
    int state;
    const char* tail;
  };
  const Case cases[] = {
      {7, "Freezer1", "Value", 2, ",007,  Freezer1, Value,02\r\n"},
      {12, "Pump", "Comm", 0, ",012,      Pump,  Comm,00\r\n"},
      {999, "ABCDEFGHI", "Comm", 3, ",999, ABCDEFGHI,  Comm,03\r\n"},
  };
  for (const Case& c : cases) {
    const std::string line = LogLine(1655123999, 1655123456, c.id, c.device, c.alarm, c.state);
    EXPECT_EQ(line, std::string("1655123999,1655123456") + c.tail);
    EXPECT_EQ(line.size(), 48u);
  }
  // Short times are zero-filled; long fields are written whole.
  EXPECT_EQ(LogLine(5, 6, 1234, "Pump", "Comm", 1),
            "0000000005,0000000006,1234,      Pump,  Comm,01\r\n");

  CAlarmEvent event("Value", 1, 100);
  platform::FakeClock clock(4242);
  platform::ScopedClockForTesting scoped(clock);
  // The write time stays 0 until a FormatLine call stamps it from the clock that is current then.
  EXPECT_EQ(event.GetWriteTime(), 0);
  event.FormatLine();
  EXPECT_EQ(event.GetWriteTime(), 4242);
}

TEST(AlarmEventTest, ParseLine) {
  struct Case {
    std::string line;
    bool ok;
    int64_t write_time = 0;
    int64_t event_time = 0;
    int id = 0;
    std::string device = "";
    std::string alarm = "";
    int state = 0;
  };
  // The parser trims spaces and tabs around fields and accepts a sign on numbers. It ignores text
  // after the state, and it keeps commas and raw bytes inside the device name, so "a,b" is one
  // device. Times above the signed 32-bit range, an empty name or state, too few fields, and a
  // separator other than a comma all fail.
  const Case cases[] = {
      {"1655123999,1655123456,007,  Freezer1, Value,02\r\n", true, 1655123999, 1655123456, 7,
       "Freezer1", "Value", 2},
      {" 1 , 2 , 3 ,\tCold room  ,Comm , 1 trailing, words", true, 1, 2, 3, "Cold room", "Comm", 1},
      {"1,2,1234,      Pump,  Comm,01", true, 1, 2, 1234, "Pump", "Comm", 1},
      {"1,2,3,a,b, Value,03", true, 1, 2, 3, "a,b", "Value", 3},
      {"1,2,3,   K\xc3\xbchl\x01, Value,03", true, 1, 2, 3, "K\xc3\xbchl\x01", "Value", 3},
      {"-5,+6,-7,x,y,-1", true, -5, 6, -7, "x", "y", -1},
      {"2147483647,2147483647,1,x,y,0", true, 2147483647, 2147483647, 1, "x", "y", 0},
      // Times are signed 32-bit.
      {"2147483648,1,1,x,y,0", false},
      {"1,2147483648,1,x,y,0", false},
      {"1,2,3,    ,Value,02", false},  // no device name
      {"1,2,3,Pump,,02", false},       // no alarm name
      {"1,2,3,Pump,Value,", false},    // no state
      {"1,2,3,Pump,Value", false},
      {"1,2,3,Pump", false},
      {"1,2,x,Pump,Value,1", false},
      {"", false},
      {"\r\n", false},
      {"1655123999;1655123456;007;  Freezer1; Value;02", false},
  };
  for (const Case& c : cases) {
    // The event starts with values that differ from every case, so each expected field must come
    // from the parse. On failure, validity and the device flag must both end up false.
    CAlarmEvent event("Comm", 3, 99);
    EXPECT_EQ(event.ParseLine(c.line), c.ok) << c.line;
    EXPECT_EQ(event.IsValid(), c.ok) << c.line;
    EXPECT_EQ(event.HasDevice(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(event.GetWriteTime(), c.write_time) << c.line;
    EXPECT_EQ(event.GetTime(), c.event_time) << c.line;
    EXPECT_EQ(event.GetDeviceId(), c.id) << c.line;
    EXPECT_EQ(event.GetDeviceName(), c.device) << c.line;
    EXPECT_EQ(event.GetAlarmName(), c.alarm) << c.line;
    EXPECT_EQ(event.GetState(), c.state) << c.line;
  }
}

// A crash may tear the last line of a yearly alarm log anywhere. Without its LF, a line is an
// event only with every field that FormatLine writes, at its width; a piece torn off inside any
// field is not (a state torn after its first digit would read as state 0).
TEST(AlarmEventTest, AnUnterminatedLineIsWholeOnlyWithEveryField) {
  // Each written line is checked three ways: without CR LF, with only its CR, and cut at every
  // shorter length. Only the first two may count as whole.
  struct Case {
    int64_t write_time;
    int64_t event_time;
    int id;
    const char* device;
    const char* alarm;
    int state;
  };
  const Case written[] = {
      {1655123999, 1655123456, 7, "Freezer1", "Value", 2},
      {1655123999, 1655123456, 12, "Pump", "Comm", 0},
      {1655123999, 1655123456, 999, "ABCDEFGHI", "Comm", 3},
      {5, 6, 1234, "Pump", "Comm", 1},                        // zero-filled times, a long id
      {1655123999, 1655123456, 5, "Cold, room", "Value", 2},  // names with commas
      {1655123999, 1655123456, 3, "a,b", "Value", 3},
      {1655123999, 1655123456, 3, "1,Value,02", "Value", 1},
  };
  for (const Case& c : written) {
    const std::string line = LogLine(c.write_time, c.event_time, c.id, c.device, c.alarm, c.state);
    const std::string_view body = std::string_view(line).substr(0, line.size() - 2);
    EXPECT_TRUE(CAlarmEvent::IsWholeUnterminatedLine(body)) << line;
    EXPECT_TRUE(CAlarmEvent::IsWholeUnterminatedLine(line.substr(0, line.size() - 1))) << line;
    // Every prefix up to one byte short of the body must be rejected, including cuts inside the
    // zero-filled times and inside names that contain commas.
    for (size_t length = 0; length < body.size(); ++length) {
      EXPECT_FALSE(CAlarmEvent::IsWholeUnterminatedLine(body.substr(0, length)))
          << "\"" << body.substr(0, length) << "\"";
    }
  }
  // Hand-made lines show that wholeness needs the writer's exact field widths and digits. A
  // one-digit state, a narrower field, a leading space, a hex form, or a CR that is doubled or
  // misplaced is not whole.
  const struct {
    const char* line;
    bool whole;
  } made[] = {
      {"1655123999,1655123456,007,  Freezer1, Value,02", true},
      {"1655123999,1655123456,007,  Freezer1, Value,2", false},
      {"1655123999,1655123456,007,  Freezer1, Value,0\r", false},
      {"1655123999,1655123456,007,  Freezer1, Value,02\r\r", false},
      {"1655123999,1655123456,007,  Freezer1, Value,02 ", false},
      {"1655123999,1655123456,007,  Freezer1, Value,0x", false},
      {"1655123999,1655123456,007,  Freezer1, Value, 02", false},
      {"1,2,3,Pump,Value,02", false},  // narrower than the writer's fields
      {"1655123999,1655123456,007,  Freezer1,Value,02", false},
      {"1655123999,1655123456,007,Freezer1, Value,02", false},
      {"1655123999,1655123456,07,  Freezer1, Value,02", false},
      {"1655123999,165512345,007,  Freezer1, Value,02", false},
      {"165512399,1655123456,007,  Freezer1, Value,02", false},
      {" 1655123999,1655123456,007,  Freezer1, Value,02", false},
      {"1655123999,1655123456,0x7,  Freezer1, Value,02", false},
      {"", false},
      {"\r", false},
  };
  for (const auto& m : made) {
    EXPECT_EQ(CAlarmEvent::IsWholeUnterminatedLine(m.line), m.whole) << "\"" << m.line << "\"";
  }
}

TEST(AlarmEventTest, WireEntry) {
  using Wire = CAlarmEvent::Wire;
  // An event from an alarm, before a device is set: id 0 and an all-NUL device name.
  CAlarmEvent from_alarm("Value", 2, 0x1'2345'6789LL);
  // An event made by an alarm has no device until SetDevice is called.
  EXPECT_FALSE(from_alarm.HasDevice());
  EXPECT_EQ(from_alarm.ToWire(),
            (Wire{0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    'V',  'a',
                  'l', 'u', 'e', 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x89, 0x67, 0x45, 0x23}));

  CAlarmEvent named("Comm", 3, -2);
  // SetDevice keeps only the first 10 bytes of a longer name.
  named.SetDevice("ABCDEFGHIJKL", 0x01020304);  // 10 bytes kept, no terminator
  EXPECT_EQ(named.ToWire(),
            (Wire{4,   3,   2, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',  'J',  'C',  'o',
                  'm', 'm', 0, 0, 0,   0,   0,   0,   3,   0,   0,   0,   0xFE, 0xFF, 0xFF, 0xFF}));

  // A parsed line gives an entry with the device id in the first bytes, and the device and alarm
  // names at offsets 4 and 14. The padding spaces of the fixed-width fields are trimmed, and the
  // rest of each 10-byte name field is NUL-filled.
  CAlarmEvent parsed;
  ASSERT_TRUE(parsed.ParseLine("1655123999,1655123456,012,      Pump,  Comm,00\r\n"));
  const Wire wire = parsed.ToWire();
  EXPECT_EQ(wire[0], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[4]), 10),
            std::string("Pump\0\0\0\0\0\0", 10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[14]), 10),
            std::string("Comm\0\0\0\0\0\0", 10));
  EXPECT_EQ(EventTimes({wire}), (std::vector<int64_t>{1655123456}));
}

// Each test gets its own home directory and a fake clock starting at local midnight on 13 June
// 2022. scoped_clock_ is declared after clock_ because it refers to it, and it must be destroyed
// first.
class AlarmLogTest : public ::testing::Test {
 protected:
  // Records a change of `alarm` through `logger` with the clock at `when`.
  void RecordAt(CAlarmLogger& logger, int64_t when) {
    // The clock is set before the check so that the logged write time equals `when`, as LogLine
    // expects.
    clock_.Set(when);
    // A fresh alarm is built each time, so a reading of 100, above the high limit of 8, always
    // takes it from state 0 to 1. Each call therefore logs exactly one state-1 line for the
    // logger's device.
    CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
    alarm.SetNotifier(&logger);
    alarm.Check(100.0f, when);  // 0 -> 1, recorded at `when`
  }

  testing_support::TempHome home_;
  platform::FakeClock clock_{LocalSeconds(2022, 6, 13)};
  platform::ScopedClockForTesting scoped_clock_{clock_};
};

TEST_F(AlarmLogTest, PathsFollowDeviceAndLocalDate) {
  const int64_t june_13 = LocalSeconds(2022, 6, 13);
  // The daily directory is the device id zero-padded to three digits (a wider id is written
  // whole), then the local year and month. The yearly log is named by the local year, so one
  // second into 2023 goes to the 2023 file.
  EXPECT_EQ(GetAlarmLogDirectory(7, june_13), home_.data() + "/007/2022/06");
  EXPECT_EQ(GetAlarmLogDirectory(1234, june_13), home_.data() + "/1234/2022/06");
  EXPECT_EQ(GetYearAlarmLogPath(june_13), home_.data() + "/alarm_2022.log");
  EXPECT_EQ(GetYearAlarmLogPath(LocalSeconds(2023, 1, 1, 0, 0, 1)),
            home_.data() + "/alarm_2023.log");
}

TEST_F(AlarmLogTest, NotifyWritesTheSameLineToDailyAndYearlyLog) {
  CAlarmLogger logger("Freezer1", 7);
  const int64_t when = LocalSeconds(2022, 6, 13, 9, 30);
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  alarm.SetNotifier(&logger);
  clock_.Set(when);
  // The first out-of-limit reading gives state 1. One stage-1 interval (3600 s) later the second
  // gives state 2, and each change is logged once.
  ASSERT_TRUE(alarm.Check(9.0f, when));
  clock_.Set(when + 3600);
  ASSERT_TRUE(alarm.Check(9.0f, when + 3600));

  const std::string expected = LogLine(when, when, 7, "Freezer1", "Value", 1) +
                               LogLine(when + 3600, when + 3600, 7, "Freezer1", "Value", 2);
  EXPECT_EQ(ReadTextFile(home_.data() + "/007/2022/06/2022_06_13_alarm.log"), expected);
  EXPECT_EQ(ReadTextFile(home_.data() + "/alarm_2022.log"), expected);
  // An empty diagnostic log shows that neither append reported a failure.
  EXPECT_TRUE(home_.ReadAllLogs().empty());
}

TEST_F(AlarmLogTest, AnAlarmThatNeverChangedRecordsNothing) {
  CAlarmLogger logger("Pump", 12);
  CCommAlarm alarm(600, 1200, 660);
  // The logger records only a real change, so an alarm whose last change time is 0 creates neither
  // the yearly file nor the device directory.
  logger.Notify(alarm);  // last change 0
  EXPECT_FALSE(fs::exists(home_.data() + "/alarm_2022.log"));
  EXPECT_FALSE(fs::exists(home_.data() + "/012"));
}

TEST_F(AlarmLogTest, ALogThatCannotBeWrittenDoesNotStopTheOther) {
  CAlarmLogger logger("Pump", 12);
  const int64_t first = LocalSeconds(2022, 6, 13, 9);
  // A directory at the yearly log's path makes that append fail. The daily line must still be
  // written, and the failure reported at level 1.
  fs::create_directories(home_.data() + "/alarm_2022.log");  // yearly log blocked
  RecordAt(logger, first);
  EXPECT_EQ(ReadTextFile(home_.data() + "/012/2022/06/2022_06_13_alarm.log"),
            LogLine(first, first, 12, "Pump", "Value", 1));
  EXPECT_NE(home_.ReadAllLogs().find("level 1:"), std::string::npos);

  CAlarmLogger other("Boiler", 13);
  WriteTextFile(home_.data() + "/013", "in the way");  // daily folder blocked
  const int64_t second = LocalSeconds(2022, 6, 14, 9);
  // The yearly log is freed before the second logger records, so that write can succeed while the
  // regular file at the device path blocks the daily directory.
  fs::remove(home_.data() + "/alarm_2022.log");
  RecordAt(other, second);
  EXPECT_EQ(ReadTextFile(home_.data() + "/alarm_2022.log"),
            LogLine(second, second, 13, "Boiler", "Value", 1));
}

TEST_F(AlarmLogTest, AFullDiskLeavesOnlyWholeLines) {
  // A 64 KB file system is mounted over the test home so that appends run out of space. The test
  // is skipped where such a mount is unavailable.
  testing_support::SmallFileSystem disk(home_.data(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  CAlarmLogger logger("Pump", 12);
  const int64_t t0 = LocalSeconds(2022, 6, 13, 9);
  std::set<std::string> recorded;
  int change = 0;
  auto record = [&](int count) {
    // Each change is one second later than the last, so every recorded line is distinct and the
    // set holds each of them once.
    for (int i = 0; i < count; ++i, ++change) {
      RecordAt(logger, t0 + change);
      recorded.insert(LogLine(t0 + change, t0 + change, 12, "Pump", "Value", 1));
    }
  };
  record(10);
  disk.Fill();
  record(300);  // the last page of each log fills, then the appends are cut short
  disk.Free();
  record(10);

  for (const std::string& path :
       {home_.data() + "/012/2022/06/2022_06_13_alarm.log", home_.data() + "/alarm_2022.log"}) {
    SCOPED_TRACE(path);
    const std::string log = ReadTextFile(path);
    size_t lines = 0;
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "partial last line: " << log.substr(at);
      // Every CR LF-terminated piece of the log must equal one recorded line byte for byte. A
      // truncated append would leave a piece that matches nothing, or no final CR LF.
      EXPECT_EQ(recorded.count(log.substr(at, end + 2 - at)), 1u) << log.substr(at, end - at);
      at = end + 2;
      ++lines;
    }
    // At least the 10 changes before the disk filled and the 10 after it was freed must be
    // present, and some of the 320 must have been lost.
    EXPECT_GE(lines, 20u);
    EXPECT_LT(lines, recorded.size());
  }
  // The lost appends are reported with the ENOSPC error text for the yearly log's path.
  EXPECT_NE(home_.ReadAllLogs().find("level 1:Failed to append an alarm event to " + home_.data() +
                                     "/alarm_2022.log: " + std::strerror(ENOSPC)),
            std::string::npos);
}

TEST_F(AlarmLogTest, RangeBoundsAreExclusive) {
  CAlarmLogger logger("Pump", 12);
  const int64_t t = LocalSeconds(2022, 6, 13, 9);
  // Four changes are recorded at t, t+100, t+200 and t+300.
  for (int i = 0; i < 4; ++i) RecordAt(logger, t + 100 * i);
  struct Case {
    int64_t from;
    int64_t to;
    std::vector<int64_t> times;
  };
  // Both bounds are exclusive, so from t to t+300 yields only the middle two, and a range one
  // second wide holds nothing. A reversed range is empty.
  const Case cases[] = {
      {t, t + 300, {t + 100, t + 200}},
      {t - 1, t + 301, {t, t + 100, t + 200, t + 300}},
      {t + 100, t + 101, {}},
      {t + 200, t + 100, {}},
      {INT32_MIN, INT32_MAX, {t, t + 100, t + 200, t + 300}},  // negative from counts as 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventTimes(ReadAlarmEvents(c.from, c.to)), c.times) << c.from << ".." << c.to;
  }
  // Entries carry the device of the line.
  const std::vector<CAlarmEvent::Wire> entries = ReadAlarmEvents(t - 1, t + 1);
  ASSERT_EQ(entries.size(), 1u);
  CAlarmEvent expected("Value", 1, t);
  expected.SetDevice("Pump", 12);
  EXPECT_EQ(entries[0], expected.ToWire());
}

TEST_F(AlarmLogTest, RangeOverTheNewYearReadsBothYears) {
  CAlarmLogger logger("Pump", 12);
  const int64_t old_year = LocalSeconds(2021, 12, 31, 23, 59);
  const int64_t new_year = LocalSeconds(2022, 1, 1, 0, 1);
  RecordAt(logger, old_year);
  RecordAt(logger, new_year);
  // A change in 2023 creates a third yearly log outside the range, which must not contribute an
  // entry.
  RecordAt(logger, LocalSeconds(2023, 3, 1));
  ASSERT_TRUE(fs::exists(home_.data() + "/alarm_2021.log"));
  ASSERT_TRUE(fs::exists(home_.data() + "/alarm_2022.log"));
  // A file whose year part is not a number holds an event inside the range, and that event is
  // expected not to be read.
  WriteTextFile(home_.data() + "/alarm_20x2.log", LogLine(1, new_year + 5, 1, "x", "Value", 1));
  EXPECT_EQ(EventTimes(ReadAlarmEvents(old_year - 60, new_year + 60)),
            (std::vector<int64_t>{old_year, new_year}));
}

TEST_F(AlarmLogTest, LatestRecordedChangeCutsReadsShort) {
  const int64_t t = LocalSeconds(2022, 6, 13, 9);
  // Right after a start nothing has been recorded: the logs are read even for a future from.
  CAlarmLogger logger("Pump", 12);
  // A line from an earlier run whose event time lies after t sits in the yearly log.
  WriteTextFile(home_.data() + "/alarm_2022.log", LogLine(t, t + 500, 5, "Old", "Comm", 1));
  EXPECT_EQ(EventTimes(ReadAlarmEvents(t + 400, t + 600)), (std::vector<int64_t>{t + 500}));

  // Once a change at t is recorded, a from at or after t reads nothing, even what the file
  // holds beyond it.
  RecordAt(logger, t);
  // The logger remembers its latest recorded change, t. A from at or after it returns nothing
  // without reading the file, even though the file holds t+500.
  EXPECT_TRUE(ReadAlarmEvents(t, t + 600).empty());
  EXPECT_TRUE(ReadAlarmEvents(t + 400, t + 600).empty());
  // With from before t the file is read, and entries come back in file order (t+500, then t), not
  // sorted by time.
  EXPECT_EQ(EventTimes(ReadAlarmEvents(t - 1, t + 600)), (std::vector<int64_t>{t + 500, t}));

  // A logger built at the next start forgets it.
  CAlarmLogger restarted("Pump", 12);
  // The remembered change is shared state that building a new logger clears, so the file is read
  // again.
  EXPECT_EQ(EventTimes(ReadAlarmEvents(t + 400, t + 600)), (std::vector<int64_t>{t + 500}));
}

TEST_F(AlarmLogTest, DamagedAndLongLinesDoNotHideOtherEvents) {
  CAlarmLogger logger("Pump", 12);  // nothing recorded: the file is read
  const int64_t t = LocalSeconds(2022, 6, 13, 9);
  std::string damaged = LogLine(t, t + 2, 12, "Pump", "Comm", 1);
  // Characters 5 to 16 are overwritten inside the two time fields while the line keeps its 48
  // bytes, so the line cannot be parsed.
  damaged.replace(5, 12, "#?garbage?#!");  // same length
  ASSERT_EQ(damaged.size(), 48u);
  WriteTextFile(home_.data() + "/alarm_2022.log",
                LogLine(t, t + 1, 12, "Pump", "Comm", 1) + damaged +
                    LogLine(t, t + 3, 1234, "Pump", "Comm", 1) +      // 49 bytes
                    LogLine(t, t + 4, 5, "Cold, room", "Value", 2) +  // name with a comma
                    LogLine(t, t + 5, 12, "Pump", "Comm", 0) +
                    LogLine(t, t + 6, 12, "Pump", "Comm", 1).substr(0, 46));  // no CR LF
  const std::vector<CAlarmEvent::Wire> entries = ReadAlarmEvents(t, t + 100);
  // Only the damaged line is skipped. The 49-byte line with a four-digit id, the name with a
  // comma, and the unterminated last line all count.
  EXPECT_EQ(EventTimes(entries), (std::vector<int64_t>{t + 1, t + 3, t + 4, t + 5, t + 6}));
  ASSERT_EQ(entries.size(), 5u);
  // The second entry is the 49-byte line, and its id 1234 spans the first two bytes.
  EXPECT_EQ(entries[1][0] | entries[1][1] << 8, 1234);
  // "Cold, room" fills the 10-byte device field exactly, so it has no NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&entries[2][4]), 10), "Cold, room");
}

TEST_F(AlarmLogTest, ReadersDuringNotificationsLoseNoLine) {
  CAlarmLogger logger("Pump", 12);
  // The changes start at 1 a.m. and are 1000 seconds apart at most, so all of them fall on the
  // same day and in the same year's log.
  const int64_t t = LocalSeconds(2022, 6, 13, 1);
  constexpr int kChanges = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader checks that a read never returns fewer entries than the previous one, and that
    // the entries are exactly t, t+1, and so on in order. A torn or reordered line would break one
    // of these.
    readers.emplace_back([&] {
      size_t seen = 0;
      while (!done.load()) {
        // Read with an explicit upper bound; from before every change.
        const std::vector<int64_t> times = EventTimes(ReadAlarmEvents(t - 1, t + kChanges));
        if (times.size() < seen) failures.fetch_add(1);
        seen = times.size();
        for (size_t i = 0; i < times.size(); ++i) {
          if (times[i] != t + static_cast<int64_t>(i)) {
            failures.fetch_add(1);
            break;
          }
        }
      }
    });
  }
  // The clock is only read by this thread (Notify stamps the write time).
  for (int i = 0; i < kChanges; ++i) RecordAt(logger, t + i);
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Every line is 48 bytes here, because id 12 fits three digits and both names fit their widths.
  // Each file's size therefore proves that all 1000 lines were appended whole.
  EXPECT_EQ(ReadTextFile(home_.data() + "/alarm_2022.log").size(), 48u * kChanges);
  EXPECT_EQ(ReadTextFile(home_.data() + "/012/2022/06/2022_06_13_alarm.log").size(),
            48u * kChanges);
  // Exclusive bounds t-1 and t+1000 cover every change from t to t+999.
  EXPECT_EQ(ReadAlarmEvents(t - 1, t + kChanges).size(), static_cast<size_t>(kChanges));
}

}  // namespace
