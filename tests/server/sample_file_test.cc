#include "server/sample_file.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "server/alarm.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "server/crc16.h"
#include "server/data_paths.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/small_file_system.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

CSample Reading(int64_t time, float value) {
  CSample sample;
  sample.Set(value, time, "Celsius", 0.0f);
  return sample;
}

std::string Line(int64_t time, float value) { return Reading(time, value).FormatLine(2); }

std::vector<int64_t> Times(const std::vector<CSample>& samples) {
  std::vector<int64_t> times;
  for (const CSample& sample : samples) times.push_back(sample.GetTime());
  return times;
}

std::string ChecksumBytes(const std::string& content) {
  const uint16_t crc = Crc16Kermit(content);
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

uint64_t InodeOf(const std::string& path) {
  platform::FileVersion version;
  EXPECT_EQ(platform::GetFileVersion(path, version), platform::FileStatus::kFound) << path;
  return version.inode;
}

// The temporary files beside the checksum file `crc_path`.
std::vector<std::string> TemporaryFilesOf(const std::string& crc_path) {
  std::vector<std::string> names;
  const fs::path crc(crc_path);
  for (const fs::directory_entry& entry : fs::directory_iterator(crc.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(crc.filename().string() + ".tmp-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Kills the process at the worst moment of a file replacement: its temporary file is written,
// the rename has not happened.
class KillBeforeRename : public platform::FileOperations {
 public:
  KillBeforeRename() : next_(platform::CurrentFileOperations()) {
    platform::InstallFileOperations(this);
  }
  std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                 platform::FileAccess access) override {
    return next_.WriteTemporaryFile(target, content, access);
  }
  bool SyncFiles(const std::vector<std::string>& paths) override { return next_.SyncFiles(paths); }
  std::string LinkBackup(const std::string& target) override { return next_.LinkBackup(target); }
  bool Rename(const std::string&, const std::string&) override {
    raise(SIGKILL);
    return false;
  }
  bool Remove(const std::string& path) override { return next_.Remove(path); }
  bool SyncFolder(const std::string& folder) override { return next_.SyncFolder(folder); }
  bool ReadFile(const std::string& path, std::string& content) override {
    return next_.ReadFile(path, content);
  }

 private:
  platform::FileOperations& next_;
};

class SampleFileTest : public ::testing::Test {
 protected:
  testing_support::TempHome home_;
};

TEST_F(SampleFileTest, PathsFollowDeviceAndLocalDate) {
  const int64_t june_13 = LocalSeconds(2022, 6, 13);
  const std::string data = home_.data();
  EXPECT_EQ(GetSampleFilePath(june_13, 7), data + "/007/2022/06/007_2022_06_13.dat");
  EXPECT_EQ(GetChecksumFilePath(june_13, 7), data + "/007/2022/06/007_2022_06_13.crc");
  EXPECT_EQ(GetSampleDirectory(june_13, 7), data + "/007/2022/06");
  EXPECT_EQ(GetSampleFilePath(june_13, 1234), data + "/1234/2022/06/1234_2022_06_13.dat");
  EXPECT_EQ(GetSampleFilePath(LocalSeconds(2022, 1, 2), 42),
            data + "/042/2022/01/042_2022_01_02.dat");
  // 00:30 local belongs to the day that has just begun.
  EXPECT_EQ(GetSampleFilePath(LocalSeconds(2022, 6, 14, 0, 30), 7),
            data + "/007/2022/06/007_2022_06_14.dat");
}

TEST_F(SampleFileTest, FirstAppendCreatesFoldersFileAndChecksum) {
  const int64_t time = LocalSeconds(2022, 6, 13, 8, 15);
  ASSERT_FALSE(fs::exists(home_.data() + "/007"));
  ASSERT_TRUE(AppendSample(Reading(time, 4.5f), 7));
  const std::string dat = ReadTextFile(GetSampleFilePath(time, 7));
  EXPECT_EQ(dat, Line(time, 4.5f));
  const std::string crc = ReadTextFile(GetChecksumFilePath(time, 7));
  ASSERT_EQ(crc.size(), 2u);
  EXPECT_EQ(crc, ChecksumBytes(dat));

  // The checksum always covers the whole file after the latest append, and is written into
  // the same file, which needs no new disk space.
  const auto crc_inode = InodeOf(GetChecksumFilePath(time, 7));
  ASSERT_TRUE(AppendSample(Reading(time + 60, -18.25f), 7));
  const std::string both = ReadTextFile(GetSampleFilePath(time, 7));
  EXPECT_EQ(both, Line(time, 4.5f) + Line(time + 60, -18.25f));
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(time, 7)), ChecksumBytes(both));
  EXPECT_EQ(InodeOf(GetChecksumFilePath(time, 7)), crc_inode);
  EXPECT_TRUE(home_.ReadAllLogs().empty());
}

TEST_F(SampleFileTest, LastSecondOfAMonthAndTheNextGoToTheirOwnDays) {
  const int64_t last_second = LocalSeconds(2022, 6, 30, 23, 59, 59);
  ASSERT_TRUE(AppendSample(Reading(last_second, 1.0f), 3));
  ASSERT_TRUE(AppendSample(Reading(last_second + 1, 2.0f), 3));
  EXPECT_EQ(ReadTextFile(home_.data() + "/003/2022/06/003_2022_06_30.dat"),
            Line(last_second, 1.0f));
  EXPECT_EQ(ReadTextFile(home_.data() + "/003/2022/07/003_2022_07_01.dat"),
            Line(last_second + 1, 2.0f));
  EXPECT_EQ(Times(ReadSamples(3, last_second, last_second + 1)),
            (std::vector<int64_t>{last_second, last_second + 1}));
}

TEST_F(SampleFileTest, ReadSamplesBoundsAreInclusive) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(AppendSample(Reading(t + 60 * i, float(i)), 7));
  struct Case {
    int64_t from;
    int64_t to;
    std::vector<int64_t> times;
  };
  const Case cases[] = {
      {t + 60, t + 60, {t + 60}},
      {t + 61, t + 61, {}},
      {t + 60, t + 180, {t + 60, t + 120, t + 180}},
      {t + 59, t + 181, {t + 60, t + 120, t + 180}},
      {t + 180, t + 60, {}},  // from later than to
      {INT32_MIN, INT32_MAX, {t, t + 60, t + 120, t + 180, t + 240}},
      {-1, t, {t}},  // negative from counts as 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Times(ReadSamples(7, c.from, c.to)), c.times) << c.from << ".." << c.to;
  }
  EXPECT_TRUE(ReadSamples(8, INT32_MIN, INT32_MAX).empty());  // another device
}

TEST_F(SampleFileTest, ReadSamplesCrossesDaysMonthsAndYearsInDateOrder) {
  const std::vector<int64_t> times = {
      LocalSeconds(2021, 12, 31, 23, 59), LocalSeconds(2022, 1, 1, 0, 1),
      LocalSeconds(2022, 1, 1, 12),       LocalSeconds(2022, 2, 28, 23, 0),
      LocalSeconds(2022, 3, 1, 1, 0),     LocalSeconds(2023, 6, 1)};
  for (int64_t time : times) ASSERT_TRUE(AppendSample(Reading(time, 1.0f), 11));
  // An older reading appended later to a day file keeps its place in the file.
  ASSERT_TRUE(AppendSample(Reading(LocalSeconds(2022, 1, 1, 6), 1.0f), 11));

  EXPECT_EQ(Times(ReadSamples(11, LocalSeconds(2021, 12, 31), LocalSeconds(2022, 3, 1, 2))),
            (std::vector<int64_t>{times[0], times[1], times[2], LocalSeconds(2022, 1, 1, 6),
                                  times[3], times[4]}));
  EXPECT_EQ(
      Times(ReadSamples(11, LocalSeconds(2022, 1, 1, 0, 2), LocalSeconds(2022, 2, 28, 23, 0))),
      (std::vector<int64_t>{times[2], LocalSeconds(2022, 1, 1, 6), times[3]}));
  EXPECT_EQ(Times(ReadSamples(11, LocalSeconds(2022, 3, 2), LocalSeconds(2024, 1, 1))),
            (std::vector<int64_t>{times[5]}));
}

TEST_F(SampleFileTest, ReadSamplesSkipsDamagedLinesAndReadsAnUnterminatedLastLine) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string path = GetSampleFilePath(t, 7);
  WriteTextFile(path, Line(t, 1.0f) + "1655\x01\x02garbage\r\n" + "\r\n" +
                          "99999999999   +2.00 C +0.00\r\n" + Line(t + 60, 2.0f) + "   " +
                          std::to_string(t + 120) + "   +3.00 C +0.00");
  // Stray names in the folders are not taken for years or months.
  fs::create_directories(home_.data() + "/007/20x2/06");
  fs::create_directories(home_.data() + "/007/2022/6");
  WriteTextFile(home_.data() + "/007/2022/07", "not a folder");

  const std::vector<CSample> samples = ReadSamples(7, t - 3600, t + 3600);
  EXPECT_EQ(Times(samples), (std::vector<int64_t>{t, t + 60, t + 120}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].GetValue(), 3.0f);
}

TEST_F(SampleFileTest, AppendThatCannotWriteFailsAndIsLogged) {
  // A file where the device folder should be: no folder, no append.
  WriteTextFile(home_.data() + "/009", "in the way");
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  EXPECT_FALSE(AppendSample(Reading(t, 1.0f), 9));
  EXPECT_FALSE(fs::exists(GetChecksumFilePath(t, 9)));
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:"), std::string::npos) << logs;
  EXPECT_NE(logs.find("009_2022_06_13.dat"), std::string::npos) << logs;
}

TEST_F(SampleFileTest, ChecksumThatCannotBeWrittenStoresNoFirstLineAndKeepsALaterOne) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string dat = GetSampleFilePath(t, 7);
  const std::string crc = GetChecksumFilePath(t, 7);
  // A folder in place of the checksum file: it can be neither created nor written.
  fs::create_directories(crc);
  EXPECT_FALSE(AppendSample(Reading(t, 1.0f), 7));
  EXPECT_FALSE(fs::exists(dat));  // no day file without its checksum
  EXPECT_EQ(home_.ReadAllLogs().find("Failed to append a sample"), std::string::npos);
  std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Failed to create the checksum file " + crc), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("; the reading was not stored\r\n"), std::string::npos) << logs;

  fs::remove(crc);
  ASSERT_TRUE(AppendSample(Reading(t, 1.0f), 7));
  fs::remove(crc);
  fs::create_directories(crc);
  // A later line stays; its checksum waits on the pending list until it can be written.
  EXPECT_TRUE(AppendSample(Reading(t + 60, 2.0f), 7));
  const std::string both = Line(t, 1.0f) + Line(t + 60, 2.0f);
  EXPECT_EQ(ReadTextFile(dat), both);
  logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Failed to update the checksum file " + crc), std::string::npos)
      << logs;
  EXPECT_EQ(RetryPendingChecksums(), 1);
  fs::remove(crc);
  EXPECT_EQ(RetryPendingChecksums(), 0);
  EXPECT_EQ(ReadTextFile(crc), ChecksumBytes(both));
  EXPECT_EQ(RetryPendingChecksums(), 0);
  logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Updated the checksum file " + crc + " after an earlier failure"),
            std::string::npos)
      << logs;
}

TEST_F(SampleFileTest, AKillBetweenTheTemporaryChecksumAndItsRenameIsClearedByTheNextCheck) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string dat = GetSampleFilePath(t, 3);
  const std::string crc = GetChecksumFilePath(t, 3);
  EXPECT_EXIT(
      {
        KillBeforeRename kill;
        AppendSample(Reading(t, 1.0f), 3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The day file was started empty; the checksum of nothing is only in the temporary file, and
  // the reading never reached the day file.
  EXPECT_TRUE(fs::exists(dat));
  EXPECT_EQ(ReadTextFile(dat), "");
  EXPECT_FALSE(fs::exists(crc));
  EXPECT_EQ(TemporaryFilesOf(crc).size(), 1u);

  CheckLatestSampleFile(3);
  EXPECT_TRUE(TemporaryFilesOf(crc).empty());
  EXPECT_EQ(ReadTextFile(crc), std::string(2, '\0'));
  ASSERT_TRUE(AppendSample(Reading(t + 1, 2.0f), 3));
  EXPECT_EQ(ReadTextFile(dat), Line(t + 1, 2.0f));
  EXPECT_EQ(ReadTextFile(crc), ChecksumBytes(Line(t + 1, 2.0f)));
}

TEST_F(SampleFileTest, ReadersDuringAppendsSeeWholeLinesOnly) {
  const int64_t t0 = LocalSeconds(2022, 6, 13, 1);
  constexpr int kReadings = 2000;
  // Every value has all its digits significant, so a cut line reads as a wrong value.
  auto value_of = [](int i) { return 100.0f + static_cast<float>(i % 900) + 0.25f; };
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      size_t seen = 0;
      while (!done.load() || reads.load() < 10) {
        const std::vector<CSample> samples = ReadSamples(5, t0, t0 + kReadings);
        reads.fetch_add(1);
        if (samples.size() < seen) failures.fetch_add(1);
        seen = samples.size();
        for (size_t i = 0; i < samples.size(); ++i) {
          if (samples[i].GetTime() != t0 + static_cast<int64_t>(i) ||
              samples[i].GetValue() != value_of(static_cast<int>(i))) {
            failures.fetch_add(1);
            break;
          }
        }
      }
    });
  }
  int failed_appends = 0;
  for (int i = 0; i < kReadings; ++i) {
    if (!AppendSample(Reading(t0 + i, value_of(i)), 5)) ++failed_appends;
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failed_appends, 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ReadSamples(5, t0, t0 + kReadings).size(), static_cast<size_t>(kReadings));
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(t0, 5)),
            ChecksumBytes(ReadTextFile(GetSampleFilePath(t0, 5))));
}

// A busy dashboard: 100 clients looping on the last minute of a device read every second, whose
// day file already holds a full day, while the sampling thread appends to that file. No append
// waits for the readers.
TEST_F(SampleFileTest, LoopingReadersDoNotHoldUpTheAppends) {
  const int64_t midnight = LocalSeconds(2022, 6, 13, 0);
  std::string day;
  for (int64_t time = midnight; time < midnight + 86400; ++time) day += Line(time, 4.25f);
  WriteTextFile(GetSampleFilePath(midnight, 3), day);
  const int64_t last = midnight + 86399;
  // The check that comes with the first append to a file, as at the service's start.
  ASSERT_TRUE(AppendSample(Reading(last, 5.0f), 3));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // The readers stop once the appends are done, or on their own long after the appends would
  // have ended on the busiest machine, so that an append waiting for them ends too.
  const auto readers_end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<std::thread> readers;
  for (int r = 0; r < 100; ++r) {
    readers.emplace_back([&] {
      while (!done.load() && std::chrono::steady_clock::now() < readers_end) {
        ForEachSample(3, last - 60, last, [](const CSample&) { return true; });
        reads.fetch_add(1);
      }
    });
  }
  while (reads.load() < 100 && std::chrono::steady_clock::now() < readers_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  constexpr int kAppends = 24;
  int appended = 0;
  for (int i = 0; i < kAppends; ++i) {
    if (AppendSample(Reading(last, 5.0f), 3)) ++appended;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool readers_still_reading = std::chrono::steady_clock::now() < readers_end;
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(appended, kAppends);
  EXPECT_TRUE(readers_still_reading)
      << "the appends waited for the readers to stop; " << reads.load() << " reads";
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(midnight, 3)),
            ChecksumBytes(ReadTextFile(GetSampleFilePath(midnight, 3))));
}

// Every line of `content` is a whole line that FormatLine wrote for one of `expected` (time to
// value), in time order; returns the times found.
std::vector<int64_t> WholeLinesOf(const std::string& content,
                                  const std::map<int64_t, float>& expected) {
  std::vector<int64_t> times;
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = content.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "partial last line: " << content.substr(at);
    if (end == std::string::npos) break;
    const std::string line = content.substr(at, end + 2 - at);
    CSample sample;
    EXPECT_TRUE(sample.ParseLine(line)) << line;
    const auto found = expected.find(sample.GetTime());
    EXPECT_TRUE(found != expected.end() && line == Line(found->first, found->second))
        << "not a reading of its own: " << line;
    EXPECT_TRUE(times.empty() || times.back() < sample.GetTime()) << line;
    times.push_back(sample.GetTime());
    at = end + 2;
  }
  return times;
}

TEST_F(SampleFileTest, FullDiskLeavesWholeLinesAndMatchingChecksums) {
  testing_support::SmallFileSystem disk(home_.data(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const int64_t t0 = LocalSeconds(2022, 6, 13, 1);
  constexpr int kDevices = 3;
  // Values of many digits, so that a glued line cannot pass for a reading.
  auto value_of = [](int i) { return 100.0f + static_cast<float>(i % 900) + 0.75f; };
  std::map<int64_t, float> attempted;
  std::map<int, std::vector<int64_t>> stored;
  int failures = 0;
  int second = 0;
  auto append_round = [&] {
    for (int id = 1; id <= kDevices; ++id) {
      const int64_t time = t0 + second;
      attempted[time] = value_of(second);
      if (AppendSample(Reading(time, value_of(second)), id)) {
        stored[id].push_back(time);
      } else {
        ++failures;
      }
      ++second;
    }
  };
  for (int round = 0; round < 20; ++round) append_round();
  disk.Fill();
  // Each day file has the rest of its last page: the appends fill it, then are cut short.
  for (int round = 0; round < 400; ++round) append_round();
  EXPECT_GT(failures, 0);
  disk.Free();
  failures = 0;
  for (int round = 0; round < 20; ++round) append_round();
  EXPECT_EQ(failures, 0);

  for (int id = 1; id <= kDevices; ++id) {
    const std::string dat = ReadTextFile(GetSampleFilePath(t0, id));
    EXPECT_EQ(WholeLinesOf(dat, attempted), stored[id]) << "device " << id;
    EXPECT_EQ(ReadTextFile(GetChecksumFilePath(t0, id)), ChecksumBytes(dat)) << "device " << id;
  }
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("Failed to append a sample to " + GetSampleFilePath(t0, 1) + ": " +
                      std::strerror(ENOSPC)),
            std::string::npos)
      << logs.substr(0, 2000);
}

// The disk is full: every append writes what still fits and cuts it off again. Clients that
// read the day file and the yearly alarm log meanwhile get only readings and events that the
// files hold whole afterwards.
TEST_F(SampleFileTest, OnAFullDiskReadersServeOnlyWhatTheFilesKeep) {
  testing_support::SmallFileSystem disk(home_.data(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const int64_t t0 = LocalSeconds(2022, 6, 13, 1);
  platform::FakeClock clock(t0);
  platform::ScopedClockForTesting scoped_clock(clock);
  CAlarmLogger logger("Pump", 12);
  // Each change of the alarm is one line in both alarm logs.
  auto record_change = [&](int64_t when) {
    clock.Set(when);
    CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
    alarm.SetNotifier(&logger);
    alarm.Check(100.0f, when);
  };
  // A damaged first line of the yearly log leaves 45 bytes of its page after ten events: each
  // failing append writes a line up to the first digit of its state, which reads as state 0.
  const std::string year_log = GetYearAlarmLogPath(t0);
  WriteTextFile(year_log, std::string(4096 - 45 - 10 * 48 - 2, '#') + "\r\n");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(AppendSample(Reading(t0 + i, 123.75f), 12));
    record_change(t0 + i);
  }
  disk.Fill();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::mutex served_mutex;
  std::set<std::pair<int64_t, float>> served_readings;
  std::set<CAlarmEvent::Wire> served_events;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::set<std::pair<int64_t, float>> readings;
      std::set<CAlarmEvent::Wire> events;
      while (!done.load() || reads.load() < 20) {
        if (r % 2 == 0) {
          ForEachSample(12, t0, t0 + 1000000, [&](const CSample& sample) {
            readings.emplace(sample.GetTime(), sample.GetValue());
            return true;
          });
        } else {
          ForEachAlarmEvent(t0 - 1, t0 + 1000000, [&](const CAlarmEvent::Wire& event) {
            events.insert(event);
            return true;
          });
        }
        reads.fetch_add(1);
      }
      const std::lock_guard<std::mutex> lock(served_mutex);
      served_readings.insert(readings.begin(), readings.end());
      served_events.insert(events.begin(), events.end());
    });
  }
  // The day file's page has room for some more lines before its appends fail too.
  int stored = 10;
  for (int i = 10; i < 3000; ++i) {
    if (AppendSample(Reading(t0 + i, 123.75f), 12)) ++stored;
    record_change(t0 + i);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_LT(stored, 1000);

  std::set<std::pair<int64_t, float>> kept_readings;
  for (const CSample& sample : ReadSamples(12, t0, t0 + 1000000)) {
    kept_readings.emplace(sample.GetTime(), sample.GetValue());
  }
  EXPECT_EQ(kept_readings.size(), static_cast<size_t>(stored));
  int unkept_readings = 0;
  std::string example;
  for (const auto& [time, value] : served_readings) {
    if (kept_readings.count({time, value}) == 0 && unkept_readings++ == 0) {
      example = std::to_string(time) + " " + std::to_string(value);
    }
  }
  EXPECT_EQ(unkept_readings, 0) << "for instance " << example;
  std::set<CAlarmEvent::Wire> kept_events;
  data_paths::ForEachLine(ReadTextFile(year_log), [&](std::string_view line) {
    CAlarmEvent event;
    if (event.ParseLine(line)) kept_events.insert(event.ToWire());
  });
  EXPECT_EQ(kept_events.size(), 10u);
  int unkept_events = 0;
  for (const CAlarmEvent::Wire& event : served_events) unkept_events += !kept_events.count(event);
  EXPECT_EQ(unkept_events, 0) << served_events.size() << " events served";
  // What the files held all along was served.
  EXPECT_GE(served_readings.size(), 10u);
  EXPECT_EQ(served_events.size() - unkept_events, kept_events.size());
}

// Each day's first reading comes to a disk with room for one more block (now and then two): it
// is stored with its checksum, or not stored at all. A client reading the day beside the appends
// is served only readings that the files keep, and every day file matches its checksum.
TEST_F(SampleFileTest, ADaysFirstReadingOnAFullDiskIsNeverServedAndThenTakenBack) {
  testing_support::SmallFileSystem disk(home_.data(), 16 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const std::string filler = home_.data() + "/filler";
  constexpr int64_t kBlock = 4096;
  // Takes all free space, then gives `blocks` blocks back.
  auto leave_room_for = [&](int blocks) {
    disk.Fill();
    std::error_code error;
    const auto size = fs::file_size(filler, error);
    ASSERT_FALSE(error);
    ASSERT_GT(size, static_cast<uintmax_t>(blocks * kBlock));
    fs::resize_file(filler, size - blocks * kBlock, error);
    ASSERT_FALSE(error);
  };

  const int64_t first_day = LocalSeconds(2022, 1, 1, 10);
  std::atomic<int64_t> reading_now{first_day};
  std::atomic<bool> done{false};
  std::mutex served_mutex;
  std::set<std::pair<int64_t, float>> served;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::set<std::pair<int64_t, float>> seen;
      while (!done.load()) {
        const int64_t time = reading_now.load();
        ForEachSample(8, time, time, [&](const CSample& sample) {
          seen.emplace(sample.GetTime(), sample.GetValue());
          return true;
        });
      }
      const std::lock_guard<std::mutex> lock(served_mutex);
      served.insert(seen.begin(), seen.end());
    });
  }
  constexpr int kDays = 1000;
  std::vector<int64_t> stored;
  int64_t time = first_day;
  for (int day = 0; day < kDays; ++day) {
    leave_room_for(day % 4 == 3 ? 2 : 1);
    reading_now.store(time);
    if (AppendSample(Reading(time, 123.75f), 8)) stored.push_back(time);
    const platform::Date next = platform::AddDays(platform::LocalDate(time), 1);
    time = LocalSeconds(next.year, next.month, next.day, 10);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  disk.Free();

  EXPECT_EQ(Times(ReadSamples(8, first_day, time)), stored);
  int unkept = 0;
  std::string example;
  for (const auto& [served_time, value] : served) {
    if (!std::binary_search(stored.begin(), stored.end(), served_time) && unkept++ == 0) {
      example = std::to_string(served_time);
    }
  }
  EXPECT_EQ(unkept, 0) << served.size() << " readings served, " << unkept
                       << " of them not kept, for instance " << example;
  // Room for two blocks holds the day file and its checksum.
  EXPECT_GE(stored.size(), static_cast<size_t>(kDays / 4));
  EXPECT_LT(stored.size(), static_cast<size_t>(kDays));
  int day_files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_.data())) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".dat") continue;
    ++day_files;
    const std::string crc = path.substr(0, path.size() - 4) + ".crc";
    EXPECT_EQ(ReadTextFile(crc), ChecksumBytes(ReadTextFile(path))) << path;
  }
  EXPECT_GE(day_files, static_cast<int>(stored.size()));
}

TEST_F(SampleFileTest, RunningChecksumFollowsOutsideWrites) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string dat = GetSampleFilePath(t, 4);
  const std::string crc = GetChecksumFilePath(t, 4);
  int64_t time = t;
  auto append = [&] {
    ASSERT_TRUE(AppendSample(Reading(time, 2.5f), 4));
    ++time;
    EXPECT_EQ(ReadTextFile(crc), ChecksumBytes(ReadTextFile(dat))) << "after " << time - t;
  };
  // Each outside change is followed by appends that must see it.
  const std::vector<std::function<void()>> outside = {
      [&] {},
      [&] { std::ofstream(dat, std::ios::app | std::ios::binary) << Line(time + 5000, 9.0f); },
      [&] {  // same size, other bytes: the inode stays, so only a whole new file shows
        const std::string content = ReadTextFile(dat);
        WriteTextFile(dat + ".new", std::string(content.size() - 4, '1') + "\r\n\r\n");
        std::filesystem::rename(dat + ".new", dat);
      },
      [&] { std::filesystem::resize_file(dat, 0); },
      [&] { std::filesystem::remove(dat); },
      [&] {
        ASSERT_TRUE(platform::AppendToFile(dat, Line(time + 7000, 1.0f) + Line(time + 7001, 1.0f)));
      },
  };
  for (size_t step = 0; step < outside.size(); ++step) {
    SCOPED_TRACE("outside change " + std::to_string(step));
    append();
    outside[step]();
    append();
    append();
  }
}

TEST_F(SampleFileTest, CheckOfTheLatestDayFile) {
  const int64_t day1 = LocalSeconds(2022, 6, 12, 10);
  const int64_t day2 = LocalSeconds(2022, 6, 13, 10);
  const std::string lines = Line(day2, 1.0f) + Line(day2 + 60, 2.0f) + Line(day2 + 120, 3.0f);
  const std::string without_last = Line(day2, 1.0f) + Line(day2 + 60, 2.0f);
  const std::string tampered = Line(day2, 1.0f) + Line(day2 + 60, 7.0f) + Line(day2 + 120, 3.0f);
  struct Case {
    const char* name;
    std::string dat;
    std::optional<std::string> crc;  // nullopt: no .crc file
    std::string dat_after;
    std::string crc_after;
    const char* logged;  // a level-1 line with this text, or nullptr for none
  };
  const Case cases[] = {
      {"sound", lines, ChecksumBytes(lines), lines, ChecksumBytes(lines), nullptr},
      {"partial last line", lines + "1655", ChecksumBytes(lines), lines, ChecksumBytes(lines),
       "Cut a partial last line off"},
      {"crash between the two writes", lines, ChecksumBytes(without_last), lines,
       ChecksumBytes(lines), nullptr},
      {"crash before the first checksum", Line(day2, 1.0f), std::nullopt, Line(day2, 1.0f),
       ChecksumBytes(Line(day2, 1.0f)), nullptr},
      {"partial line after a crash between the writes", lines + "   1655123",
       ChecksumBytes(without_last), lines, ChecksumBytes(lines), "Cut a partial last line off"},
      {"tampered middle line", tampered, ChecksumBytes(lines), tampered, ChecksumBytes(lines),
       "does not match"},
      // A crash that left all of the last line but its line end: the reading stays.
      {"last line without its line end", lines.substr(0, lines.size() - 2),
       ChecksumBytes(without_last), lines, ChecksumBytes(lines), "Ended the last line of"},
      {"last line with CR alone", lines.substr(0, lines.size() - 1), ChecksumBytes(without_last),
       lines, ChecksumBytes(lines), "Ended the last line of"},
      {"last line torn inside its calibration", lines.substr(0, lines.size() - 3),
       ChecksumBytes(without_last), without_last, ChecksumBytes(without_last),
       "Cut a partial last line off"},
      // As a day's first append that failed after the day file was started leaves it.
      {"empty", "", ChecksumBytes(""), "", ChecksumBytes(""), nullptr},
      {"empty, a crash before its checksum", "", std::nullopt, "", ChecksumBytes(""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    // An older day file is not the latest: it is left alone.
    WriteTextFile(GetSampleFilePath(day1, 6), Line(day1, 1.0f) + "16");
    WriteTextFile(GetSampleFilePath(day2, 6), c.dat);
    if (c.crc) WriteTextFile(GetChecksumFilePath(day2, 6), *c.crc);
    CheckLatestSampleFile(6);
    EXPECT_EQ(ReadTextFile(GetSampleFilePath(day2, 6)), c.dat_after);
    EXPECT_EQ(ReadTextFile(GetChecksumFilePath(day2, 6)), c.crc_after);
    EXPECT_EQ(ReadTextFile(GetSampleFilePath(day1, 6)), Line(day1, 1.0f) + "16");
    const std::string logs = home.ReadAllLogs();
    if (c.logged == nullptr) {
      EXPECT_EQ(logs.find("level 1:"), std::string::npos) << logs;
    } else {
      EXPECT_NE(logs.find("level 1:"), std::string::npos) << logs;
      EXPECT_NE(logs.find(c.logged), std::string::npos) << logs;
    }
  }
}

// A last line that lacks only its line end, in a day file that fills its last block on a full
// disk: the line end finds no room, and the line is cut rather than left for the next reading
// to be glued onto.
TEST_F(SampleFileTest, ALastLineThatCannotBeEndedOnAFullDiskIsCut) {
  testing_support::SmallFileSystem disk(home_.data(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const int64_t t = LocalSeconds(2022, 6, 13, 1);
  std::string whole;
  for (int i = 0; i < 119; ++i) whole += Line(t + i, 1.0f);
  // The units make the file fill its block exactly.
  CSample last;
  last.Set(2.0f, t + 119, std::string(4096 - whole.size() - 25, 'u'), 0.0f);
  const std::string last_line = last.FormatLine(2);
  const std::string unterminated = last_line.substr(0, last_line.size() - 2);
  ASSERT_EQ(whole.size() + unterminated.size(), 4096u);
  ASSERT_TRUE(CSample::IsWholeUnterminatedLine(unterminated));
  WriteTextFile(GetSampleFilePath(t, 5), whole + unterminated);
  WriteTextFile(GetChecksumFilePath(t, 5), ChecksumBytes(whole));
  disk.Fill();

  CheckLatestSampleFile(5);
  EXPECT_EQ(ReadTextFile(GetSampleFilePath(t, 5)), whole);
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(t, 5)), ChecksumBytes(whole));
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Could not end the last line of " + GetSampleFilePath(t, 5) + ": " +
                      std::strerror(ENOSPC)),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("level 1:Cut a partial last line off " + GetSampleFilePath(t, 5)),
            std::string::npos)
      << logs;
}

TEST_F(SampleFileTest, FirstAppendToAnExistingDayFileChecksItFirst) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string first = Line(t, 1.0f);
  struct Case {
    const char* name;
    std::string dat;
    std::optional<std::string> crc;  // nullopt: no .crc file
    std::string dat_after;           // and the new line
  };
  const Case cases[] = {
      // The checksum covers the lines before the last, as after a crash between the writes.
      {"a reading cut short", first + "1655", std::nullopt, first},
      {"a reading that lacks only its line end", first.substr(0, first.size() - 2),
       ChecksumBytes(""), first},
      // As a day's first append that failed after the day file was started leaves it.
      {"empty, with the checksum of nothing", "", ChecksumBytes(""), ""},
      {"empty, without a checksum", "", std::nullopt, ""},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    WriteTextFile(GetSampleFilePath(t, id), c.dat);
    if (c.crc) WriteTextFile(GetChecksumFilePath(t, id), *c.crc);
    ASSERT_TRUE(AppendSample(Reading(t + 60, 2.0f), id));
    const std::string expected = c.dat_after + Line(t + 60, 2.0f);
    EXPECT_EQ(ReadTextFile(GetSampleFilePath(t, id)), expected);
    EXPECT_EQ(ReadTextFile(GetChecksumFilePath(t, id)), ChecksumBytes(expected));
  }
}

}  // namespace
